/*
 * Implements the server side of one connected player. Module calls for colour, model, health,
 * weapons and kicks become payloads sent through CNetworkHelpers. The on-foot, driver and
 * passenger records the client sends are stored and relayed through the network module's CRelay,
 * which calls back into WriteLatestRecord to send held-back records or records to newly near
 * players. Seating is kept in step with CNetworkVehicle: the player holds its vehicle and seat,
 * the vehicle holds its occupant array and count, and each checks the other before freeing a seat.
 * Callers ask three gates (sync rate, broadcast rate, flood guard) before acting on a request. The
 * two rate gates log a player's first drop; the flood gate logs the first drop of each window.
 */
#include "CNetworkPlayer.h"

#include <algorithm>
#include <cstring>
#include "CLogFile.h"
#include "SharedUtility.h"
#include "Network/CNetworkHelpers.h"
#include "Network/Payloads.h"
#include "Perf/PerfCounters.h"
#include "CPlayerManager.h"
#include "CVehicleManager.h"
#include "CNetworkVehicle.h"
#include "CStreamer.h"
#include "World.h"
#include "SyncRecordCheck.h"

namespace
{
// 101 base colours (0xRRGGBBAA), repeated for every id: player n gets entry n % 101.
const unsigned int playerColors[101] = {
    0xE59338FF, 0xEEDC2DFF, 0xD8C762FF, 0x3FE65CFF, 0xFF8C13FF, 0xC715FFFF, 0x20B2AAFF, 0xDC143CFF, 0x6495EDFF,
    0xF0E68CFF, 0x778899FF, 0xFF1493FF, 0xF4A460FF, 0xEE82EEFF, 0xFFD720FF, 0x8B4513FF, 0x4949A0FF, 0x148B8BFF,
    0x14FF7FFF, 0x556B2FFF, 0x0FD9FAFF, 0x10DC29FF, 0x534081FF, 0x0495CDFF, 0xF4A460FF, 0xEE82EEFF, 0xFFD720FF,
    0x8B4513FF, 0x4949A0FF, 0x148B8BFF, 0x14FF7FFF, 0x556B2FFF, 0x0FD9FAFF, 0x10DC29FF, 0x534081FF, 0x0495CDFF,
    0xEF6CE8FF, 0xBD34DAFF, 0x247C1BFF, 0x0C8E5DFF, 0x635B03FF, 0xCB7ED3FF, 0x65ADEBFF, 0x5C1ACCFF, 0xF2F853FF,
    0x11F891FF, 0x7B39AAFF, 0x53EB10FF, 0x54137DFF, 0x275222FF, 0xF09F5BFF, 0x3D0A4FFF, 0x22F767FF, 0xD63034FF,
    0x9A6980FF, 0xDFB935FF, 0x3793FAFF, 0x90239DFF, 0xE9AB2FFF, 0xAF2FF3FF, 0x057F94FF, 0xB98519FF, 0x388EEAFF,
    0x028151FF, 0xA55043FF, 0x0DE018FF, 0x93AB1CFF, 0x95BAF0FF, 0x369976FF, 0x18F71FFF, 0x4B8987FF, 0x491B9EFF,
    0x829DC7FF, 0xBCE635FF, 0xCEA6DFFF, 0x20D4ADFF, 0x2D74FDFF, 0x3C1C0DFF, 0x12D6D4FF, 0x48C000FF, 0x2A51E2FF,
    0xE3AC12FF, 0xFC42A8FF, 0x2FC827FF, 0x1A30BFFF, 0xB740C2FF, 0x42ACF5FF, 0x2FD9DEFF, 0xFAFB71FF, 0x05D1CDFF,
    0xC471BDFF, 0x94436EFF, 0xC1F7ECFF, 0xCE79EEFF, 0xBD1EF2FF, 0x93B7E4FF, 0x9F945CFF, 0xDCDE3DFF, 0x10C9C5FF,
    0x70524DFF, 0x0BE472FF};

// Calls fn(id) for every connected player other than skipId, ascending.
template <typename F> void ForEachOtherPlayer(const SWorld& world, EntityId skipId, F fn)
{
	// Without a player manager no client can be reached, so the walk calls fn for nobody.
	CPlayerManager* pPlayerManager = world.pPlayers;
	if (!pPlayerManager)
		return;
	// Every slot up to MAX_PLAYERS is probed, so the cost is the same however few players are
	// connected.
	for (EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if (id != skipId && pPlayerManager->IsActive(id))
			fn(id);
	}
}

// Unordered comparison counts as a change, so a NaN health always differs.
bool HealthDiffers(float fNew, float fOld)
{
	// Example: 100 against 100 gives false. NaN against 100, and NaN against NaN, both give true,
	// so a client that keeps reporting NaN raises the health event on every record.
	return !(fNew == fOld);
}
} // namespace

// The id stays INVALID_ENTITY_ID and the colour 0xFFFFFFFF until SetId is called. The kick reason
// starts as DISCONNECT_KICKED, so a plain Kick before any other reports it.
CNetworkPlayer::CNetworkPlayer(SWorld& world)
    : m_world(world), m_playerId(INVALID_ENTITY_ID), m_uiColour(0xFFFFFFFF),
      // A player who has not spawned yet is not alive in the world, so the flag starts set
      // and "isPlayerSpawned" answers false until the client's first spawn.
      m_bIsDead(true), m_State(PLAYERSTATE_UNKNOWN), m_bAiming(false), m_bShooting(false), m_pVehicle(nullptr),
      m_iSeat(INVALID_ENTITY_ID), m_bKicked(false), m_uiKickReason(DISCONNECT_KICKED), m_ulKickTime(0),
      m_lastRelay(RELAY_NONE), m_lastRelayVehicleId(INVALID_ENTITY_ID), m_bSyncDropLogged(false),
      m_broadcastLimit(CLIENT_BROADCASTS_PER_SECOND, CLIENT_BROADCASTS_BURST), m_bBroadcastDropLogged(false),
      m_uiImpossibleSyncRecords(0), m_uiConnectTime(SharedUtility::GetTime())
{
	// These seed values let GetHealth, GetWeapon and the change events in StoreOnFootSync compare
	// against something before the client's first on-foot record arrives.
	m_onFootSync.m_fHealth = 720.0f;
	m_onFootSync.m_dwSelectedWeapon = 1;
}

CNetworkPlayer::~CNetworkPlayer()
{
	// The manager releases vehicles before deleting; this is the last line of defence.
	HandlePlayerQuit();
	// The streamer and relay entries are keyed by the id, so without an id there is nothing to
	// remove.
	if (m_playerId == INVALID_ENTITY_ID)
		return;
	m_world.streamer.Remove(m_playerId);
	if (CNetworkModule* pNetworkModule = m_world.pNetwork)
		pNetworkModule->GetRelay().ForgetPlayer(m_playerId);
}

void CNetworkPlayer::SetId(EntityId playerId)
{
	m_playerId = playerId;
	// Example: id 205 takes entry 205 % 101 = 3, the same colour as ids 3 and 104.
	m_uiColour = playerColors[playerId % 101];
}

bool CNetworkPlayer::AdmitSyncRecord()
{
	if (m_syncLimit.Admit())
		return true;
	// Nothing in this class clears the flag, so a player's sync drops give one log line for the
	// whole connection, however many follow.
	if (!m_bSyncDropLogged)
	{
		m_bSyncDropLogged = true;
		CLogFile::Printf("[network] Sync records of %s beyond %u a second are dropped.", m_strNick.Get(),
		                 m_syncLimit.GetPerSecond());
	}
	return false;
}

bool CNetworkPlayer::AdmitBroadcastRequest()
{
	if (m_broadcastLimit.Admit())
		return true;
	if (!m_bBroadcastDropLogged)
	{
		m_bBroadcastDropLogged = true;
		CLogFile::Printf("[network] Chat lines, spawns, deaths and vehicle requests of %s beyond %u a second are "
		                 "dropped.",
		                 m_strNick.Get(), (unsigned int)CLIENT_BROADCASTS_PER_SECOND);
	}
	return false;
}

bool CNetworkPlayer::AdmitFloodItem(eFloodKind kind)
{
	CFloodGuard::eVerdict verdict = m_floodGuard.Admit(kind, SharedUtility::GetTime());
	if (verdict == CFloodGuard::FLOOD_ADMIT)
		return true;
	// Every refusal is counted by kind, whether or not it is logged. Any kind other than Chat or
	// Command counts as an event flood.
	CountPerf(kind == eFloodKind::Chat      ? ePerfCounter::RefusedChatFlood
	          : kind == eFloodKind::Command ? ePerfCounter::RefusedCommandFlood
	                                        : ePerfCounter::RefusedEventFlood);
	// Only the first drop of a window goes on to log a line and raise the event. Later drops in
	// the same window return here silently.
	if (verdict != CFloodGuard::FLOOD_DROP_FIRST)
		return false;

	unsigned int uiLimit = m_floodGuard.GetLimit(kind);
	unsigned int uiCount = m_floodGuard.GetCount(kind);
	// Example: a 10000 ms window prints as 10 s in both places of the line.
	double dWindowSeconds = CFloodGuard::GetWindowMs() / 1000.0;
	CLogFile::Printf("[network] Flood from %s (player %u): more than %u %s within %g s; the rest are dropped until "
	                 "the %g s have passed.",
	                 m_strNick.Get(), (unsigned int)m_playerId, uiLimit, CFloodGuard::GetKindWords(kind),
	                 dWindowSeconds, dWindowSeconds);
	// Last: a handler may kick or ban the player, or a module remove it.
	m_world.RaiseEvent("onPlayerFlood", (unsigned int)m_playerId, CFloodGuard::GetKindName(kind), uiCount);
	return false;
}

void CNetworkPlayer::CountImpossibleSync(const char* szRecord)
{
	CountPerf(ePerfCounter::ImpossibleSyncRecords);
	// Post-increment means the test sees the count from before this record. Only the first record
	// (count 0) reaches the log line, while every record is counted.
	if (m_uiImpossibleSyncRecords++ > 0)
		return;
	CLogFile::Printf("[network] Dropped an impossible %s sync record of %s (player %u): a position that is not finite "
	                 "or beyond %g units, or a health that is not finite. Further ones of this player are dropped "
	                 "without a line.",
	                 szRecord, m_strNick.Get(), (unsigned int)m_playerId, (double)SyncRecordCheck::WORLD_EXTENT);
}

CClientLog& CNetworkPlayer::Log()
{
	// Id and address stay the player's for its whole life; the nickname may change.
	if (m_log.GetSubject().empty())
		m_log.SetSubject(String("player %u (%s)", (unsigned int)m_playerId, m_strIP.Get()).GetStdString());
	return m_log;
}

unsigned short CNetworkPlayer::GetPing()
{
	CNetworkModule* pNetworkModule = m_world.pNetwork;
	// Without a network module the ping is reported as 0. Otherwise the module's value is cast to
	// unsigned short.
	if (!pNetworkModule)
		return 0;
	return (unsigned short)pNetworkModule->GetPlayerPing(m_playerId);
}

CMultiplayerVehicle* CNetworkPlayer::GetVehicle()
{
	return m_pVehicle;
}

void CNetworkPlayer::SetColour(unsigned int uiColour)
{
	if (uiColour == m_uiColour)
		return;
	// Colour is stored at once, unlike model and health, which only follow the client's next
	// record.
	m_uiColour = uiColour;
	Payload::SetPlayerColour payload;
	payload.playerId = m_playerId;
	payload.uiColour = uiColour;
	CNetworkHelpers::Send(m_world, payload, INVALID_ENTITY_ID, true);
}

void CNetworkPlayer::SetModel(unsigned int uiModel)
{
	// The comparison is with the last on-foot record. A second request for a model made before the
	// client's next record is therefore sent again.
	if (uiModel == GetModel())
		return;
	Payload::SetPlayerModel payload;
	payload.uiModel = uiModel;
	// Only this player's own client is asked.
	CNetworkHelpers::Send(m_world, payload, m_playerId, false);
}

void CNetworkPlayer::SetHealth(float fHealth)
{
	// The float comparison is exact: a NaN argument never equals the stored health, so it is
	// always sent.
	if (fHealth == GetHealth())
		return;
	Payload::SetPlayerHealth payload;
	payload.fHealth = fHealth;
	CNetworkHelpers::Send(m_world, payload, m_playerId, false);
}

void CNetworkPlayer::GiveWeapon(int iWeapon, int iAmmo)
{
	// Only this player's client is told, and no local state changes. GetWeapon changes only when a
	// later on-foot record selects another weapon.
	Payload::GivePlayerWeapon payload;
	payload.iWeapon = (int32_t)iWeapon;
	payload.iAmmo = (int32_t)iAmmo;
	CNetworkHelpers::Send(m_world, payload, m_playerId, false);
}

void CNetworkPlayer::RemoveWeapon(int iWeapon, int iAmmo)
{
	Payload::RemovePlayerWeapon payload;
	payload.iWeapon = (int32_t)iWeapon;
	payload.iAmmo = (int32_t)iAmmo;
	CNetworkHelpers::Send(m_world, payload, m_playerId, false);
}

void CNetworkPlayer::Kick()
{
	// A repeated plain kick keeps the reason that an earlier Kick(reason) set, such as a ban,
	// instead of overwriting it with DISCONNECT_KICKED.
	Kick(m_bKicked ? m_uiKickReason : (unsigned int)DISCONNECT_KICKED);
}

void CNetworkPlayer::Kick(unsigned int uiReason)
{
	m_uiKickReason = uiReason;
	if (m_bKicked)
		return;

	// The client is asked to leave, but nothing makes it: the grace only gives the
	// message time to arrive before the player manager closes the connection.
	m_bKicked = true;
	// IsKickGraceOver measures the grace from this time.
	m_ulKickTime = SharedUtility::GetTime();
	// Sent without any stream, not with an empty one.
	CNetworkHelpers::SendWritten<Payload::KickPlayer>(m_world, nullptr, m_playerId, false);
}

bool CNetworkPlayer::IsKickGraceOver(unsigned long ulNow, unsigned long ulGraceMs) const
{
	// Signed: a kick made after ulNow was taken (by a handler running in the same
	// pulse) has not used any of its grace yet.
	int32_t iElapsed = (int32_t)(uint32_t)(ulNow - m_ulKickTime);
	// Example: kick at 4294967000, now at 200 after the clock wrapped: 200 - 4294967000 mod 2^32 =
	// 496 ms elapsed. A kick stamped 5 ms after ulNow gives -5, which is under any grace.
	return m_bKicked && iElapsed >= (int32_t)ulGraceMs;
}

void CNetworkPlayer::ChangeNick(const char* szNick)
{
	// The event is raised before SetNick, so handlers still get the old name from GetNick as well
	// as from the last argument.
	m_world.RaiseEvent("onPlayerChangeNick", m_playerId, szNick, m_strNick.Get());
	SetNick(szNick);
	// The player manager publishes its snapshot after the store, so the new nickname is in place
	// when it does.
	if (m_world.pPlayers)
		m_world.pPlayers->PublishSnapshot();
}

void CNetworkPlayer::GetPosition(CVector3* pvecPosition)
{
	// m_pVehicle decides the source. A seated player, driver or passenger, reports the vehicle's
	// stored position, not its own on-foot one.
	if (m_pVehicle)
		m_pVehicle->GetPosition(pvecPosition);
	else
		*pvecPosition = m_onFootSync.m_vecPosition;
}

void CNetworkPlayer::GetRotation(CVector3* pvecRotation)
{
	if (m_pVehicle)
		m_pVehicle->GetRotation(pvecRotation);
	else
		*pvecRotation = m_onFootSync.m_vecRotation;
}

void CNetworkPlayer::SetPosition(CVector3 vecPosition)
{
	// This only asks the client. The stored position changes when the client's next record
	// arrives.
	Payload::SetPlayerPosition payload;
	payload.vec = vecPosition;
	CNetworkHelpers::Send(m_world, payload, m_playerId, false);
}

void CNetworkPlayer::SetRotation(CVector3 vecRotation)
{
	Payload::SetPlayerRotation payload;
	payload.vec = vecRotation;
	CNetworkHelpers::Send(m_world, payload, m_playerId, false);
}

void CNetworkPlayer::AddForPlayer(EntityId playerId)
{
	Payload::NewPlayer payload;
	payload.playerId = m_playerId;
	payload.strNick = m_strNick;
	payload.uiColour = m_uiColour;
	// The model comes from the last on-foot record, so a model requested by SetModel shows here
	// only once the client has confirmed it.
	payload.uiModel = GetModel();
	CNetworkHelpers::Send(m_world, payload, playerId, false);
}

void CNetworkPlayer::AddForWorld()
{
	// The player itself is skipped, so its own client never gets a NewPlayer for it.
	ForEachOtherPlayer(m_world, m_playerId, [this](EntityId id) { AddForPlayer(id); });
}

void CNetworkPlayer::RemoveForPlayer(EntityId playerId)
{
	Payload::RemovePlayer payload;
	payload.id = m_playerId;
	CNetworkHelpers::Send(m_world, payload, playerId, false);
}

void CNetworkPlayer::RemoveForWorld()
{
	ForEachOtherPlayer(m_world, m_playerId, [this](EntityId id) { RemoveForPlayer(id); });
}

void CNetworkPlayer::KillForPlayer(EntityId playerId)
{
	Payload::PlayerDeath payload;
	payload.id = m_playerId;
	CNetworkHelpers::Send(m_world, payload, playerId, false);
}

void CNetworkPlayer::KillForWorld()
{
	// The player is marked dead before the sends, so IsDead is already true. The player's own
	// client is not sent the death.
	m_bIsDead = true;
	ForEachOtherPlayer(m_world, m_playerId, [this](EntityId id) { KillForPlayer(id); });
}

void CNetworkPlayer::SpawnForPlayer(EntityId playerId)
{
	Payload::PlayerSpawn payload;
	payload.id = m_playerId;
	CNetworkHelpers::Send(m_world, payload, playerId, false);
}

void CNetworkPlayer::SpawnForWorld()
{
	m_bIsDead = false;
	// A spawn takes the player out of any vehicle it is recorded in before the other clients are
	// told.
	if (m_pVehicle)
	{
		// Only seats 0 to 3 are ever recorded, but never index the seats with anything else.
		// The seat is freed, and counted down, only when this player holds it: a player
		// whose entry was refused records a seat that somebody else sits in, and must
		// neither unseat that player nor lower the count below the seats still taken
		// (the count leads the occupant list of "RPC_SpawnVehicle").
		if (m_iSeat < MAX_VEHICLE_SEATS && m_pVehicle->GetOccupant((int)m_iSeat) == this)
		{
			m_pVehicle->SetOccupant((int)m_iSeat, nullptr);
			m_pVehicle->DecreaseOccupants();
		}
		// The player's own vehicle and seat are cleared in every case, whether or not it held the
		// seat.
		m_pVehicle = nullptr;
		m_iSeat = INVALID_ENTITY_ID;
	}
	ForEachOtherPlayer(m_world, m_playerId, [this](EntityId id) { SpawnForPlayer(id); });
}

void CNetworkPlayer::StoreOnFootSync(OnFootSync* pSync)
{
	// Both events are raised before the copy, so handlers still read the old values through
	// GetWeapon and GetHealth while receiving the new and old values as arguments.
	if (pSync->m_dwSelectedWeapon != m_onFootSync.m_dwSelectedWeapon)
	{
		m_world.RaiseEvent("onPlayerChangeWeapon", m_playerId, (int)pSync->m_dwSelectedWeapon,
		                   (int)m_onFootSync.m_dwSelectedWeapon);
	}

	if (HealthDiffers(pSync->m_fHealth, m_onFootSync.m_fHealth))
	{
		m_world.RaiseEvent("onPlayerChangeHealth", m_playerId, pSync->m_fHealth, m_onFootSync.m_fHealth);
	}

	// The whole record is copied, model included, so GetModel, GetHealth and GetWeapon follow the
	// client from this point.
	memcpy(&m_onFootSync, pSync, sizeof(OnFootSync));
	SendOnFootSync();
	// The sender is pinged after its record has been relayed.
	Ping();
}

void CNetworkPlayer::StoreInVehicleSync(InVehicleSync* pSync, EntityId requestVehicleId)
{
	memcpy(&m_inVehicleSync, pSync, sizeof(InVehicleSync));
	// requestVehicleId matters only when no vehicle is recorded; SendInVehicleSync chooses between
	// them.
	SendInVehicleSync(requestVehicleId);
	Ping();
}

void CNetworkPlayer::StorePassengerSync(InPassengerSync* pSync)
{
	if (HealthDiffers(pSync->m_fHealth, m_onFootSync.m_fHealth))
	{
		m_world.RaiseEvent("onPlayerChangeHealth", m_playerId, pSync->m_fHealth, m_onFootSync.m_fHealth);
		// Only health is carried into the on-foot record, so GetHealth follows a passenger while
		// the rest of the on-foot record keeps its last values.
		m_onFootSync.m_fHealth = pSync->m_fHealth;
	}

	memcpy(&m_passengerSync, pSync, sizeof(InPassengerSync));
	SendPassengerSync();

	// A player recorded in seat 0 is not pinged from a passenger record. Its driver records ping
	// it through StoreInVehicleSync.
	if (!(m_pVehicle && m_iSeat == 0))
		Ping();
}

void CNetworkPlayer::WriteOnFootRelay(RakNet::BitStream* pBitStream)
{
	Payload::PlayerSync payload;
	payload.playerId = m_playerId;
	// The ping is read when the payload is written. A record held back and written later through
	// WriteLatestRecord carries the ping of that moment, not of its arrival.
	payload.usPing = GetPing();
	memcpy(&payload.sync, &m_onFootSync, sizeof(OnFootSync));
	payload.Write(pBitStream);
}

void CNetworkPlayer::WriteInVehicleRelay(RakNet::BitStream* pBitStream, EntityId vehicleId)
{
	Payload::VehicleSync payload;
	payload.playerId = m_playerId;
	payload.vehicleId = vehicleId;
	payload.usPing = GetPing();
	memcpy(&payload.sync, &m_inVehicleSync, sizeof(InVehicleSync));
	payload.Write(pBitStream);
}

void CNetworkPlayer::WritePassengerRelay(RakNet::BitStream* pBitStream)
{
	Payload::PassengerSync payload;
	payload.playerId = m_playerId;
	payload.usPing = GetPing();
	memcpy(&payload.sync, &m_passengerSync, sizeof(InPassengerSync));
	payload.Write(pBitStream);
}

void CNetworkPlayer::SendOnFootSync()
{
	RakNet::BitStream bitStream;
	WriteOnFootRelay(&bitStream);
	Relay(Payload::PlayerSync::NAME, RELAY_ONFOOT, &bitStream, m_onFootSync.m_vecPosition);
}

void CNetworkPlayer::SendInVehicleSync(EntityId vehicleId)
{
	// A recorded vehicle overrides any id passed in. The argument only counts for a driver the
	// server has not seated.
	if (m_pVehicle)
		vehicleId = m_pVehicle->GetId();
	// With neither a recorded vehicle nor a named one there is nothing to relay, and m_lastRelay
	// keeps its previous kind.
	if (vehicleId == INVALID_ENTITY_ID)
		return;

	RakNet::BitStream bitStream;
	WriteInVehicleRelay(&bitStream, vehicleId);
	// Kept so that WriteLatestRecord can later check that this vehicle still exists.
	m_lastRelayVehicleId = vehicleId;
	// The passengers ride along: they are near whoever the driver is near, also before
	// their own next record.
	CStreamer& streamer = m_world.streamer;
	// The loop runs only with a recorded vehicle and the streamer enabled. Seat 0 is skipped
	// because the driver's own position goes with the Relay call below.
	for (int iSeat = 1; m_pVehicle && streamer.IsEnabled() && iSeat < MAX_VEHICLE_SEATS; iSeat++)
	{
		CNetworkPlayer* pPassenger = m_pVehicle->GetOccupant(iSeat);
		// The occupant must also name this vehicle as its own, so a stale slot never moves a
		// player who is somewhere else.
		if (pPassenger && pPassenger != this && pPassenger->GetNetworkVehicle() == m_pVehicle)
			streamer.SetPosition(pPassenger->GetId(), m_inVehicleSync.m_vecPosition);
	}
	// The driver's record is the vehicle's state, so it holds the vehicle's new position.
	Relay(Payload::VehicleSync::NAME, RELAY_DRIVER, &bitStream, m_inVehicleSync.m_vecPosition);
}

void CNetworkPlayer::SendPassengerSync()
{
	RakNet::BitStream bitStream;
	WritePassengerRelay(&bitStream);
	CVector3 vecPosition;
	// GetPosition gives the recorded vehicle's stored position, so a seated passenger is placed
	// where the driver last put the vehicle. Without a recorded vehicle the on-foot position is
	// used.
	GetPosition(&vecPosition);
	Relay(Payload::PassengerSync::NAME, RELAY_PASSENGER, &bitStream, vecPosition);
}

bool CNetworkPlayer::WriteLatestRecord(RakNet::BitStream* pBitStream, const char** pszRPC)
{
	// RELAY_NONE means nothing has been relayed yet; it falls to default and writes nothing.
	switch (m_lastRelay)
	{
		case RELAY_ONFOOT:
			WriteOnFootRelay(pBitStream);
			*pszRPC = Payload::PlayerSync::NAME;
			return true;
		case RELAY_DRIVER:
		{
			// The vehicle may have been destroyed since; clients are never told of one that is gone.
			CVehicleManager* pVehicleManager = m_world.pVehicles;
			if (!pVehicleManager || !pVehicleManager->Get(m_lastRelayVehicleId))
				return false;
			WriteInVehicleRelay(pBitStream, m_lastRelayVehicleId);
			*pszRPC = Payload::VehicleSync::NAME;
			return true;
		}
		case RELAY_PASSENGER:
			WritePassengerRelay(pBitStream);
			*pszRPC = Payload::PassengerSync::NAME;
			return true;
		default:
			return false;
	}
}

void CNetworkPlayer::SendLatestSyncTo(EntityId playerId)
{
	RakNet::BitStream bitStream;
	const char* szRPC = nullptr;
	// On false nothing is sent, and the empty stream is discarded.
	if (WriteLatestRecord(&bitStream, &szRPC))
		CNetworkHelpers::Send(m_world, szRPC, &bitStream, SendRules::SYNC, playerId, false);
}

void CNetworkPlayer::Relay(const char* szRPC, eRelayKind kind, RakNet::BitStream* pBitStream,
                           const CVector3& vecPosition)
{
	// The kind is recorded before the network check, so WriteLatestRecord answers with it even
	// when no module sent anything.
	m_lastRelay = kind;
	CNetworkModule* pNetworkModule = m_world.pNetwork;
	if (!pNetworkModule)
		return;
	// The list is held by reference into the relay and read right away in the loop below.
	const std::vector<EntityId>& entered =
	    pNetworkModule->GetRelay().RelayPlayerRecord(m_playerId, vecPosition, szRPC, pBitStream);

	// This player's record has just reached the newly near ones; they answer with theirs.
	CPlayerManager* pPlayerManager = m_world.pPlayers;
	// Each newly near player answers with its own latest record, so both sides see each other
	// without waiting for the next record. Ids the player manager no longer has are skipped.
	for (EntityId id : entered)
	{
		CNetworkPlayer* pOther = pPlayerManager ? pPlayerManager->Get(id) : nullptr;
		if (pOther)
			pOther->SendLatestSyncTo(m_playerId);
	}
}

void CNetworkPlayer::Pulse()
{
	CNetworkModule* pNetworkModule = m_world.pNetwork;
	if (pNetworkModule)
		pNetworkModule->GetRelay().PulsePlayer(m_playerId, *this);
}

void CNetworkPlayer::Ping()
{
	Payload::PlayerPing payload;
	// The player's own ping goes back to its own client; it is 0 without a network module.
	payload.usPing = GetPing();
	CNetworkHelpers::Send(m_world, payload, m_playerId, false);
}

void CNetworkPlayer::HandleVehicleEnter(EntityId vehicleId, EntityId seat)
{
	CVehicleManager* pVehicleManager = m_world.pVehicles;
	CNetworkVehicle* pVehicle = pVehicleManager ? pVehicleManager->Get(vehicleId) : nullptr;
	if (!pVehicle || seat >= MAX_VEHICLE_SEATS)
		return;

	// Handlers of the entry event see the player in the vehicle; a refused entry (a taken
	// seat) leaves the player where it was and tells nobody.
	CNetworkVehicle* pPreviousVehicle = m_pVehicle;
	EntityId previousSeat = m_iSeat;
	m_pVehicle = pVehicle;
	m_iSeat = seat;
	if (!pVehicle->HandlePlayerEnter(this, (int)seat))
	{
		// The old vehicle and seat are put back only if nothing moved the player meanwhile. A
		// handler that seated it elsewhere keeps its change.
		if (m_pVehicle == pVehicle && m_iSeat == seat)
		{
			m_pVehicle = pPreviousVehicle;
			m_iSeat = previousSeat;
		}
		return;
	}
	// The log line and the payload go out only after the vehicle has accepted the seat.
	Log().Printf("Seat: %d", (int)seat);

	Payload::EnterVehicle payload;
	payload.playerId = m_playerId;
	payload.vehicleId = vehicleId;
	payload.seat = seat;
	CNetworkHelpers::Send(m_world, payload, m_playerId, true);
}

void CNetworkPlayer::HandleVehicleExit(EntityId vehicleId, EntityId seat, bool bQuickly)
{
	CVehicleManager* pVehicleManager = m_world.pVehicles;
	CNetworkVehicle* pVehicle = pVehicleManager ? pVehicleManager->Get(vehicleId) : nullptr;
	if (!pVehicle || seat >= MAX_VEHICLE_SEATS)
		return;

	// The player's record is cleared before the vehicle is told. The exit payload below is sent
	// whatever the vehicle then does with its seat.
	m_pVehicle = nullptr;
	m_iSeat = INVALID_ENTITY_ID;
	pVehicle->HandlePlayerExit(this, (int)seat);

	Payload::ExitVehicle payload;
	payload.playerId = m_playerId;
	payload.bQuickly = bQuickly;
	CNetworkHelpers::Send(m_world, payload, m_playerId, true);
}

void CNetworkPlayer::HandleVehicleEnterDone()
{
	// Only a player the server has seated gets the done message sent.
	if (!m_pVehicle)
		return;
	Payload::EnterVehicleDone payload;
	payload.id = m_playerId;
	CNetworkHelpers::Send(m_world, payload, m_playerId, true);
}

void CNetworkPlayer::AddSyncingVehicle(CNetworkVehicle* pVehicle)
{
	// A linear search keeps each vehicle in the list at most once.
	if (std::find(m_syncingVehicles.begin(), m_syncingVehicles.end(), pVehicle) == m_syncingVehicles.end())
		m_syncingVehicles.push_back(pVehicle);
}

void CNetworkPlayer::RemoveSyncingVehicle(CNetworkVehicle* pVehicle)
{
	// std::list::remove drops every entry equal to the pointer, and does nothing when none
	// matches.
	m_syncingVehicles.remove(pVehicle);
}

void CNetworkPlayer::HandlePlayerQuit()
{
	// SetLastSyncer(nullptr) calls back into RemoveSyncingVehicle, so work on a copy.
	std::list<CNetworkVehicle*> vehicles;
	// After the swap the member list is empty. The RemoveSyncingVehicle call made from
	// SetLastSyncer finds nothing there, and the list being walked is not changed under the loop.
	vehicles.swap(m_syncingVehicles);
	for (CNetworkVehicle* pVehicle : vehicles)
	{
		// A vehicle that has since taken another syncer is left alone.
		if (pVehicle->GetLastSyncer() == this)
			pVehicle->SetLastSyncer(nullptr);
	}
	m_syncingVehicles.clear();
}
