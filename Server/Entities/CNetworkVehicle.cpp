/*
 * Implements the server side of one vehicle. Most setters send a payload to every connected client
 * and, where the value belongs to the vehicle's state, also store it in the kept InVehicleSync
 * record that AddForPlayer sends whole to a joining client. Seating is shared with CNetworkPlayer:
 * the occupant array and count live here, the vehicle and seat on the player, and SetLastSyncer
 * mirrors the last syncer in that player's syncing list. Enter and exit raise script events first,
 * then check by id and serial that the vehicle survived the handlers before any seat changes.
 * Unoccupied records are stored and relayed through CRelay, which calls WriteLatestRecord back.
 */
#include "CNetworkVehicle.h"

#include <cstdlib>
#include <cstring>
#include "CLogFile.h"
#include "SharedUtility.h"
#include "Network/CNetworkHelpers.h"
#include "Network/Payloads.h"
#include "CNetworkPlayer.h"
#include "CPlayerManager.h"
#include "CVehicleManager.h"
#include "CStreamer.h"
#include "World.h"

namespace
{
// The table a new vehicle's primary and secondary colours are picked from at random in the
// constructor.
const CColor predefinedColours[20] = {
    CColor(154, 154, 154, 255), CColor(143, 137, 124, 255), CColor(112, 104, 89, 255), CColor(79, 72, 65, 255),
    CColor(120, 111, 68, 255),  CColor(157, 143, 110, 255), CColor(145, 114, 33, 255), CColor(121, 113, 31, 255),
    CColor(98, 26, 21, 255),    CColor(66, 0, 0, 255),      CColor(97, 46, 10, 255),   CColor(29, 4, 0, 255),
    CColor(70, 128, 95, 255),   CColor(27, 76, 65, 255),    CColor(57, 84, 37, 255),   CColor(15, 32, 24, 255),
    CColor(80, 80, 80, 255),    CColor(83, 104, 80, 255),   CColor(73, 75, 33, 255),   CColor(1, 17, 13, 255)};

// Unlike the player-side walk, no id is skipped: every connected player is reached.
template <typename F> void ForEachPlayer(const SWorld& world, F fn)
{
	CPlayerManager* pPlayerManager = world.pPlayers;
	if (!pPlayerManager)
		return;
	for (EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if (pPlayerManager->IsActive(id))
			fn(id);
	}
}

template <typename P> void SendToAll(const SWorld& world, const P& payload)
{
	CNetworkHelpers::Send(world, payload, INVALID_ENTITY_ID, true);
}
} // namespace

CNetworkVehicle::CNetworkVehicle(SWorld& world, unsigned int uiSerial)
    : m_world(world), m_vehicleId(INVALID_ENTITY_ID), m_iModel(-1), m_ulLastSyncerCheckTime(0), m_pLastSyncer(nullptr),
      m_uiTotalOccupants(0), m_ulLastDriveTime(0), m_uiSerial(uiSerial)
{
	// rand() is seeded with the current time before the two colour picks below.
	srand(SharedUtility::GetTime());

	for (int i = 0; i < MAX_VEHICLE_SEATS; i++)
		m_pOccupants[i] = nullptr;

	// These defaults make up the record a client gets in NewVehicle before any driver has synced
	// this vehicle.
	m_lastSyncData.m_fDirtLevel = 0.0f;
	m_lastSyncData.m_iTuningTable = 0;
	m_lastSyncData.m_bHornState = 0;
	m_lastSyncData.m_bSirenState = 0;
	m_lastSyncData.m_bEngineState = 0;
	m_lastSyncData.m_fFuel = 100.0f;
	m_lastSyncData.m_fSpeed = 0.0f;
	m_lastSyncData.m_fTurnSpeed = 0.0f;
	m_lastSyncData.m_fEngineDamage = 0.0f;
	m_lastSyncData.m_bPower = 0;
	m_lastSyncData.m_bBrake = 0;
	memset(m_lastSyncData.m_bWheelModels, 255, sizeof(m_lastSyncData.m_bWheelModels));
	// Exactly six bytes are copied, with no terminator; every other access in this file treats the
	// field as six bytes.
	memcpy(m_lastSyncData.m_szPlateText, "QRVT01", 6);
	m_lastSyncData.m_pad1[0] = 0;
	m_lastSyncData.m_primaryColour = predefinedColours[rand() % 20];
	m_lastSyncData.m_secondaryColour = predefinedColours[rand() % 20];
	memset(m_szPlateTextBuffer, 0, sizeof(m_szPlateTextBuffer));
}

CNetworkVehicle::~CNetworkVehicle()
{
	// Seated players are unhooked first, so none keeps a pointer to this vehicle. The streamer and
	// relay entries keyed by the id are dropped after that.
	ReleaseAllPlayers();
	// A vehicle created later in this slot starts with its far relay due and owes nothing.
	m_world.streamer.ResetFarRelay(CStreamer::VehicleKey(m_vehicleId));
	if (CNetworkModule* pNetworkModule = m_world.pNetwork)
		pNetworkModule->GetRelay().ForgetVehicle(m_vehicleId);
}

void CNetworkVehicle::SetPlateText(const char* szText)
{
	// A null text is sent and stored as an empty plate.
	if (!szText)
		szText = "";

	Payload::SetVehiclePlateText payload;
	payload.vehicleId = m_vehicleId;
	// Clients get the whole text; only the stored copy is cut to six bytes. Example: "ABCDEFGH" is
	// sent whole and stored as ABCDEF.
	payload.strText = szText;
	SendToAll(m_world, payload);

	// The field holds six bytes; a longer text keeps its first six, a shorter one is
	// zero-filled so no earlier plate shows through.
	size_t sLength = strlen(szText);
	memset(m_lastSyncData.m_szPlateText, 0, sizeof(m_lastSyncData.m_szPlateText));
	memcpy(m_lastSyncData.m_szPlateText, szText, sLength < 6 ? sLength : 6);
}

const char* CNetworkVehicle::GetPlateText()
{
	// The six plate bytes are copied into a zero-filled member buffer. The returned pointer is
	// rewritten by the next call on this vehicle.
	memset(m_szPlateTextBuffer, 0, sizeof(m_szPlateTextBuffer));
	memcpy(m_szPlateTextBuffer, m_lastSyncData.m_szPlateText, 6);
	return m_szPlateTextBuffer;
}

void CNetworkVehicle::Repair()
{
	Payload::RepairVehicle payload;
	payload.id = m_vehicleId;
	// This only tells clients; no stored field changes.
	SendToAll(m_world, payload);
}

void CNetworkVehicle::Explode()
{
	Payload::ExplodeVehicle payload;
	payload.id = m_vehicleId;
	SendToAll(m_world, payload);
}

void CNetworkVehicle::SetDirtLevel(float fDirtLevel)
{
	Payload::SetVehicleDirtLevel payload;
	payload.vehicleId = m_vehicleId;
	payload.fDirtLevel = fDirtLevel;
	SendToAll(m_world, payload);
	// The value is sent first and then stored, so clients that join later get it through
	// NewVehicle.
	m_lastSyncData.m_fDirtLevel = fDirtLevel;
}

void CNetworkVehicle::SetEngineState(bool bState)
{
	Payload::SetVehicleEngineState payload;
	payload.vehicleId = m_vehicleId;
	payload.bState = bState;
	SendToAll(m_world, payload);
	// The record keeps the state as 1 or 0.
	m_lastSyncData.m_bEngineState = bState ? 1 : 0;
}

void CNetworkVehicle::SetSirenState(bool bState)
{
	Payload::SetVehicleSirenState payload;
	payload.vehicleId = m_vehicleId;
	payload.bState = bState;
	SendToAll(m_world, payload);
	m_lastSyncData.m_bSirenState = bState ? 1 : 0;
}

void CNetworkVehicle::SetHornState(bool bState)
{
	Payload::SetVehicleHornState payload;
	payload.vehicleId = m_vehicleId;
	payload.bState = bState;
	SendToAll(m_world, payload);
	m_lastSyncData.m_bHornState = bState ? 1 : 0;
}

void CNetworkVehicle::SetTuningTable(int iTable)
{
	Payload::SetVehicleTuningTable payload;
	payload.vehicleId = m_vehicleId;
	payload.iTable = (int32_t)iTable;
	SendToAll(m_world, payload);
	m_lastSyncData.m_iTuningTable = iTable;
}

void CNetworkVehicle::SetSpawnPosition(CVector3 vecPosition)
{
	m_vecSpawnPosition = vecPosition;
	// The vehicle is also placed there without a broadcast, so it is announced at its spawn point
	// until a record moves it.
	SetPosition(vecPosition, false);
}

void CNetworkVehicle::SetSpawnRotation(CVector3 vecRotation)
{
	m_vecSpawnRotation = vecRotation;
	SetRotation(vecRotation, false);
}

void CNetworkVehicle::SetPosition(CVector3 vecPosition, bool bBroadcast)
{
	// With bBroadcast false only the stored record moves; a client learns the position from its
	// next NewVehicle or sync.
	if (bBroadcast)
	{
		Payload::SetVehiclePosition payload;
		payload.vehicleId = m_vehicleId;
		payload.vec = vecPosition;
		SendToAll(m_world, payload);
	}
	m_lastSyncData.m_vecPosition = vecPosition;
}

void CNetworkVehicle::SetRotation(CVector3 vecRotation, bool bBroadcast)
{
	if (bBroadcast)
	{
		Payload::SetVehicleDirection payload;
		payload.vehicleId = m_vehicleId;
		payload.vec = vecRotation;
		SendToAll(m_world, payload);
	}
	m_lastSyncData.m_vecRotation = vecRotation;
}

void CNetworkVehicle::SetColour(CColor primary, CColor secondary)
{
	Payload::SetVehicleColour payload;
	payload.vehicleId = m_vehicleId;
	// Only R, G and B are sent. The stored colours below keep the alpha as well.
	payload.iPrimary[0] = (int32_t)primary.R;
	payload.iPrimary[1] = (int32_t)primary.G;
	payload.iPrimary[2] = (int32_t)primary.B;
	payload.iSecondary[0] = (int32_t)secondary.R;
	payload.iSecondary[1] = (int32_t)secondary.G;
	payload.iSecondary[2] = (int32_t)secondary.B;
	SendToAll(m_world, payload);
	m_lastSyncData.m_primaryColour = primary;
	m_lastSyncData.m_secondaryColour = secondary;
}

void CNetworkVehicle::GetColour(CColor* pPrimary, CColor* pSecondary) const
{
	// Either pointer may be null to skip that colour.
	if (pPrimary)
		*pPrimary = m_lastSyncData.m_primaryColour;
	if (pSecondary)
		*pSecondary = m_lastSyncData.m_secondaryColour;
}

void CNetworkVehicle::SetPartOpen(int iPart, bool bOpen)
{
	Payload::SetVehiclePartOpen payload;
	payload.vehicleId = m_vehicleId;
	payload.iPart = (int32_t)iPart;
	payload.bOpen = bOpen;
	// The value is only sent; no part state is kept in the record.
	SendToAll(m_world, payload);
}

void CNetworkVehicle::SetWindowOpen(int iWindow, bool bOpen)
{
	Payload::SetVehicleWindowOpen payload;
	payload.vehicleId = m_vehicleId;
	payload.iPart = (int32_t)iWindow;
	payload.bOpen = bOpen;
	SendToAll(m_world, payload);
}

void CNetworkVehicle::SetWheelTexture(int iWheel, int iTexture)
{
	Payload::SetVehicleWheelTexture payload;
	payload.vehicleId = m_vehicleId;
	payload.iWheel = (int32_t)iWheel;
	payload.iTexture = (int32_t)iTexture;
	// The value is only sent. GetWheelTexture reads the record's wheel models, which this call
	// does not change.
	SendToAll(m_world, payload);
}

int CNetworkVehicle::GetWheelTexture(int iWheel) const
{
	// Example: -1 becomes 255 through the unsigned char cast and is clamped to 2, as is 7; 0, 1
	// and 2 pass unchanged.
	unsigned int uiWheel = (unsigned char)iWheel;
	if (uiWheel > 2)
		uiWheel = 2;
	return m_lastSyncData.m_bWheelModels[uiWheel];
}

void CNetworkVehicle::SetSyncData(const InVehicleSync& syncData)
{
	// The whole kept record is replaced, plate and colours included.
	memcpy(&m_lastSyncData, &syncData, sizeof(InVehicleSync));
}

void CNetworkVehicle::AddForPlayer(EntityId playerId)
{
	Payload::NewVehicle payload;
	payload.vehicleId = m_vehicleId;
	payload.iModel = (int32_t)m_iModel;
	memcpy(&payload.sync, &m_lastSyncData, sizeof(InVehicleSync));
	CNetworkHelpers::Send(m_world, payload, playerId, false);
}

void CNetworkVehicle::AddForWorld()
{
	ForEachPlayer(m_world, [this](EntityId id) { AddForPlayer(id); });
}

void CNetworkVehicle::RemoveForPlayer(EntityId playerId)
{
	Payload::RemoveVehicle payload;
	payload.id = m_vehicleId;
	CNetworkHelpers::Send(m_world, payload, playerId, false);
}

void CNetworkVehicle::RemoveForWorld()
{
	ForEachPlayer(m_world, [this](EntityId id) { RemoveForPlayer(id); });
}

void CNetworkVehicle::SpawnForPlayer(EntityId playerId)
{
	Payload::SpawnVehicle payload;
	payload.vehicleId = m_vehicleId;
	payload.vecPosition = m_vecSpawnPosition;
	payload.vecRotation = m_vecSpawnRotation;
	// The count is sent apart from the occupant list, which has one entry for each seat whose
	// pointer is set, lowest seat first.
	payload.uiTotalOccupants = (uint32_t)m_uiTotalOccupants;
	for (int iSeat = 0; iSeat < MAX_VEHICLE_SEATS; iSeat++)
	{
		if (m_pOccupants[iSeat])
			payload.occupants.push_back({(EntityId)m_pOccupants[iSeat]->GetId(), (int32_t)iSeat});
	}
	CNetworkHelpers::Send(m_world, payload, playerId, false);
}

void CNetworkVehicle::SpawnForWorld()
{
	ForEachPlayer(m_world, [this](EntityId id) { SpawnForPlayer(id); });
	// The event is raised only after every client has been told.
	m_world.RaiseEvent("onVehicleSpawn", m_vehicleId);
}

void CNetworkVehicle::RespawnForPlayer(EntityId playerId)
{
	Payload::RespawnVehicle payload;
	payload.vehicleId = m_vehicleId;
	payload.vecPosition = m_vecSpawnPosition;
	payload.vecRotation = m_vecSpawnRotation;
	CNetworkHelpers::Send(m_world, payload, playerId, false);
}

void CNetworkVehicle::RespawnForWorld()
{
	ForEachPlayer(m_world, [this](EntityId id) { RespawnForPlayer(id); });
	// The stored record goes back to the spawn point without a broadcast. Occupants are not
	// changed.
	SetPosition(m_vecSpawnPosition, false);
	SetRotation(m_vecSpawnRotation, false);
}

bool CNetworkVehicle::HandlePlayerEnter(CNetworkPlayer* pPlayer, int iSeat)
{
	if (!pPlayer || iSeat < 0 || iSeat >= MAX_VEHICLE_SEATS)
		return false;

	if (m_pOccupants[iSeat])
	{
		pPlayer->Log().Printf(
		    "Someone tried entering vehicle %d, but there's already a driver! (NetPlayer: 0x%p, Seat: %d)",
		    (int)m_vehicleId, (void*)pPlayer, iSeat);
		return false;
	}

	// Id, serial and world are copied to locals because a handler may destroy this vehicle, after
	// which no member may be read.
	EntityId vehicleId = m_vehicleId;
	unsigned int uiSerial = m_uiSerial;
	const SWorld& world = m_world;
	world.RaiseEvent("onPlayerVehicleEnter", pPlayer->GetId(), vehicleId, iSeat);
	// If a handler destroyed the vehicle, or its slot now holds a new vehicle with another serial,
	// the call returns false without touching this object.
	if (!StillExists(world, vehicleId, uiSerial))
		return false;
	// A handler may have seated someone else meanwhile; never overwrite a taken seat.
	if (m_pOccupants[iSeat])
		return false;

	m_pOccupants[iSeat] = pPlayer;
	// The count is capped at MAX_VEHICLE_SEATS.
	if (m_uiTotalOccupants < MAX_VEHICLE_SEATS)
		m_uiTotalOccupants++;
	return true;
}

void CNetworkVehicle::HandlePlayerExit(CNetworkPlayer* pPlayer, int iSeat)
{
	if (!pPlayer || iSeat < 0 || iSeat >= MAX_VEHICLE_SEATS)
		return;

	EntityId vehicleId = m_vehicleId;
	unsigned int uiSerial = m_uiSerial;
	const SWorld& world = m_world;
	// The event is raised even for a seat this player does not hold; the check below comes after
	// it.
	world.RaiseEvent("onPlayerVehicleExit", pPlayer->GetId(), vehicleId, iSeat);
	if (!StillExists(world, vehicleId, uiSerial))
		return;

	// The seat holder is matched by id, not by pointer.
	if (m_pOccupants[iSeat] && m_pOccupants[iSeat]->GetId() == pPlayer->GetId())
	{
		if (iSeat == 0)
		{
			// A leaving driver becomes the last syncer, so ProcessUnoccupiedSync has a syncer to
			// relay for, and the drive time is stamped.
			SetLastSyncer(pPlayer);
			m_ulLastDriveTime = SharedUtility::GetTime();
		}
		// Power, brake and speed are zeroed so the record a joining client gets does not show a
		// moving vehicle.
		m_lastSyncData.m_bPower = 0;
		m_lastSyncData.m_bBrake = 0;
		m_lastSyncData.m_fSpeed = 0.0f;
	}
	else
	{
		// Someone else's seat (or an empty one) stays as it is: a player cannot put another
		// out of a vehicle by naming that seat.
		pPlayer->Log().Printf(
		    "CVehicle::HandlePlayerExit - Skipping some stuff because the saved driver is no longer the real driver!");
		return;
	}

	m_pOccupants[iSeat] = nullptr;
	DecreaseOccupants();
}

void CNetworkVehicle::HandlePlayerDisconnect(CNetworkPlayer* pPlayer)
{
	if (!pPlayer)
		return;

	if (m_pLastSyncer == pPlayer)
	{
		// Also removes this vehicle from the leaving player's syncing list.
		SetLastSyncer(nullptr);
		m_lastSyncData.m_bPower = 0;
		m_lastSyncData.m_bBrake = 0;
		m_lastSyncData.m_fSpeed = 0.0f;
		m_ulLastDriveTime = SharedUtility::GetTime();
	}

	for (int iSeat = 0; iSeat < MAX_VEHICLE_SEATS; iSeat++)
	{
		if (m_pOccupants[iSeat] == pPlayer)
		{
			m_pOccupants[iSeat] = nullptr;
			DecreaseOccupants();
			// Only the first seat holding the player is freed and counted down.
			break;
		}
	}
}

void CNetworkVehicle::ReleaseAllPlayers()
{
	for (int iSeat = 0; iSeat < MAX_VEHICLE_SEATS; iSeat++)
	{
		CNetworkPlayer* pPlayer = m_pOccupants[iSeat];
		// The player's own record is cleared only while it still names this vehicle; a stale slot
		// leaves that player as it is.
		if (pPlayer && pPlayer->GetNetworkVehicle() == this)
		{
			pPlayer->SetVehicle(nullptr);
			pPlayer->SetSeat(INVALID_ENTITY_ID);
		}
		m_pOccupants[iSeat] = nullptr;
	}
	m_uiTotalOccupants = 0;
	// Also removes this vehicle from the last syncer's syncing list.
	SetLastSyncer(nullptr);
}

void CNetworkVehicle::ProcessUnoccupiedSync(const UnoccupiedVehicleSync& syncData)
{
	// Without a last syncer the record is dropped, not stored.
	if (!m_pLastSyncer)
		return;
	// Byte for byte: rotation and pad bytes are relayed as the client sent them.
	m_lastUnoccupiedSync = syncData;
	CNetworkModule* pNetworkModule = m_world.pNetwork;
	if (!pNetworkModule)
		return;
	RakNet::BitStream bitStream;
	const char* szRPC = nullptr;
	// The payload is written from the copy just stored, so this relay and any later held-back
	// write carry the same bytes.
	WriteLatestRecord(&bitStream, &szRPC);
	pNetworkModule->GetRelay().RelayVehicleRecord(m_vehicleId, m_pLastSyncer->GetId(), syncData.m_vecPosition, szRPC,
	                                              &bitStream);
}

bool CNetworkVehicle::WriteLatestRecord(RakNet::BitStream* pBitStream, const char** pszRPC)
{
	Payload::UnoccupiedSync relay;
	relay.vehicleId = m_vehicleId;
	memcpy(&relay.sync, &m_lastUnoccupiedSync, sizeof(UnoccupiedVehicleSync));
	relay.Write(pBitStream);
	*pszRPC = relay.NAME;
	return true;
}

EntityId CNetworkVehicle::GetRelaySkipId() const
{
	// The syncer sent the record, so it is not sent back to it. With no syncer, INVALID_ENTITY_ID
	// is the skip id.
	return m_pLastSyncer ? m_pLastSyncer->GetId() : INVALID_ENTITY_ID;
}

void CNetworkVehicle::Pulse()
{
	CNetworkModule* pNetworkModule = m_world.pNetwork;
	// The vehicle passes itself as the relay source; a held-back unoccupied record is written
	// through WriteLatestRecord when due.
	if (pNetworkModule)
		pNetworkModule->GetRelay().PulseVehicle(m_vehicleId, *this);
}

CNetworkPlayer* CNetworkVehicle::GetOccupant(int iSeat) const
{
	if (iSeat < 0 || iSeat >= MAX_VEHICLE_SEATS)
		return nullptr;
	return m_pOccupants[iSeat];
}

void CNetworkVehicle::SetOccupant(int iSeat, CNetworkPlayer* pPlayer)
{
	// Raw: the occupant count and the player's own record are left as they are, so callers adjust
	// them, as CNetworkPlayer::SpawnForWorld does.
	if (iSeat < 0 || iSeat >= MAX_VEHICLE_SEATS)
		return;
	m_pOccupants[iSeat] = pPlayer;
}

void CNetworkVehicle::SetLastSyncer(CNetworkPlayer* pPlayer)
{
	// The same pointer changes nothing. Otherwise the old syncer drops this vehicle from its list
	// and the new one adds it, keeping both sides in step.
	if (m_pLastSyncer == pPlayer)
		return;
	if (m_pLastSyncer)
		m_pLastSyncer->RemoveSyncingVehicle(this);
	m_pLastSyncer = pPlayer;
	if (m_pLastSyncer)
		m_pLastSyncer->AddSyncingVehicle(this);
}

bool CNetworkVehicle::StillExists(const SWorld& world, EntityId vehicleId, unsigned int uiSerial)
{
	// Without a vehicle manager nobody can have destroyed it.
	CVehicleManager* pVehicleManager = world.pVehicles;
	if (!pVehicleManager)
		return true;
	CNetworkVehicle* pVehicle = pVehicleManager->Get(vehicleId);
	// The serial tells a new vehicle that reused the id apart from the one the caller started
	// with. Example: vehicle 5 with serial 12 is destroyed by a handler and a new vehicle 5 gets
	// serial 13, so the call returns false.
	return pVehicle && pVehicle->m_uiSerial == uiSerial;
}
