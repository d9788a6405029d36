// CServerScriptHost: the server as the scripting runtime sees it (CScriptHost). It holds
// the managers the scripting manager and the script functions use and registers the
// script function groups, the shared ones and the server's, in their one fixed order.
//
// The server's script functions find it from their machine with Of(native); each group
// reaches only the managers its functions need through it.
//
// The core creates it before the scripting manager, with everything that exists by then,
// and attaches the resource and module managers once they exist (Attach, before any
// script is loaded). Main thread only.
#pragma once

#include "BitStream.h"
#include "Network/CNetworkModule.h"
#include "Scripting/CScriptHost.h"

class CBanManager;
class CBlipManager;
class CCore;
class CDatabasePool;
class CModuleManager;
class CPasswordHasher;
class CPerfMonitor;
class CPlayerManager;
class CResourceManager;
class CScriptNative;
class CVehicleManager;
class CWebRequest;

// The managers the host hands to the scripting runtime and the script functions; each
// outlives the scripts.
struct SServerScriptParts
{
	// The core itself only for what it holds: game mode text, map name, weather and the
	// running flag ("setGameModeText", "setMapName", "setWeather", "shutdown").
	CCore& core;
	CEvents& events;
	CCommands& commands;
	CTimerManager& timers;
	CPlayerManager& players;
	CVehicleManager& vehicles;
	CBlipManager& blips;
	CBanManager& bans;
	CNetworkModule& network;
	CWebRequest& webRequests;
	CPasswordHasher& passwords;
	CDatabasePool& database;
	CPerfMonitor& perf;
};

class CServerScriptHost final : public CScriptHost
{
public:
	explicit CServerScriptHost(const SServerScriptParts& parts);

	// The resource and module managers, created after the scripting manager. Until then
	// (and in a host without them) scripts belong to no resource and modules hear nothing.
	void Attach(CResourceManager& resources, CModuleManager& modules);

	// Every script function group of the server, in the one fixed order.
	static void RegisterGroups(CScriptingManager& manager);

	// The server host of the machine the native runs on; null when the machine belongs to
	// no script of a server's scripting manager.
	static CServerScriptHost* Of(const CScriptNative& native);

	void RegisterNatives(CScriptingManager& manager) override;
	CEvents& GetEvents() override { return m_parts.events; }
	CCommands& GetCommands() override { return m_parts.commands; }
	CTimerManager& GetTimers() override { return m_parts.timers; }
	void AnnounceScript(SQVM* pVM) override;
	void WithdrawScript(SQVM* pVM) override;
	String GetResourceOf(const CSquirrel& script) override;
	void CountScriptError() override;
	unsigned int GetPlayerCount() override;
	EntityId FindPlayerByName(const String& strName) override;

	CCore& GetCore() { return m_parts.core; }
	CPlayerManager& GetPlayers() { return m_parts.players; }
	CVehicleManager& GetVehicles() { return m_parts.vehicles; }
	CBlipManager& GetBlips() { return m_parts.blips; }
	CBanManager& GetBans() { return m_parts.bans; }
	CNetworkModule& GetNetwork() { return m_parts.network; }
	CWebRequest& GetWebRequests() { return m_parts.webRequests; }
	CPasswordHasher& GetPasswords() { return m_parts.passwords; }
	CDatabasePool& GetDatabase() { return m_parts.database; }

	// Writes the payload (one of those in Network/Payloads.h) and sends it under its RPC
	// name and send rules.
	template <typename P> void Send(const P& payload, EntityId playerId, bool bBroadcast)
	{
		RakNet::BitStream bitStream;
		payload.Write(&bitStream);
		m_parts.network.Send(P::NAME, &bitStream, P::RULES, playerId, bBroadcast);
	}

private:
	SServerScriptParts m_parts;
	CResourceManager* m_pResources = nullptr;
	CModuleManager* m_pModules = nullptr;
};
