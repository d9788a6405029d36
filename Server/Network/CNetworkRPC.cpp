#include "Network/CNetworkRPC.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "CCore.h"
#include "CLogFile.h"
#include "CCommands.h"
#include "CEvents.h"
#include "CSettings.h"
#include "SharedUtility.h"
#include "Bans/CBanManager.h"
#include "Entities/CBlipManager.h"
#include "Network/CNetworkHelpers.h"
#include "Network/CPayload.h"
#include "Entities/CPlayerManager.h"
#include "Entities/CVehicleManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrel.h"
#include "Web/CClientScriptingManager.h"

bool CNetworkRPC::m_bRegistered = false;
std::map<std::string, unsigned int> CNetworkRPC::m_malformedCounts;
std::vector<bool> CNetworkRPC::m_bMalformedLogged(65536, false);

namespace
{
	struct SClientRPC
	{
		const char* szName;
		void (*pfnHandler)(RakNet::BitStream*, RakNet::Packet*);
	};

	// Registration order is fixed.
	const SClientRPC clientRPCs[] =
	{
		{ "RPC_InitialData", CNetworkRPC::InitialData },
		{ "RPC_PlayerChat", CNetworkRPC::PlayerChat },
		{ "RPC_PlayerSync", CNetworkRPC::PlayerSync },
		{ "RPC_PlayerDeath", CNetworkRPC::PlayerDeath },
		{ "RPC_PlayerSpawn", CNetworkRPC::PlayerSpawn },
		{ "RPC_PlayerRespawn", CNetworkRPC::PlayerRespawn },
		{ "RPC_PlayerChangeNick", CNetworkRPC::PlayerChangeNick },
		{ "RPC_PlayerPing", CNetworkRPC::PlayerPing },
		{ "RPC_VehicleSync", CNetworkRPC::VehicleSync },
		{ "RPC_PassengerSync", CNetworkRPC::PassengerSync },
		{ "RPC_UnoccupiedSync", CNetworkRPC::UnoccupiedSync },
		{ "RPC_EnterVehicle", CNetworkRPC::EnterVehicle },
		{ "RPC_ExitVehicle", CNetworkRPC::ExitVehicle },
		{ "RPC_RespawnVehicle", CNetworkRPC::RespawnVehicle },
		{ "RPC_EnterVehicleDone", CNetworkRPC::EnterVehicleDone },
		{ "RPC_Script_EventCall", CNetworkRPC::ScriptEventCall }
	};

	CPlayerManager* Players()
	{
		return pCore ? pCore->GetPlayerManager() : nullptr;
	}

	CVehicleManager* Vehicles()
	{
		return pCore ? pCore->GetVehicleManager() : nullptr;
	}

	EntityId SenderId(RakNet::Packet* pPacket)
	{
		return pPacket->systemAddress.systemIndex;
	}

	// The player in the sender's slot, or null for a connection that is not (yet) a player.
	CNetworkPlayer* SenderPlayer(RakNet::Packet* pPacket)
	{
		CPlayerManager* pPlayerManager = Players();
		return pPlayerManager ? pPlayerManager->Get(SenderId(pPacket)) : nullptr;
	}

	bool ReadU32(RakNet::BitStream* pBitStream, uint32_t* puiValue)
	{
		return pBitStream->ReadCompressed(*puiValue);
	}
}

void CNetworkRPC::Register(RakNet::RPC4* pRPC)
{
	if(m_bRegistered || !pRPC)
		return;
	for(const SClientRPC& rpc : clientRPCs)
		pRPC->RegisterFunction(rpc.szName, rpc.pfnHandler);
	m_bRegistered = true;
}

void CNetworkRPC::Unregister(RakNet::RPC4* pRPC)
{
	if(!m_bRegistered || !pRPC)
		return;
	for(const SClientRPC& rpc : clientRPCs)
		pRPC->UnregisterFunction(rpc.szName);
	m_bRegistered = false;
}

void CNetworkRPC::ReportMalformed(const char* szRPC, RakNet::Packet* pPacket)
{
	m_malformedCounts[szRPC]++;
	EntityId connection = SenderId(pPacket);
	if(connection < m_bMalformedLogged.size())
	{
		if(m_bMalformedLogged[connection])
			return;
		m_bMalformedLogged[connection] = true;
	}
	CLogFile::Printf("[network] Malformed %s from %s.", szRPC, pPacket->systemAddress.ToString(true, ':'));
}

namespace
{
	// Refusals logged per connection. A refused client stays connected and may repeat
	// its request; each one is answered, but only the first few reach the log, so the
	// log grows by a few lines per connection the sender has to open.
	const unsigned int MAX_LOGGED_REFUSALS = 10;
	std::vector<unsigned int> uiLoggedRefusals(65536, 0);
}

void CNetworkRPC::ResetConnection(EntityId playerId)
{
	if(playerId < m_bMalformedLogged.size())
		m_bMalformedLogged[playerId] = false;
	if(playerId < uiLoggedRefusals.size())
		uiLoggedRefusals[playerId] = 0;
}

unsigned int CNetworkRPC::GetMalformedCount(const char* szRPC)
{
	auto it = m_malformedCounts.find(szRPC);
	return it == m_malformedCounts.end() ? 0 : it->second;
}

void CNetworkRPC::PlayerChat(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	bool bCommand = false;
	String strText;
	if(!pBitStream->Read(bCommand) || !CPayload::ReadString(pBitStream, &strText))
	{
		ReportMalformed("RPC_PlayerChat", pPacket);
		return;
	}

	CNetworkPlayer* pPlayer = SenderPlayer(pPacket);
	if(!pPlayer)
		return;
	EntityId playerId = pPlayer->GetId();

	if(bCommand)
	{
		CCommands* pCommands = pCore->GetCommands();
		if(pCommands)
			pCommands->HandleCommand(playerId, strText, nullptr);
		return;
	}

	CSquirrelArguments arguments;
	arguments.push(playerId);
	arguments.push(strText);
	CSquirrelArgument result = CNetworkHelpers::RaiseEvent("onPlayerChat", &arguments);
	if(!CNetworkHelpers::IsResultOne(result))
	{
		// Only 1 relays a line, so a handler that merely looks at chat (and returns
		// nothing) mutes every line. Its script is told once; 0 and false mute on purpose.
		static std::set<std::string> hintedScripts;
		bool bOnPurpose = (result.GetType() == OT_INTEGER && result.GetInteger() == 0)
			|| (result.GetType() == OT_BOOL && !result.GetBool());
		SQVM* pResultVM = pCore->GetEvents() ? pCore->GetEvents()->GetLastResultScript() : nullptr;
		CSquirrel* pScript = pResultVM && pCore->GetScriptingManager() ? pCore->GetScriptingManager()->Get(pResultVM) : nullptr;
		if(!bOnPurpose && pScript && hintedScripts.insert(pScript->GetPath().GetStdString()).second)
		{
			String strValue;
			if(result.GetType() == OT_NULL)
				strValue = "null";
			else if(result.GetType() == OT_BOOL)
				strValue = "true";
			else if(result.GetType() == OT_INTEGER)
				strValue.Format("%d", result.GetInteger());
			else
				strValue = "a value other than 1";
			CLogFile::Printf("HINT: an 'onPlayerChat' handler of script '%s' returned %s, so the chat line was not "
				"relayed; return 1 to relay it, or 0 or false to mute it. (%s)", pScript->GetName().Get(), strValue.Get(),
				pScript->DescribePlace().Get());
		}
		return;
	}

	// The event handlers may have removed the player.
	pPlayer = SenderPlayer(pPacket);
	if(!pPlayer)
		return;

	CLogFile::Printf("[chat] %s: %s", pPlayer->GetNick(), strText.Get());
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(playerId);
	CPayload::WriteString(&bitStream, strText);
	CNetworkHelpers::Send("RPC_PlayerChat", &bitStream, HIGH_PRIORITY, RELIABLE_ORDERED, playerId, true);
}

void CNetworkRPC::PlayerSync(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	OnFootSync syncData;
	if(!CPayload::ReadRaw(pBitStream, &syncData, sizeof(OnFootSync)))
	{
		ReportMalformed("RPC_PlayerSync", pPacket);
		return;
	}

	CNetworkPlayer* pPlayer = SenderPlayer(pPacket);
	if(pPlayer)
		pPlayer->StoreOnFootSync(&syncData);
}

void CNetworkRPC::PlayerDeath(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	uint32_t killerId = INVALID_ENTITY_ID;
	if(!ReadU32(pBitStream, &killerId))
	{
		ReportMalformed("RPC_PlayerDeath", pPacket);
		return;
	}

	CNetworkPlayer* pPlayer = SenderPlayer(pPacket);
	if(!pPlayer)
		return;
	EntityId playerId = pPlayer->GetId();

	pPlayer->KillForWorld();

	CNetworkPlayer* pKiller = (killerId != INVALID_ENTITY_ID) ? Players()->Get(killerId) : nullptr;
	if(killerId == INVALID_ENTITY_ID)
		CLogFile::Printf("[death] %s has died!", pPlayer->GetNick());
	else if(pKiller)
		CLogFile::Printf("[death] %s has been killed by %s!", pPlayer->GetNick(), pKiller->GetNick());
	else
		CLogFile::Printf("[death] %s has been killed by NOT_A_PLAYER!", pPlayer->GetNick());

	CSquirrelArguments arguments;
	arguments.push(playerId);
	arguments.push((unsigned int)killerId);
	CNetworkHelpers::RaiseEvent("onPlayerDeath", &arguments);
}

void CNetworkRPC::PlayerSpawn(RakNet::BitStream*, RakNet::Packet* pPacket)
{
	CNetworkPlayer* pPlayer = SenderPlayer(pPacket);
	if(!pPlayer)
		return;
	EntityId playerId = pPlayer->GetId();

	pPlayer->SpawnForWorld();
	Players()->HandlePlayerSpawn(playerId);
	if(Vehicles())
		Vehicles()->HandlePlayerSpawn(playerId);

	CLogFile::Printf("[spawn] %s has spawned.", pPlayer->GetNick());

	CSquirrelArguments arguments;
	arguments.push(playerId);
	CNetworkHelpers::RaiseEvent("onPlayerSpawn", &arguments);
}

void CNetworkRPC::PlayerRespawn(RakNet::BitStream*, RakNet::Packet*)
{
	// Accepted; the server takes no action.
}

namespace
{
	// Whether the player in the slot has had a refused rename logged; cleared when a
	// client is admitted to the slot. Only the first refusal of a player is logged.
	std::vector<bool> bRenameRefusalLogged(MAX_PLAYERS, false);
}

void CNetworkRPC::PlayerChangeNick(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	String strNick;
	if(!CPayload::ReadString(pBitStream, &strNick))
	{
		ReportMalformed("RPC_PlayerChangeNick", pPacket);
		return;
	}

	CNetworkPlayer* pPlayer = SenderPlayer(pPacket);
	if(!pPlayer)
		return;

	// The protocol has no answer to a rename, so a refused one is only dropped: the
	// player keeps the nickname everybody already knows, and no event is raised.
	String strReason;
	if(!SharedUtility::CheckNickname(strNick.Get(), strNick.GetLength(), &strReason))
	{
		EntityId playerId = pPlayer->GetId();
		if(playerId < bRenameRefusalLogged.size() && !bRenameRefusalLogged[playerId])
		{
			bRenameRefusalLogged[playerId] = true;
			CLogFile::Printf("[rejected] %s may not change the nickname to %s. (%s)", pPlayer->GetNick(),
				SharedUtility::NicknameForLog(strNick.Get(), strNick.GetLength()).Get(), strReason.Get());
		}
		return;
	}
	pPlayer->ChangeNick(strNick.Get());
}

void CNetworkRPC::PlayerPing(RakNet::BitStream*, RakNet::Packet* pPacket)
{
	CNetworkPlayer* pPlayer = SenderPlayer(pPacket);
	if(pPlayer)
		pPlayer->Ping();
}

void CNetworkRPC::VehicleSync(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	uint32_t vehicleId = 0;
	InVehicleSync syncData;
	if(!ReadU32(pBitStream, &vehicleId) || !CPayload::ReadRaw(pBitStream, &syncData, sizeof(InVehicleSync)))
	{
		ReportMalformed("RPC_VehicleSync", pPacket);
		return;
	}

	CNetworkPlayer* pPlayer = SenderPlayer(pPacket);
	CNetworkVehicle* pVehicle = Vehicles() ? Vehicles()->Get(vehicleId) : nullptr;
	if(!pPlayer || !pVehicle)
		return;

	// The relay names the player's recorded vehicle; without one it names the vehicle of
	// the request, which exists (checked above).
	pPlayer->StoreInVehicleSync(&syncData, vehicleId);
	pVehicle->SetSyncData(syncData);
}

void CNetworkRPC::PassengerSync(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	InPassengerSync syncData;
	if(!CPayload::ReadRaw(pBitStream, &syncData, sizeof(InPassengerSync)))
	{
		ReportMalformed("RPC_PassengerSync", pPacket);
		return;
	}

	CNetworkPlayer* pPlayer = SenderPlayer(pPacket);
	if(pPlayer)
		pPlayer->StorePassengerSync(&syncData);
}

void CNetworkRPC::UnoccupiedSync(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	uint32_t vehicleId = 0;
	if(!ReadU32(pBitStream, &vehicleId))
	{
		ReportMalformed("RPC_UnoccupiedSync", pPacket);
		return;
	}

	CNetworkVehicle* pVehicle = Vehicles() ? Vehicles()->Get(vehicleId) : nullptr;
	if(!pVehicle)
		return;

	if(!pVehicle->ProcessUnoccupiedSync(pBitStream))
		ReportMalformed("RPC_UnoccupiedSync", pPacket);
}

void CNetworkRPC::EnterVehicle(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	uint32_t vehicleId = 0;
	uint32_t seat = 0;
	if(!ReadU32(pBitStream, &vehicleId) || !ReadU32(pBitStream, &seat))
	{
		ReportMalformed("RPC_EnterVehicle", pPacket);
		return;
	}

	CNetworkPlayer* pPlayer = SenderPlayer(pPacket);
	if(pPlayer)
		pPlayer->HandleVehicleEnter(vehicleId, seat);
}

void CNetworkRPC::ExitVehicle(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	uint32_t vehicleId = 0;
	uint32_t seat = 0;
	bool bQuickly = false;
	if(!ReadU32(pBitStream, &vehicleId) || !ReadU32(pBitStream, &seat) || !pBitStream->Read(bQuickly))
	{
		ReportMalformed("RPC_ExitVehicle", pPacket);
		return;
	}

	CNetworkPlayer* pPlayer = SenderPlayer(pPacket);
	if(pPlayer)
		pPlayer->HandleVehicleExit(vehicleId, seat, bQuickly);
}

void CNetworkRPC::RespawnVehicle(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	uint32_t vehicleId = 0;
	if(!ReadU32(pBitStream, &vehicleId))
	{
		ReportMalformed("RPC_RespawnVehicle", pPacket);
		return;
	}

	CNetworkVehicle* pVehicle = Vehicles() ? Vehicles()->Get(vehicleId) : nullptr;
	if(pVehicle)
		pVehicle->RespawnForWorld();
}

void CNetworkRPC::EnterVehicleDone(RakNet::BitStream*, RakNet::Packet* pPacket)
{
	CNetworkPlayer* pPlayer = SenderPlayer(pPacket);
	if(pPlayer)
		pPlayer->HandleVehicleEnterDone();
}

namespace
{
	// Values a client may pass with one event, after the event name.
	const uint32_t MAX_CLIENT_EVENT_VALUES = 256;

	// A refused client event is logged once per connection; the record is tied to the
	// connection's GUID, so a new connection in the same slot is logged afresh.
	std::vector<RakNet::RakNetGUID> refusalLogged;

	// True for the connection's first refusal, which is then recorded.
	bool IsFirstRefusal(RakNet::Packet* pPacket)
	{
		EntityId connection = SenderId(pPacket);
		if(connection >= 65536)
			return true;
		if(refusalLogged.size() <= connection)
			refusalLogged.resize(connection + 1, RakNet::UNASSIGNED_RAKNET_GUID);
		if(refusalLogged[connection] == pPacket->guid)
			return false;
		refusalLogged[connection] = pPacket->guid;
		return true;
	}

	void LogRefusedEvent(RakNet::Packet* pPacket, const char* szName, const char* szWhy)
	{
		String strName = szName ? String(" '") + CPlayerManager::LogText(szName, 64) + "'" : String();
		CLogFile::Printf("[network] Refused client event%s from %s: %s.", strName.Get(),
			pPacket->systemAddress.ToString(true, ':'), szWhy);
	}

	void ReportRefusedEvent(RakNet::Packet* pPacket, const char* szName, const char* szWhy)
	{
		if(!IsFirstRefusal(pPacket))
			return;
		LogRefusedEvent(pPacket, szName, szWhy);
	}
}

void CNetworkRPC::ScriptEventCall(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	// Only joined players raise events; their id is the first value handlers receive.
	if(!SenderPlayer(pPacket))
	{
		// Decoded only for the one log line, to name the event.
		if(!IsFirstRefusal(pPacket))
			return;
		String strName;
		CSquirrelArguments arguments;
		uint32_t uiCount = 0;
		if(CSquirrelArguments::PeekCount(pBitStream, &uiCount) && uiCount <= MAX_CLIENT_EVENT_VALUES + 1
			&& arguments.Deserialise(pBitStream) && !arguments.empty() && arguments.front()->GetType() == OT_STRING
			&& arguments.front()->GetStringObject())
			strName = *arguments.front()->GetStringObject();
		LogRefusedEvent(pPacket, strName.IsEmpty() ? nullptr : strName.Get(), "the connection has not joined");
		return;
	}

	// The count is checked before anything is decoded. A count the payload cannot hold
	// (every value takes at least a byte) is left to the decoder to report as malformed.
	uint32_t uiCount = 0;
	if(CSquirrelArguments::PeekCount(pBitStream, &uiCount) && uiCount > MAX_CLIENT_EVENT_VALUES + 1
		&& (uint64_t)uiCount * 8 <= (uint64_t)pBitStream->GetNumberOfUnreadBits())
	{
		String strWhy("%u values, at most %u after the event name", uiCount, MAX_CLIENT_EVENT_VALUES);
		ReportRefusedEvent(pPacket, nullptr, strWhy.Get());
		return;
	}

	CSquirrelArguments arguments;
	if(!arguments.Deserialise(pBitStream))
	{
		ReportMalformed("RPC_Script_EventCall", pPacket);
		return;
	}

	if(arguments.empty() || arguments.front()->GetType() != OT_STRING)
		return;

	CSquirrelArgument name = arguments.pop();
	String strName = name.GetStringObject() ? *name.GetStringObject() : String();
	// The server's own events: their handlers trust their arguments (a player's id,
	// nickname, address and serial, a disconnect reason, a killer), so a client must not be
	// able to raise them with values of its own making.
	if(CEvents::IsServerEvent(strName))
	{
		ReportRefusedEvent(pPacket, strName.Get(), "the server raises it itself");
		return;
	}

	CSquirrelArgument* pSender = new CSquirrelArgument((unsigned int)SenderId(pPacket));
	arguments.push_front(pSender);
	CNetworkHelpers::RaiseEvent(strName.Get(), &arguments);
}

namespace
{
	// Kept for the life of the process and reset before each refusal.
	RakNet::BitStream bsReject;

	// Enough for a LAN party behind one router; 0 lifts the limit.
	const int DEFAULT_PLAYERS_PER_ADDRESS = 8;

	// Read at every join, so a changed setting applies to the next client.
	int GetPlayersPerAddress()
	{
		return CSettings::GetInteger("maxplayersperaddress", DEFAULT_PLAYERS_PER_ADDRESS);
	}

	// Players already admitted from that address, not counting the asking connection
	// itself (an admitted client that sends the handshake again).
	int CountPlayersFrom(CPlayerManager* pPlayerManager, const char* szIP, EntityId askingId)
	{
		int iCount = 0;
		for(EntityId id = 0; id < MAX_PLAYERS; id++)
		{
			CNetworkPlayer* pPlayer = id == askingId ? nullptr : pPlayerManager->Get(id);
			if(pPlayer && strcmp(pPlayer->GetIP(), szIP) == 0)
				iCount++;
		}
		return iCount;
	}

	// Whether a refusal (or a failed admission) of this connection is still logged.
	bool ShouldLogRefusal(RakNet::Packet* pPacket)
	{
		EntityId connection = SenderId(pPacket);
		if(connection >= uiLoggedRefusals.size())
			return true;
		if(uiLoggedRefusals[connection] > MAX_LOGGED_REFUSALS)
			return false;
		if(++uiLoggedRefusals[connection] <= MAX_LOGGED_REFUSALS)
			return true;
		CLogFile::Printf("[network] Further refusals of %s are not logged.", pPacket->systemAddress.ToString(true, ':'));
		return false;
	}

	void RejectConnection(EntityId playerId, eRejectReason reason)
	{
		CSquirrelArguments arguments;
		arguments.push((unsigned int)playerId);
		arguments.push((int)reason);
		bool bOutputDefaultMessage = CNetworkHelpers::IsResultOne(
			CNetworkHelpers::RaiseEvent("onPlayerConnectionRejected", &arguments));

		bsReject.Reset();
		bsReject.Write((uint8_t)reason);
		bsReject.Write(bOutputDefaultMessage);
		CNetworkHelpers::Send("RPC_ConnectionRejected", &bsReject, HIGH_PRIORITY, RELIABLE_ORDERED, playerId, false);
	}
}

void CNetworkRPC::InitialData(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	int32_t iVersion = 0;
	String strNick;
	String strSerial;
	if(pBitStream->GetNumberOfUnreadBits() < 32 || !pBitStream->Read(iVersion)
		|| !CPayload::ReadString(pBitStream, &strNick) || !CPayload::ReadString(pBitStream, &strSerial))
	{
		ReportMalformed("RPC_InitialData", pPacket);
		return;
	}

	EntityId playerId = SenderId(pPacket);
	CPlayerManager* pPlayerManager = Players();
	if(!pPlayerManager)
		return;

	// Refusals show at most the start of a long nickname, so the reason stays on the line.
	String strLogNick = SharedUtility::NicknameForLog(strNick.Get(), strNick.GetLength());
	if(iVersion != NETWORK_VERSION)
	{
		RejectConnection(playerId, REJECT_REASON_VERSION);
		if(ShouldLogRefusal(pPacket))
			CLogFile::Printf("[rejected] %s was rejected connection to the server. (Invalid network version - %d, %d)",
				strLogNick.Get(), (int)iVersion, NETWORK_VERSION);
		return;
	}

	// A nickname goes into every log line, query reply and player list about the
	// player, so an unusable one is refused like a taken one: the client asks for another.
	String strNickReason;
	if(!SharedUtility::CheckNickname(strNick.Get(), strNick.GetLength(), &strNickReason))
	{
		RejectConnection(playerId, REJECT_REASON_NICKNAME);
		if(ShouldLogRefusal(pPacket))
			CLogFile::Printf("[rejected] %s was rejected connection to the server. (%s)", strLogNick.Get(), strNickReason.Get());
		return;
	}

	if(pPlayerManager->IsNickInUse(strNick.Get()))
	{
		RejectConnection(playerId, REJECT_REASON_NICKNAME);
		if(ShouldLogRefusal(pPacket))
			CLogFile::Printf("[rejected] %s was rejected connection to the server. (Nickname already in use)", strNick.Get());
		return;
	}

	CBanManager* pBanManager = pCore->GetBanManager();
	if(pBanManager && pBanManager->IsSerialBanned(strSerial.Get()))
	{
		RejectConnection(playerId, REJECT_REASON_BANNED);
		if(ShouldLogRefusal(pPacket))
			CLogFile::Printf("[rejected] %s was rejected connection to the server. (Banned)", strNick.Get());
		return;
	}

	// Clients know no reason of their own for this; "banned" is the one that tells them
	// this server does not take them now, whatever nickname they choose.
	String strIP = pPacket->systemAddress.ToString(false);
	int iPerAddress = GetPlayersPerAddress();
	if(iPerAddress > 0 && CountPlayersFrom(pPlayerManager, strIP.Get(), playerId) >= iPerAddress)
	{
		RejectConnection(playerId, REJECT_REASON_BANNED);
		if(ShouldLogRefusal(pPacket))
			CLogFile::Printf("[rejected] %s was rejected connection to the server. (Too many players from %s - at most %d)",
				strNick.Get(), strIP.Get(), iPerAddress);
		return;
	}

	if(!pPlayerManager->Add(playerId, strNick.Get(), strIP.Get(), strSerial.Get()))
	{
		if(ShouldLogRefusal(pPacket))
			CLogFile::Printf("WARNING - FAILED TO ADD PLAYER '%s' TO PLAYER MANAGER.", strNick.Get());
		return;
	}

	if(playerId < bRenameRefusalLogged.size())
		bRenameRefusalLogged[playerId] = false;
	pPlayerManager->HandlePlayerJoin(playerId);
	if(Vehicles())
		Vehicles()->HandlePlayerJoin(playerId);
	if(pCore->GetBlipManager())
		pCore->GetBlipManager()->HandlePlayerJoin(playerId);
	if(pCore->GetClientScriptingManager())
		pCore->GetClientScriptingManager()->HandlePlayerJoin(playerId);

	// onPlayerConnect handlers may have removed the player again; the colour comes from it.
	CNetworkPlayer* pPlayer = pPlayerManager->Get(playerId);
	if(!pPlayer)
		return;

	String strHttpServer = CSettings::GetString("httpserver");
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(playerId);
	bitStream.Write((uint32_t)pPlayer->GetColour());
	CPayload::WriteString(&bitStream, CSettings::GetString("hostname"));
	bitStream.Write((int32_t)CSettings::GetInteger("maxplayers"));
	CPayload::WriteString(&bitStream, strHttpServer);
	bitStream.Write((int32_t)(CSettings::GetInteger("port") + 1));
	bitStream.Write(pCore->IsSummer());
	CPayload::WriteString(&bitStream, pCore->GetWeather());
	CNetworkHelpers::Send("RPC_InitialData", &bitStream, HIGH_PRIORITY, RELIABLE, playerId, false);
}
