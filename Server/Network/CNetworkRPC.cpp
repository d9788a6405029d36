#include "Network/CNetworkRPC.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "Entities/World.h"
#include "Perf/PerfCounters.h"
#include "CLogFile.h"
#include "CCommands.h"
#include "CEvents.h"
#include "CSettings.h"
#include "SharedUtility.h"
#include "Bans/CBanManager.h"
#include "Entities/CBlipManager.h"
#include "Network/CNetworkHelpers.h"
#include "Network/Payloads.h"
#include "Entities/CPlayerManager.h"
#include "Entities/SyncRecordCheck.h"
#include "Entities/CVehicleManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrel.h"
#include "Web/CClientScriptingManager.h"

// RPC4 calls a registered handler as a plain function, with no context of ours: the handlers
// it calls reach the one instance registered with it through this pointer (Register sets it,
// Unregister clears it). Everything else the handlers use is in that instance.
static CNetworkRPC* s_pRegistered = nullptr;

namespace
{
EntityId SenderId(RakNet::Packet* pPacket)
{
	return pPacket->systemAddress.systemIndex;
}

// The player in the sender's slot, or null for a connection that is not (yet) a player.
CNetworkPlayer* SenderPlayer(CNetworkRPC& rpc, RakNet::Packet* pPacket)
{
	CPlayerManager* pPlayerManager = rpc.World().pPlayers;
	return pPlayerManager ? pPlayerManager->Get(SenderId(pPacket)) : nullptr;
}
} // namespace

CNetworkRPC::CNetworkRPC(SWorld& world) : m_world(world), m_connectionLogs(65536) {}

CNetworkRPC::~CNetworkRPC()
{
	if (s_pRegistered == this)
		s_pRegistered = nullptr;
}

CNetworkRPC::SConnectionLog* CNetworkRPC::LogOf(EntityId connection)
{
	return connection < m_connectionLogs.size() ? &m_connectionLogs[connection] : nullptr;
}

bool CNetworkRPC::TakeChatHint(const std::string& strScriptPath)
{
	return m_hintedScripts.insert(strScriptPath).second;
}

void CNetworkRPC::ReportMalformed(const char* szRPC, RakNet::Packet* pPacket)
{
	m_malformedCounts[szRPC]++;
	SConnectionLog* pLog = LogOf(SenderId(pPacket));
	if (pLog)
	{
		if (pLog->bMalformed)
			return;
		pLog->bMalformed = true;
	}
	CLogFile::Printf("[network] Malformed %s from %s.", szRPC, pPacket->systemAddress.ToString(true, ':'));
}

namespace
{
// Refusals logged per connection. A refused client stays connected and may repeat
// its request; each one is answered, but only the first few reach the log, so the
// log grows by a few lines per connection the sender has to open.
const unsigned int MAX_LOGGED_REFUSALS = 10;
} // namespace

void CNetworkRPC::ResetConnection(EntityId playerId)
{
	SConnectionLog* pLog = LogOf(playerId);
	if (pLog)
		*pLog = SConnectionLog();
}

unsigned int CNetworkRPC::GetMalformedCount(const char* szRPC) const
{
	auto it = m_malformedCounts.find(szRPC);
	return it == m_malformedCounts.end() ? 0 : it->second;
}

static bool HandlePlayerChat(CNetworkRPC& rpc, Payload::PlayerChatRequest& request, CNetworkPlayer* pPlayer,
                             RakNet::BitStream*, RakNet::Packet* pPacket)
{
	const String& strText = request.strText;
	EntityId playerId = pPlayer->GetId();

	if (!pPlayer->AdmitFloodItem(request.bCommand ? eFloodKind::Command : eFloodKind::Chat))
		return true;
	if (request.bCommand)
	{
		CCommands* pCommands = rpc.World().pCommands;
		if (pCommands)
			pCommands->HandleCommand(playerId, strText, nullptr);
		return true;
	}
	if (!pPlayer->AdmitBroadcastRequest())
		return true;

	CSquirrelArgument result = rpc.World().RaiseEvent("onPlayerChat", playerId, strText);
	if (!CNetworkHelpers::IsResultOne(result))
	{
		// Only 1 relays a line, so a handler that merely looks at chat (and returns
		// nothing) mutes every line. Its script is told once; 0 and false mute on purpose.
		bool bOnPurpose = (result.GetType() == OT_INTEGER && result.GetInteger() == 0) ||
		                  (result.GetType() == OT_BOOL && !result.GetBool());
		SQVM* pResultVM = rpc.World().pEvents ? rpc.World().pEvents->GetLastResultScript() : nullptr;
		CSquirrel* pScript = pResultVM && rpc.World().pScripting ? rpc.World().pScripting->Get(pResultVM) : nullptr;
		if (!bOnPurpose && pScript && rpc.TakeChatHint(pScript->GetPath().GetStdString()))
		{
			String strValue;
			if (result.GetType() == OT_NULL)
				strValue = "null";
			else if (result.GetType() == OT_BOOL)
				strValue = "true";
			else if (result.GetType() == OT_INTEGER)
				strValue.Format("%d", result.GetInteger());
			else
				strValue = "a value other than 1";
			CLogFile::Printf("HINT: an 'onPlayerChat' handler of script '%s' returned %s, so the chat line was not "
			                 "relayed; return 1 to relay it, or 0 or false to mute it. (%s)",
			                 pScript->GetName().Get(), strValue.Get(), pScript->DescribePlace().Get());
		}
		return true;
	}

	// The event handlers may have removed the player.
	pPlayer = SenderPlayer(rpc, pPacket);
	if (!pPlayer)
		return true;

	pPlayer->Log().Printf("[chat] %s: %s", pPlayer->GetNick(), strText.Get());
	Payload::PlayerChat relay;
	relay.playerId = playerId;
	relay.strText = strText;
	CNetworkHelpers::Send(rpc.World(), relay, playerId, true);
	return true;
}

namespace
{
// False (the record is then dropped whole, counted and the player's first one logged) for a
// record that cannot be true.
template <typename R> bool CanBeTrue(CNetworkPlayer* pPlayer, const R& sync, const char* szRecord)
{
	if (SyncRecordCheck::CanBeTrue(sync))
		return true;
	pPlayer->CountImpossibleSync(szRecord);
	return false;
}
} // namespace

static bool HandlePlayerSync(CNetworkRPC&, Payload::PlayerSyncRequest& request, CNetworkPlayer* pPlayer,
                             RakNet::BitStream*, RakNet::Packet*)
{
	if (pPlayer->AdmitSyncRecord() && CanBeTrue(pPlayer, request.sync, "on-foot"))
		pPlayer->StoreOnFootSync(&request.sync);
	return true;
}

static bool HandlePlayerDeath(CNetworkRPC& rpc, Payload::PlayerDeathRequest& request, CNetworkPlayer* pPlayer,
                              RakNet::BitStream*, RakNet::Packet*)
{
	uint32_t killerId = request.killerId;
	if (!pPlayer->AdmitBroadcastRequest())
		return true;
	EntityId playerId = pPlayer->GetId();

	pPlayer->KillForWorld();

	CNetworkPlayer* pKiller = (killerId != INVALID_ENTITY_ID) ? rpc.World().pPlayers->Get(killerId) : nullptr;
	if (killerId == INVALID_ENTITY_ID)
		pPlayer->Log().Printf("[death] %s has died!", pPlayer->GetNick());
	else if (pKiller)
		pPlayer->Log().Printf("[death] %s has been killed by %s!", pPlayer->GetNick(), pKiller->GetNick());
	else
		pPlayer->Log().Printf("[death] %s has been killed by NOT_A_PLAYER!", pPlayer->GetNick());

	rpc.World().RaiseEvent("onPlayerDeath", playerId, (unsigned int)killerId);
	return true;
}

static bool HandlePlayerSpawn(CNetworkRPC& rpc, Payload::PlayerSpawnRequest&, CNetworkPlayer* pPlayer,
                              RakNet::BitStream*, RakNet::Packet*)
{
	if (!pPlayer->AdmitBroadcastRequest())
		return true;
	EntityId playerId = pPlayer->GetId();

	pPlayer->SpawnForWorld();
	rpc.World().pPlayers->HandlePlayerSpawn(playerId);
	if (rpc.World().pVehicles)
		rpc.World().pVehicles->HandlePlayerSpawn(playerId);

	pPlayer->Log().Printf("[spawn] %s has spawned.", pPlayer->GetNick());

	rpc.World().RaiseEvent("onPlayerSpawn", playerId);
	return true;
}

static bool HandlePlayerRespawn(CNetworkRPC&, Payload::PlayerRespawnRequest&, CNetworkPlayer*, RakNet::BitStream*,
                                RakNet::Packet*)
{
	// Accepted; the server takes no action.
	return true;
}

namespace
{
// At most one refused rename per player is logged in this time.
const unsigned int RENAME_LOG_INTERVAL_MS = 10000;

void LogRefusedRename(CNetworkRPC& rpc, CNetworkPlayer* pPlayer, const String& strNick, const char* szReason)
{
	unsigned int uiNow = SharedUtility::GetTime();
	CNetworkRPC::SConnectionLog* pLog = rpc.LogOf(pPlayer->GetId());
	if (pLog)
	{
		unsigned int& uiLast = pLog->uiRenameRefusedAt;
		if (uiLast != 0 && uiNow - uiLast < RENAME_LOG_INTERVAL_MS)
			return;
		uiLast = uiNow ? uiNow : 1;
	}
	CLogFile::Printf("[rejected] %s may not change the nickname to %s. (%s)", pPlayer->GetNick(),
	                 SharedUtility::NicknameForLog(strNick.Get(), strNick.GetLength()).Get(), szReason);
}
} // namespace

static bool HandlePlayerChangeNick(CNetworkRPC& rpc, Payload::PlayerChangeNickRequest& request, CNetworkPlayer* pPlayer,
                                   RakNet::BitStream*, RakNet::Packet*)
{
	const String& strNick = request.strText;

	// The protocol has no answer to a rename, so a refused one is only dropped: the
	// player keeps the nickname everybody already knows, and no event is raised.
	String strReason;
	if (!SharedUtility::CheckNickname(strNick.Get(), strNick.GetLength(), &strReason))
	{
		LogRefusedRename(rpc, pPlayer, strNick, strReason.Get());
		return true;
	}
	// A nickname names one player: the join refuses a taken one, and so does a rename.
	if (strcmp(pPlayer->GetNick(), strNick.Get()) != 0 && rpc.World().pPlayers->IsNickInUse(strNick.Get()))
	{
		LogRefusedRename(rpc, pPlayer, strNick, "Nickname already in use");
		return true;
	}
	pPlayer->ChangeNick(strNick.Get());
	return true;
}

static bool HandlePlayerPing(CNetworkRPC&, Payload::PlayerPingRequest&, CNetworkPlayer* pPlayer, RakNet::BitStream*,
                             RakNet::Packet*)
{
	pPlayer->Ping();
	return true;
}

static bool HandleVehicleSync(CNetworkRPC& rpc, Payload::VehicleSyncRequest& request, CNetworkPlayer* pPlayer,
                              RakNet::BitStream*, RakNet::Packet*)
{
	CNetworkVehicle* pVehicle = rpc.World().pVehicles ? rpc.World().pVehicles->Get(request.vehicleId) : nullptr;
	// Driving data comes from the vehicle's driver only; anyone else's is dropped.
	if (!pVehicle || pVehicle->GetOccupant(0) != pPlayer || !pPlayer->AdmitSyncRecord() ||
	    !CanBeTrue(pPlayer, request.sync, "driver"))
		return true;

	// The relay names the player's recorded vehicle; without one it names the vehicle of
	// the request, which exists (checked above).
	pPlayer->StoreInVehicleSync(&request.sync, request.vehicleId);
	pVehicle->SetSyncData(request.sync);
	return true;
}

static bool HandlePassengerSync(CNetworkRPC&, Payload::PassengerSyncRequest& request, CNetworkPlayer* pPlayer,
                                RakNet::BitStream*, RakNet::Packet*)
{
	if (pPlayer->AdmitSyncRecord() && CanBeTrue(pPlayer, request.sync, "passenger"))
		pPlayer->StorePassengerSync(&request.sync);
	return true;
}

namespace
{
// How far (world units, 3D) from an unoccupied vehicle a player may be and still move it:
// far more than anyone who pushes, tows or shoots it can be from it.
const float UNOCCUPIED_SYNC_RANGE = 150.0f;

// Only a player near the vehicle, or its last driver, moves an unoccupied vehicle.
bool MayMoveUnoccupied(CNetworkPlayer* pPlayer, CNetworkVehicle* pVehicle)
{
	if (pVehicle->GetLastSyncer() == pPlayer)
		return true;
	CVector3 vecPlayer;
	CVector3 vecVehicle;
	pPlayer->GetPosition(&vecPlayer);
	pVehicle->GetPosition(&vecVehicle);
	float fX = vecPlayer.fX - vecVehicle.fX;
	float fY = vecPlayer.fY - vecVehicle.fY;
	float fZ = vecPlayer.fZ - vecVehicle.fZ;
	return fX * fX + fY * fY + fZ * fZ <= UNOCCUPIED_SYNC_RANGE * UNOCCUPIED_SYNC_RANGE;
}
} // namespace

// The record is read (and a short one reported) only for a vehicle that exists and
// only from a sender who may move it.
static bool HandleUnoccupiedSync(CNetworkRPC& rpc, Payload::UnoccupiedSyncRequest& request, CNetworkPlayer* pPlayer,
                                 RakNet::BitStream* pBitStream, RakNet::Packet*)
{
	CNetworkVehicle* pVehicle = rpc.World().pVehicles ? rpc.World().pVehicles->Get(request.vehicleId) : nullptr;
	if (!pVehicle || !MayMoveUnoccupied(pPlayer, pVehicle) || !pPlayer->AdmitSyncRecord())
		return true;
	if (!request.ReadRecord(pBitStream))
		return false;
	if (CanBeTrue(pPlayer, request.sync, "unoccupied vehicle"))
		pVehicle->ProcessUnoccupiedSync(request.sync);
	return true;
}

static bool HandleEnterVehicle(CNetworkRPC&, Payload::EnterVehicleRequest& request, CNetworkPlayer* pPlayer,
                               RakNet::BitStream*, RakNet::Packet*)
{
	if (pPlayer->AdmitBroadcastRequest())
		pPlayer->HandleVehicleEnter(request.vehicleId, request.seat);
	return true;
}

static bool HandleExitVehicle(CNetworkRPC&, Payload::ExitVehicleRequest& request, CNetworkPlayer* pPlayer,
                              RakNet::BitStream*, RakNet::Packet*)
{
	if (pPlayer->AdmitBroadcastRequest())
		pPlayer->HandleVehicleExit(request.vehicleId, request.seat, request.bQuickly);
	return true;
}

static bool HandleRespawnVehicle(CNetworkRPC& rpc, Payload::RespawnVehicleRequest& request, CNetworkPlayer* pPlayer,
                                 RakNet::BitStream*, RakNet::Packet*)
{
	if (!pPlayer->AdmitBroadcastRequest())
		return true;
	CNetworkVehicle* pVehicle = rpc.World().pVehicles ? rpc.World().pVehicles->Get(request.id) : nullptr;
	if (pVehicle)
		pVehicle->RespawnForWorld();
	return true;
}

static bool HandleEnterVehicleDone(CNetworkRPC&, Payload::EnterVehicleDoneRequest&, CNetworkPlayer* pPlayer,
                                   RakNet::BitStream*, RakNet::Packet*)
{
	if (pPlayer->AdmitBroadcastRequest())
		pPlayer->HandleVehicleEnterDone();
	return true;
}

namespace
{
// Values a client may pass with one event, after the event name.
const uint32_t MAX_CLIENT_EVENT_VALUES = 256;
// Values of one event at every depth together (the name, each array or table and each value
// in them): a decoded value costs some 70 bytes for its one byte on the wire, so nesting must
// not multiply what one message costs.
const uint32_t MAX_CLIENT_EVENT_VALUES_IN_ALL = 4096;
// Longest event name a client may raise. The server remembers the names raised (to tell
// likely misspellings), so their length is bounded as well as their number.
const size_t MAX_CLIENT_EVENT_NAME_BYTES = 128;

// True for the connection's first refused client event, which is then recorded.
bool IsFirstRefusal(CNetworkRPC& rpc, RakNet::Packet* pPacket)
{
	CNetworkRPC::SConnectionLog* pLog = rpc.LogOf(SenderId(pPacket));
	if (!pLog)
		return true;
	if (pLog->eventRefusedBy == pPacket->guid)
		return false;
	pLog->eventRefusedBy = pPacket->guid;
	return true;
}

void LogRefusedEvent(RakNet::Packet* pPacket, const char* szName, const char* szWhy)
{
	String strName = szName ? String(" '") + CPlayerManager::LogText(szName, 64) + "'" : String();
	CLogFile::Printf("[network] Refused client event%s from %s: %s.", strName.Get(),
	                 pPacket->systemAddress.ToString(true, ':'), szWhy);
}

void ReportRefusedEvent(CNetworkRPC& rpc, RakNet::Packet* pPacket, const char* szName, const char* szWhy)
{
	if (!IsFirstRefusal(rpc, pPacket))
		return;
	LogRefusedEvent(pPacket, szName, szWhy);
}
} // namespace

// A client event from a connection that has not joined is logged once, by its name.
static void RefuseUnjoined(CNetworkRPC& rpc, Payload::ScriptEventCallRequest&, RakNet::BitStream* pBitStream,
                           RakNet::Packet* pPacket)
{
	// Decoded only for the one log line, to name the event.
	if (!IsFirstRefusal(rpc, pPacket))
		return;
	String strName;
	CSquirrelArguments arguments;
	uint32_t uiCount = 0;
	if (CSquirrelArguments::PeekCount(pBitStream, &uiCount) && uiCount <= MAX_CLIENT_EVENT_VALUES + 1 &&
	    arguments.DeserialiseAtMost(pBitStream, MAX_CLIENT_EVENT_VALUES_IN_ALL) && !arguments.empty() &&
	    arguments.front()->GetType() == OT_STRING && arguments.front()->GetStringObject())
		strName = *arguments.front()->GetStringObject();
	LogRefusedEvent(pPacket, strName.IsEmpty() ? nullptr : strName.Get(), "the connection has not joined");
}

static bool HandleScriptEventCall(CNetworkRPC& rpc, Payload::ScriptEventCallRequest& request, CNetworkPlayer* pPlayer,
                                  RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	// Only joined players raise events (see RefuseUnjoined); their id is the first value
	// handlers receive.
	// Counted before anything is decoded, so a flood costs no decoding either.
	if (!pPlayer->AdmitFloodItem(eFloodKind::Event))
		return true;

	// The count is checked before anything is decoded. A count the payload cannot hold
	// (every value takes at least a byte) is left to the decoder to report as malformed.
	uint32_t uiCount = 0;
	if (CSquirrelArguments::PeekCount(pBitStream, &uiCount) && uiCount > MAX_CLIENT_EVENT_VALUES + 1 &&
	    (uint64_t)uiCount * 8 <= (uint64_t)pBitStream->GetNumberOfUnreadBits())
	{
		String strWhy("%u values, at most %u after the event name", uiCount, MAX_CLIENT_EVENT_VALUES);
		ReportRefusedEvent(rpc, pPacket, nullptr, strWhy.Get());
		return true;
	}

	bool bTooMany = false;
	if (!request.ReadArguments(pBitStream, MAX_CLIENT_EVENT_VALUES_IN_ALL, &bTooMany))
	{
		if (!bTooMany)
			return false;
		String strWhy("more than %u values at all depths together", MAX_CLIENT_EVENT_VALUES_IN_ALL);
		ReportRefusedEvent(rpc, pPacket, nullptr, strWhy.Get());
		return true;
	}
	CSquirrelArguments& arguments = request.arguments;
	if (arguments.empty() || arguments.front()->GetType() != OT_STRING)
		return true;

	CSquirrelArgument name = arguments.pop();
	String strName = name.GetStringObject() ? *name.GetStringObject() : String();
	if (strName.GetLength() > MAX_CLIENT_EVENT_NAME_BYTES)
	{
		String strWhy("a name of %u bytes, at most %u", (unsigned int)strName.GetLength(),
		              (unsigned int)MAX_CLIENT_EVENT_NAME_BYTES);
		ReportRefusedEvent(rpc, pPacket, strName.Get(), strWhy.Get());
		return true;
	}
	// The server's own events: their handlers trust their arguments (a player's id,
	// nickname, address and serial, a disconnect reason, a killer), so a client must not be
	// able to raise them with values of its own making.
	if (CEvents::IsServerEvent(strName))
	{
		ReportRefusedEvent(rpc, pPacket, strName.Get(), "the server raises it itself");
		return true;
	}

	CSquirrelArgument* pSender = new CSquirrelArgument((unsigned int)SenderId(pPacket));
	arguments.push_front(pSender);
	rpc.World().RaiseEvent(strName.Get(), &arguments);
	return true;
}

namespace
{
// Enough for a LAN party behind one router; 0 lifts the limit.
const int DEFAULT_PLAYERS_PER_ADDRESS = 8;

// Players already admitted from that address, not counting the asking connection
// itself (an admitted client that sends the handshake again).
int CountPlayersFrom(CPlayerManager* pPlayerManager, const char* szIP, EntityId askingId)
{
	int iCount = 0;
	for (EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		CNetworkPlayer* pPlayer = id == askingId ? nullptr : pPlayerManager->Get(id);
		if (pPlayer && strcmp(pPlayer->GetIP(), szIP) == 0)
			iCount++;
	}
	return iCount;
}

// Whether a refusal (or a failed admission) of this connection is still logged.
bool ShouldLogRefusal(CNetworkRPC& rpc, RakNet::Packet* pPacket)
{
	CNetworkRPC::SConnectionLog* pLog = rpc.LogOf(SenderId(pPacket));
	if (!pLog)
		return true;
	if (pLog->uiRefusals > MAX_LOGGED_REFUSALS)
		return false;
	if (++pLog->uiRefusals <= MAX_LOGGED_REFUSALS)
		return true;
	CLogFile::Printf("[network] Further refusals of %s are not logged.", pPacket->systemAddress.ToString(true, ':'));
	return false;
}

void SendRefusal(CNetworkRPC& rpc, EntityId playerId, eRejectReason reason)
{
	bool bOutputDefaultMessage = CNetworkHelpers::IsResultOne(
	    rpc.World().RaiseEvent("onPlayerConnectionRejected", (unsigned int)playerId, (int)reason));

	Payload::ConnectionRejected refusal;
	refusal.ucReason = (uint8_t)reason;
	refusal.bOutputDefaultMessage = bOutputDefaultMessage;
	RakNet::BitStream& bsReject = rpc.RejectStream();
	bsReject.Reset();
	refusal.Write(&bsReject);
	CNetworkHelpers::SendWritten<Payload::ConnectionRejected>(rpc.World(), &bsReject, playerId, false);
}

// A refused client is told why and then disconnected: an open connection that is no player
// would hold a slot for nothing. A client that wants to try again (another nickname)
// connects afresh. A player that repeats its handshake is refused and stays.
void RejectConnection(CNetworkRPC& rpc, EntityId playerId, eRejectReason reason)
{
	SendRefusal(rpc, playerId, reason);
	CNetworkModule* pNetworkModule = rpc.World().pNetwork;
	CPlayerManager* pPlayerManager = rpc.World().pPlayers;
	if (pNetworkModule && !(pPlayerManager && pPlayerManager->IsActive(playerId)))
		pNetworkModule->CloseAfterSending(playerId);
}
} // namespace

// Read at every connection and join, so a changed setting applies to the next client.
int CNetworkRPC::GetPlayersPerAddress()
{
	return CSettings::GetInteger("maxplayersperaddress", DEFAULT_PLAYERS_PER_ADDRESS);
}

void CNetworkRPC::Refuse(EntityId connection, eRejectReason reason)
{
	SendRefusal(*this, connection, reason);
}

// The request itself: the client's network version and a usable nickname. False, with the
// client refused, when either is wrong.
static bool CheckJoinRequest(CNetworkRPC& rpc, const Payload::InitialDataRequest& request, RakNet::Packet* pPacket,
                             EntityId playerId)
{
	const String& strNick = request.strNick;
	// Refusals show at most the start of a long nickname, so the reason stays on the line.
	String strLogNick = SharedUtility::NicknameForLog(strNick.Get(), strNick.GetLength());
	if (request.iVersion != NETWORK_VERSION)
	{
		RejectConnection(rpc, playerId, REJECT_REASON_VERSION);
		if (ShouldLogRefusal(rpc, pPacket))
			CLogFile::Printf("[rejected] %s was rejected connection to the server. (Invalid network version - %d, %d)",
			                 strLogNick.Get(), (int)request.iVersion, NETWORK_VERSION);
		return false;
	}

	// A nickname goes into every log line, query reply and player list about the
	// player, so an unusable one is refused like a taken one: the client asks for another.
	String strNickReason;
	if (!SharedUtility::CheckNickname(strNick.Get(), strNick.GetLength(), &strNickReason))
	{
		RejectConnection(rpc, playerId, REJECT_REASON_NICKNAME);
		if (ShouldLogRefusal(rpc, pPacket))
			CLogFile::Printf("[rejected] %s was rejected connection to the server. (%s)", strLogNick.Get(),
			                 strNickReason.Get());
		return false;
	}
	return true;
}

// The server's rules for who may join: a free nickname, a serial that is not banned, room
// for one more player from the address. False, with the client refused, otherwise.
static bool CheckJoinAllowed(CNetworkRPC& rpc, const Payload::InitialDataRequest& request, RakNet::Packet* pPacket,
                             EntityId playerId, CPlayerManager* pPlayerManager)
{
	const String& strNick = request.strNick;
	if (pPlayerManager->IsNickInUse(strNick.Get()))
	{
		RejectConnection(rpc, playerId, REJECT_REASON_NICKNAME);
		if (ShouldLogRefusal(rpc, pPacket))
			CLogFile::Printf("[rejected] %s was rejected connection to the server. (Nickname already in use)",
			                 strNick.Get());
		return false;
	}

	CBanManager* pBanManager = rpc.World().pBans;
	if (pBanManager && pBanManager->IsSerialBanned(request.strSerial.Get()))
	{
		RejectConnection(rpc, playerId, REJECT_REASON_BANNED);
		if (ShouldLogRefusal(rpc, pPacket))
			CLogFile::Printf("[rejected] %s was rejected connection to the server. (Banned)", strNick.Get());
		return false;
	}

	// Clients know no reason of their own for this; "banned" is the one that tells them
	// this server does not take them now, whatever nickname they choose.
	String strIP = pPacket->systemAddress.ToString(false);
	int iPerAddress = CNetworkRPC::GetPlayersPerAddress();
	if (iPerAddress > 0 && CountPlayersFrom(pPlayerManager, strIP.Get(), playerId) >= iPerAddress)
	{
		RejectConnection(rpc, playerId, REJECT_REASON_BANNED);
		CountPerf(ePerfCounter::RefusedPlayersPerAddress);
		if (ShouldLogRefusal(rpc, pPacket))
			CLogFile::Printf(
			    "[rejected] %s was rejected connection to the server. (Too many players from %s - at most %d)",
			    strNick.Get(), strIP.Get(), iPerAddress);
		return false;
	}
	return true;
}

// Every manager learns of the new player (scripts hear "onPlayerConnect" from here).
static void AnnounceJoin(CNetworkRPC& rpc, EntityId playerId, CPlayerManager* pPlayerManager)
{
	pPlayerManager->HandlePlayerJoin(playerId);
	if (rpc.World().pVehicles)
		rpc.World().pVehicles->HandlePlayerJoin(playerId);
	if (rpc.World().pBlips)
		rpc.World().pBlips->HandlePlayerJoin(playerId);
	if (rpc.World().pClientScripting)
		rpc.World().pClientScripting->HandlePlayerJoin(playerId);
}

// The answer that lets the client into the game: its id, colour and the server's world.
static void SendInitialData(CNetworkRPC& rpc, CNetworkPlayer* pPlayer, EntityId playerId)
{
	Payload::InitialData answer;
	answer.playerId = playerId;
	answer.uiColour = (uint32_t)pPlayer->GetColour();
	answer.strHostname = CSettings::GetString("hostname");
	answer.iMaxPlayers = (int32_t)CSettings::GetInteger("maxplayers");
	answer.strHttpServer = CSettings::GetString("httpserver");
	answer.iHttpPort = (int32_t)(CSettings::GetInteger("port") + 1);
	answer.bSummer = rpc.World().bSummer;
	answer.strWeather = rpc.World().strWeather;
	CNetworkHelpers::Send(rpc.World(), answer, playerId, false);
}

static bool HandleInitialData(CNetworkRPC& rpc, Payload::InitialDataRequest& request, CNetworkPlayer*,
                              RakNet::BitStream*, RakNet::Packet* pPacket)
{
	EntityId playerId = SenderId(pPacket);
	CPlayerManager* pPlayerManager = rpc.World().pPlayers;
	if (!pPlayerManager)
		return true;
	// Refused or timed out: the connection is on its way out, and what it sent before it
	// learned so is not answered again.
	if (rpc.World().pNetwork && rpc.World().pNetwork->IsClosing(playerId))
		return true;

	if (!CheckJoinRequest(rpc, request, pPacket, playerId) ||
	    !CheckJoinAllowed(rpc, request, pPacket, playerId, pPlayerManager))
		return true;

	String strIP = pPacket->systemAddress.ToString(false);
	if (!pPlayerManager->Add(playerId, request.strNick.Get(), strIP.Get(), request.strSerial.Get()))
	{
		if (ShouldLogRefusal(rpc, pPacket))
			CLogFile::Printf("WARNING - FAILED TO ADD PLAYER '%s' TO PLAYER MANAGER.", request.strNick.Get());
		return true;
	}

	AnnounceJoin(rpc, playerId, pPlayerManager);
	// onPlayerConnect handlers may have removed the player again; the colour comes from it.
	CNetworkPlayer* pPlayer = pPlayerManager->Get(playerId);
	if (pPlayer)
		SendInitialData(rpc, pPlayer, playerId);
	return true;
}

// What any other connection sends under a name that needs a joined player is dropped
// unanswered (the client's event call is logged: RefuseUnjoined above).
template <typename P> static void RefuseUnjoined(CNetworkRPC&, P&, RakNet::BitStream*, RakNet::Packet*) {}

namespace
{
// The one way into every handler: the RPC's payload is read first, then a payload whose
// sender must have joined (P::JOINED) goes to its handler only with the sender's player. A
// payload too short for its fields, or for a part the handler reads later (it then answers
// false), is reported by the RPC's own name, and nothing is acted on.
template <typename P, bool (*Handle)(CNetworkRPC&, P&, CNetworkPlayer*, RakNet::BitStream*, RakNet::Packet*)>
void Dispatch(CNetworkRPC& rpc, RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	P payload;
	if (!payload.Read(pBitStream))
	{
		rpc.ReportMalformed(P::NAME, pPacket);
		return;
	}
	CNetworkPlayer* pPlayer = SenderPlayer(rpc, pPacket);
	if (P::JOINED && !pPlayer)
	{
		RefuseUnjoined(rpc, payload, pBitStream, pPacket);
		return;
	}
	if (!Handle(rpc, payload, pPlayer, pBitStream, pPacket))
		rpc.ReportMalformed(P::NAME, pPacket);
}

// What RPC4 calls: the dispatch of the instance registered with it.
template <typename P, bool (*Handle)(CNetworkRPC&, P&, CNetworkPlayer*, RakNet::BitStream*, RakNet::Packet*)>
void Receive(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	if (s_pRegistered)
		Dispatch<P, Handle>(*s_pRegistered, pBitStream, pPacket);
}

struct SClientRPC
{
	const char* szName;
	void (*pfnReceive)(RakNet::BitStream*, RakNet::Packet*);
	CNetworkRPC::Handler_t pfnDispatch;
};

template <typename P, bool (*Handle)(CNetworkRPC&, P&, CNetworkPlayer*, RakNet::BitStream*, RakNet::Packet*)>
constexpr SClientRPC Entry()
{
	return SClientRPC{P::NAME, Receive<P, Handle>, Dispatch<P, Handle>};
}

// Every RPC clients send, with its handler. Registration order is fixed. A constant table.
const SClientRPC clientRPCs[] = {Entry<Payload::InitialDataRequest, HandleInitialData>(),
                                 Entry<Payload::PlayerChatRequest, HandlePlayerChat>(),
                                 Entry<Payload::PlayerSyncRequest, HandlePlayerSync>(),
                                 Entry<Payload::PlayerDeathRequest, HandlePlayerDeath>(),
                                 Entry<Payload::PlayerSpawnRequest, HandlePlayerSpawn>(),
                                 Entry<Payload::PlayerRespawnRequest, HandlePlayerRespawn>(),
                                 Entry<Payload::PlayerChangeNickRequest, HandlePlayerChangeNick>(),
                                 Entry<Payload::PlayerPingRequest, HandlePlayerPing>(),
                                 Entry<Payload::VehicleSyncRequest, HandleVehicleSync>(),
                                 Entry<Payload::PassengerSyncRequest, HandlePassengerSync>(),
                                 Entry<Payload::UnoccupiedSyncRequest, HandleUnoccupiedSync>(),
                                 Entry<Payload::EnterVehicleRequest, HandleEnterVehicle>(),
                                 Entry<Payload::ExitVehicleRequest, HandleExitVehicle>(),
                                 Entry<Payload::RespawnVehicleRequest, HandleRespawnVehicle>(),
                                 Entry<Payload::EnterVehicleDoneRequest, HandleEnterVehicleDone>(),
                                 Entry<Payload::ScriptEventCallRequest, HandleScriptEventCall>()};
} // namespace

void CNetworkRPC::Register(RakNet::RPC4* pRPC)
{
	if (m_bRegistered || !pRPC)
		return;
	for (const SClientRPC& entry : clientRPCs)
		pRPC->RegisterFunction(entry.szName, entry.pfnReceive);
	s_pRegistered = this;
	m_bRegistered = true;
}

CNetworkRPC::Handler_t CNetworkRPC::FindHandler(const char* szName)
{
	for (const SClientRPC& entry : clientRPCs)
		if (strcmp(entry.szName, szName) == 0)
			return entry.pfnDispatch;
	return nullptr;
}

void CNetworkRPC::Unregister(RakNet::RPC4* pRPC)
{
	if (!m_bRegistered || !pRPC)
		return;
	for (const SClientRPC& entry : clientRPCs)
		pRPC->UnregisterFunction(entry.szName);
	if (s_pRegistered == this)
		s_pRegistered = nullptr;
	m_bRegistered = false;
}
