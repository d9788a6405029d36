// SWorld: what the players, vehicles and blips, their managers, the network module and the
// client RPC handlers reach besides themselves. The core owns it and hands it to each of
// them at construction. The managers in it are created one after the other during start-up
// and destroyed in order at shutdown, so each slot is null outside its manager's life (see
// CCorePart), and every user checks the slot it reads. The streamer and the world's own
// values (weather, season, game mode text, map name) exist as long as the world.
#pragma once

#include "CString.h"
#include "Entities/CStreamer.h"
#include "Network/CPlayerSnapshot.h"

class CNetworkModule;
class CPlayerManager;
class CVehicleManager;
class CBlipManager;
class CEvents;
class CCommands;
class CScriptingManager;
class CBanManager;
class CClientScriptingManager;
class CSquirrelArgument;
class CSquirrelArguments;

struct SWorld
{
	CNetworkModule* pNetwork = nullptr;
	CPlayerManager* pPlayers = nullptr;
	CVehicleManager* pVehicles = nullptr;
	CBlipManager* pBlips = nullptr;
	CEvents* pEvents = nullptr;
	CCommands* pCommands = nullptr;
	CScriptingManager* pScripting = nullptr;
	CBanManager* pBans = nullptr;
	CClientScriptingManager* pClientScripting = nullptr;

	// Streaming of sync relays by distance (off until the network starts).
	CStreamer streamer;
	// The player table as the query and master-list threads read it (the player manager
	// publishes it).
	CPlayerSnapshot playerSnapshot;

	String strGameModeText = "Unknown";
	String strMapName = "Velmora";
	String strWeather = "wx_clear_noon";
	bool bSummer = true;

	// Raises the event for all scripts (with the values as its arguments) and returns the
	// result. Defined in Network/CNetworkHelpers.h.
	CSquirrelArgument RaiseEvent(const char* szName, CSquirrelArguments* pArguments) const;
	template <typename... T> CSquirrelArgument RaiseEvent(const char* szName, const T&... values) const;
};
