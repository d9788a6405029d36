#include "CNetworkVehicle.h"

#include <cstdlib>
#include <cstring>
#include "CLogFile.h"
#include "SharedUtility.h"
#include "Network/CNetworkHelpers.h"
#include "Network/CPayload.h"
#include "CNetworkPlayer.h"
#include "CPlayerManager.h"
#include "CVehicleManager.h"
#include "CStreamer.h"

namespace
{
	const CColor predefinedColours[20] =
	{
		CColor(154, 154, 154, 255), CColor(143, 137, 124, 255), CColor(112, 104, 89, 255), CColor(79, 72, 65, 255),
		CColor(120, 111, 68, 255), CColor(157, 143, 110, 255), CColor(145, 114, 33, 255), CColor(121, 113, 31, 255),
		CColor(98, 26, 21, 255), CColor(66, 0, 0, 255), CColor(97, 46, 10, 255), CColor(29, 4, 0, 255),
		CColor(70, 128, 95, 255), CColor(27, 76, 65, 255), CColor(57, 84, 37, 255), CColor(15, 32, 24, 255),
		CColor(80, 80, 80, 255), CColor(83, 104, 80, 255), CColor(73, 75, 33, 255), CColor(1, 17, 13, 255)
	};

	template<typename F>
	void ForEachPlayer(F fn)
	{
		CPlayerManager* pPlayerManager = pCore ? pCore->GetPlayerManager() : nullptr;
		if(!pPlayerManager)
			return;
		for(EntityId id = 0; id < MAX_PLAYERS; id++)
		{
			if(pPlayerManager->IsActive(id))
				fn(id);
		}
	}

	unsigned int uiNextSerial = 1;

	void SendToAll(const char* szName, RakNet::BitStream* pBitStream)
	{
		CNetworkHelpers::Send(szName, pBitStream, HIGH_PRIORITY, RELIABLE_ORDERED, INVALID_ENTITY_ID, true);
	}
}

CNetworkVehicle::CNetworkVehicle()
	: m_vehicleId(INVALID_ENTITY_ID),
	  m_iModel(-1),
	  m_ulLastSyncerCheckTime(0),
	  m_pLastSyncer(nullptr),
	  m_uiTotalOccupants(0),
	  m_ulLastDriveTime(0),
	  m_uiSerial(uiNextSerial++),
	  m_bFarPending(false),
	  m_ulLastUnoccupiedTime(0)
{
	srand(SharedUtility::GetTime());

	for(int i = 0; i < MAX_VEHICLE_SEATS; i++)
		m_pOccupants[i] = nullptr;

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
	memcpy(m_lastSyncData.m_szPlateText, "QRVT01", 6);
	m_lastSyncData.m_pad1[0] = 0;
	m_lastSyncData.m_primaryColour = predefinedColours[rand() % 20];
	m_lastSyncData.m_secondaryColour = predefinedColours[rand() % 20];
	memset(m_szPlateTextBuffer, 0, sizeof(m_szPlateTextBuffer));
}

CNetworkVehicle::~CNetworkVehicle()
{
	ReleaseAllPlayers();
	// A vehicle created later in this slot starts with its far relay due.
	CStreamer::Get().ResetFarRelay(CStreamer::VehicleKey(m_vehicleId));
}

void CNetworkVehicle::SetPlateText(const char* szText)
{
	if(!szText)
		szText = "";

	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	CPayload::WriteString(&bitStream, szText, strlen(szText));
	SendToAll("RPC_Script_SetVehiclePlateText", &bitStream);

	// The field holds six bytes; a longer text keeps its first six, a shorter one is
	// zero-filled so no earlier plate shows through.
	size_t sLength = strlen(szText);
	memset(m_lastSyncData.m_szPlateText, 0, sizeof(m_lastSyncData.m_szPlateText));
	memcpy(m_lastSyncData.m_szPlateText, szText, sLength < 6 ? sLength : 6);
}

const char* CNetworkVehicle::GetPlateText()
{
	memset(m_szPlateTextBuffer, 0, sizeof(m_szPlateTextBuffer));
	memcpy(m_szPlateTextBuffer, m_lastSyncData.m_szPlateText, 6);
	return m_szPlateTextBuffer;
}

void CNetworkVehicle::Repair()
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	SendToAll("RPC_Script_RepairVehicle", &bitStream);
}

void CNetworkVehicle::Explode()
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	SendToAll("RPC_Script_ExplodeVehicle", &bitStream);
}

void CNetworkVehicle::SetDirtLevel(float fDirtLevel)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.Write(fDirtLevel);
	SendToAll("RPC_Script_SetVehicleDirtLevel", &bitStream);
	m_lastSyncData.m_fDirtLevel = fDirtLevel;
}

void CNetworkVehicle::SetEngineState(bool bState)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.Write(bState);
	SendToAll("RPC_Script_SetVehicleEngineState", &bitStream);
	m_lastSyncData.m_bEngineState = bState ? 1 : 0;
}

void CNetworkVehicle::SetSirenState(bool bState)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.Write(bState);
	SendToAll("RPC_Script_SetVehicleSirenState", &bitStream);
	m_lastSyncData.m_bSirenState = bState ? 1 : 0;
}

void CNetworkVehicle::SetHornState(bool bState)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.Write(bState);
	SendToAll("RPC_Script_SetVehicleHornState", &bitStream);
	m_lastSyncData.m_bHornState = bState ? 1 : 0;
}

void CNetworkVehicle::SetTuningTable(int iTable)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.WriteCompressed((int32_t)iTable);
	SendToAll("RPC_Script_SetVehicleTuningTable", &bitStream);
	m_lastSyncData.m_iTuningTable = iTable;
}

void CNetworkVehicle::SetSpawnPosition(CVector3 vecPosition)
{
	m_vecSpawnPosition = vecPosition;
	SetPosition(vecPosition, false);
}

void CNetworkVehicle::SetSpawnRotation(CVector3 vecRotation)
{
	m_vecSpawnRotation = vecRotation;
	SetRotation(vecRotation, false);
}

void CNetworkVehicle::SetPosition(CVector3 vecPosition, bool bBroadcast)
{
	if(bBroadcast)
	{
		RakNet::BitStream bitStream;
		bitStream.WriteCompressed(m_vehicleId);
		bitStream.Write(vecPosition);
		SendToAll("RPC_Script_SetVehiclePosition", &bitStream);
	}
	m_lastSyncData.m_vecPosition = vecPosition;
}

void CNetworkVehicle::SetRotation(CVector3 vecRotation, bool bBroadcast)
{
	if(bBroadcast)
	{
		RakNet::BitStream bitStream;
		bitStream.WriteCompressed(m_vehicleId);
		bitStream.Write(vecRotation);
		SendToAll("RPC_Script_SetVehicleDirection", &bitStream);
	}
	m_lastSyncData.m_vecRotation = vecRotation;
}

void CNetworkVehicle::SetColour(CColor primary, CColor secondary)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.WriteCompressed((int32_t)primary.R);
	bitStream.WriteCompressed((int32_t)primary.G);
	bitStream.WriteCompressed((int32_t)primary.B);
	bitStream.WriteCompressed((int32_t)secondary.R);
	bitStream.WriteCompressed((int32_t)secondary.G);
	bitStream.WriteCompressed((int32_t)secondary.B);
	SendToAll("RPC_Script_SetVehicleColour", &bitStream);
	m_lastSyncData.m_primaryColour = primary;
	m_lastSyncData.m_secondaryColour = secondary;
}

void CNetworkVehicle::GetColour(CColor* pPrimary, CColor* pSecondary) const
{
	if(pPrimary)
		*pPrimary = m_lastSyncData.m_primaryColour;
	if(pSecondary)
		*pSecondary = m_lastSyncData.m_secondaryColour;
}

void CNetworkVehicle::SetPartOpen(int iPart, bool bOpen)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.WriteCompressed((int32_t)iPart);
	bitStream.Write(bOpen);
	SendToAll("RPC_Script_SetVehiclePartOpen", &bitStream);
}

void CNetworkVehicle::SetWindowOpen(int iWindow, bool bOpen)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.WriteCompressed((int32_t)iWindow);
	bitStream.Write(bOpen);
	SendToAll("RPC_Script_SetVehicleWindowOpen", &bitStream);
}

void CNetworkVehicle::SetWheelTexture(int iWheel, int iTexture)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.WriteCompressed((int32_t)iWheel);
	bitStream.WriteCompressed((int32_t)iTexture);
	SendToAll("RPC_Script_SetVehicleWheelTexture", &bitStream);
}

int CNetworkVehicle::GetWheelTexture(int iWheel) const
{
	unsigned int uiWheel = (unsigned char)iWheel;
	if(uiWheel > 2)
		uiWheel = 2;
	return m_lastSyncData.m_bWheelModels[uiWheel];
}

void CNetworkVehicle::SetSyncData(const InVehicleSync& syncData)
{
	memcpy(&m_lastSyncData, &syncData, sizeof(InVehicleSync));
}

void CNetworkVehicle::AddForPlayer(EntityId playerId)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.Write((int32_t)m_iModel);
	CPayload::WriteRaw(&bitStream, &m_lastSyncData, sizeof(InVehicleSync));
	CNetworkHelpers::Send("RPC_NewVehicle", &bitStream, HIGH_PRIORITY, RELIABLE_ORDERED, playerId, false);
}

void CNetworkVehicle::AddForWorld()
{
	ForEachPlayer([this](EntityId id) { AddForPlayer(id); });
}

void CNetworkVehicle::RemoveForPlayer(EntityId playerId)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	CNetworkHelpers::Send("RPC_RemoveVehicle", &bitStream, HIGH_PRIORITY, RELIABLE_ORDERED, playerId, false);
}

void CNetworkVehicle::RemoveForWorld()
{
	ForEachPlayer([this](EntityId id) { RemoveForPlayer(id); });
}

void CNetworkVehicle::SpawnForPlayer(EntityId playerId)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.Write(m_vecSpawnPosition);
	bitStream.Write(m_vecSpawnRotation);
	bitStream.Write((uint32_t)m_uiTotalOccupants);
	for(int iSeat = 0; iSeat < MAX_VEHICLE_SEATS; iSeat++)
	{
		if(m_pOccupants[iSeat])
		{
			bitStream.WriteCompressed((uint32_t)m_pOccupants[iSeat]->GetId());
			bitStream.Write((int32_t)iSeat);
		}
	}
	CNetworkHelpers::Send("RPC_SpawnVehicle", &bitStream, MEDIUM_PRIORITY, RELIABLE_ORDERED, playerId, false);
}

void CNetworkVehicle::SpawnForWorld()
{
	ForEachPlayer([this](EntityId id) { SpawnForPlayer(id); });
	CSquirrelArguments arguments;
	arguments.push(m_vehicleId);
	CNetworkHelpers::RaiseEvent("onVehicleSpawn", &arguments);
}

void CNetworkVehicle::RespawnForPlayer(EntityId playerId)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	bitStream.Write(m_vecSpawnPosition);
	bitStream.Write(m_vecSpawnRotation);
	CNetworkHelpers::Send("RPC_RespawnVehicle", &bitStream, MEDIUM_PRIORITY, RELIABLE_ORDERED, playerId, false);
}

void CNetworkVehicle::RespawnForWorld()
{
	ForEachPlayer([this](EntityId id) { RespawnForPlayer(id); });
	SetPosition(m_vecSpawnPosition, false);
	SetRotation(m_vecSpawnRotation, false);
}

void CNetworkVehicle::HandlePlayerEnter(CNetworkPlayer* pPlayer, int iSeat)
{
	if(!pPlayer || iSeat < 0 || iSeat >= MAX_VEHICLE_SEATS)
		return;

	if(m_pOccupants[iSeat])
	{
		CLogFile::Printf("Someone tried entering vehicle %d, but there's already a driver! (NetPlayer: 0x%p, Seat: %d)",
			(int)m_vehicleId, (void*)pPlayer, iSeat);
		return;
	}

	CSquirrelArguments arguments;
	arguments.push(pPlayer->GetId());
	arguments.push(m_vehicleId);
	arguments.push(iSeat);
	EntityId vehicleId = m_vehicleId;
	unsigned int uiSerial = m_uiSerial;
	CNetworkHelpers::RaiseEvent("onPlayerVehicleEnter", &arguments);
	if(!StillExists(vehicleId, uiSerial))
		return;
	// A handler may have seated someone else meanwhile; never overwrite a taken seat.
	if(m_pOccupants[iSeat])
		return;

	m_pOccupants[iSeat] = pPlayer;
	if(m_uiTotalOccupants < MAX_VEHICLE_SEATS)
		m_uiTotalOccupants++;
}

void CNetworkVehicle::HandlePlayerExit(CNetworkPlayer* pPlayer, int iSeat)
{
	if(!pPlayer || iSeat < 0 || iSeat >= MAX_VEHICLE_SEATS)
		return;

	CSquirrelArguments arguments;
	arguments.push(pPlayer->GetId());
	arguments.push(m_vehicleId);
	arguments.push(iSeat);
	EntityId vehicleId = m_vehicleId;
	unsigned int uiSerial = m_uiSerial;
	CNetworkHelpers::RaiseEvent("onPlayerVehicleExit", &arguments);
	if(!StillExists(vehicleId, uiSerial))
		return;

	if(m_pOccupants[iSeat] && m_pOccupants[iSeat]->GetId() == pPlayer->GetId())
	{
		if(iSeat == 0)
		{
			SetLastSyncer(pPlayer);
			m_ulLastDriveTime = SharedUtility::GetTime();
		}
		m_lastSyncData.m_bPower = 0;
		m_lastSyncData.m_bBrake = 0;
		m_lastSyncData.m_fSpeed = 0.0f;
	}
	else
	{
		CLogFile::Printf("CVehicle::HandlePlayerExit - Skipping some stuff because the saved driver is no longer the real driver!");
	}

	m_pOccupants[iSeat] = nullptr;
	DecreaseOccupants();
}

void CNetworkVehicle::HandlePlayerDisconnect(CNetworkPlayer* pPlayer)
{
	if(!pPlayer)
		return;

	if(m_pLastSyncer == pPlayer)
	{
		SetLastSyncer(nullptr);
		m_lastSyncData.m_bPower = 0;
		m_lastSyncData.m_bBrake = 0;
		m_lastSyncData.m_fSpeed = 0.0f;
		m_ulLastDriveTime = SharedUtility::GetTime();
	}

	for(int iSeat = 0; iSeat < MAX_VEHICLE_SEATS; iSeat++)
	{
		if(m_pOccupants[iSeat] == pPlayer)
		{
			m_pOccupants[iSeat] = nullptr;
			DecreaseOccupants();
			break;
		}
	}
}

void CNetworkVehicle::ReleaseAllPlayers()
{
	for(int iSeat = 0; iSeat < MAX_VEHICLE_SEATS; iSeat++)
	{
		CNetworkPlayer* pPlayer = m_pOccupants[iSeat];
		if(pPlayer && pPlayer->GetNetworkVehicle() == this)
		{
			pPlayer->SetVehicle(nullptr);
			pPlayer->SetSeat(INVALID_ENTITY_ID);
		}
		m_pOccupants[iSeat] = nullptr;
	}
	m_uiTotalOccupants = 0;
	SetLastSyncer(nullptr);
}

bool CNetworkVehicle::ProcessUnoccupiedSync(RakNet::BitStream* pBitStream)
{
	UnoccupiedVehicleSync syncData;
	if(!CPayload::ReadRaw(pBitStream, &syncData, sizeof(UnoccupiedVehicleSync)))
		return false;

	if(!m_pLastSyncer)
		return true;

	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	CPayload::WriteRaw(&bitStream, &syncData, sizeof(UnoccupiedVehicleSync));
	CStreamer& streamer = CStreamer::Get();
	CNetworkModule* pNetworkModule = pCore ? pCore->GetNetworkModule() : nullptr;
	if(!streamer.IsEnabled() || !pNetworkModule
		|| streamer.TakeFarRelay(CStreamer::VehicleKey(m_vehicleId), SharedUtility::GetTime()))
	{
		CNetworkHelpers::Send("RPC_UnoccupiedSync", &bitStream, LOW_PRIORITY, UNRELIABLE_SEQUENCED, m_pLastSyncer->GetId(), true);
		m_bFarPending = false;
		return true;
	}
	m_lastUnoccupiedSync = syncData;
	m_bFarPending = true;
	m_ulLastUnoccupiedTime = SharedUtility::GetTime();

	// Streaming: between far relays only the players near the vehicle's new place see it
	// move. The vehicle, not its syncer, is what they watch, and a vehicle has its own far
	// interval so a player who moves several of them starves none.
	static std::vector<EntityId> near;
	near.clear();
	streamer.FindNear(syncData.m_vecPosition, m_pLastSyncer->GetId(), &near);
	pNetworkModule->CallEach("RPC_UnoccupiedSync", &bitStream, LOW_PRIORITY, UNRELIABLE_SEQUENCED, near);
	return true;
}

void CNetworkVehicle::Pulse()
{
	if(!m_bFarPending)
		return;
	CStreamer& streamer = CStreamer::Get();
	CNetworkModule* pNetworkModule = pCore ? pCore->GetNetworkModule() : nullptr;
	CPlayerManager* pPlayerManager = pCore ? pCore->GetPlayerManager() : nullptr;
	if(!streamer.IsEnabled() || !pNetworkModule || !pPlayerManager || !m_pLastSyncer)
	{
		m_bFarPending = false;
		return;
	}
	// As for players: while records keep coming, the next one carries the far relay.
	const uint32_t QUIET_SYNC_MS = 100;
	unsigned int ulNow = SharedUtility::GetTime();
	if((uint32_t)(ulNow - m_ulLastUnoccupiedTime) < QUIET_SYNC_MS
		|| !streamer.TakeFarRelay(CStreamer::VehicleKey(m_vehicleId), ulNow))
		return;
	m_bFarPending = false;

	static std::vector<EntityId> near;
	static std::vector<EntityId> far;
	near.clear();
	far.clear();
	EntityId syncerId = m_pLastSyncer->GetId();
	streamer.FindNear(m_lastUnoccupiedSync.m_vecPosition, syncerId, &near);
	size_t sNear = 0;
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		while(sNear < near.size() && near[sNear] < id)
			sNear++;
		if(id != syncerId && pPlayerManager->IsActive(id) && !(sNear < near.size() && near[sNear] == id))
			far.push_back(id);
	}
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_vehicleId);
	CPayload::WriteRaw(&bitStream, &m_lastUnoccupiedSync, sizeof(UnoccupiedVehicleSync));
	pNetworkModule->CallEach("RPC_UnoccupiedSync", &bitStream, LOW_PRIORITY, UNRELIABLE_SEQUENCED, far);
}

CNetworkPlayer* CNetworkVehicle::GetOccupant(int iSeat) const
{
	if(iSeat < 0 || iSeat >= MAX_VEHICLE_SEATS)
		return nullptr;
	return m_pOccupants[iSeat];
}

void CNetworkVehicle::SetOccupant(int iSeat, CNetworkPlayer* pPlayer)
{
	if(iSeat < 0 || iSeat >= MAX_VEHICLE_SEATS)
		return;
	m_pOccupants[iSeat] = pPlayer;
}

void CNetworkVehicle::SetLastSyncer(CNetworkPlayer* pPlayer)
{
	if(m_pLastSyncer == pPlayer)
		return;
	if(m_pLastSyncer)
		m_pLastSyncer->RemoveSyncingVehicle(this);
	m_pLastSyncer = pPlayer;
	if(m_pLastSyncer)
		m_pLastSyncer->AddSyncingVehicle(this);
}

bool CNetworkVehicle::StillExists(EntityId vehicleId, unsigned int uiSerial)
{
	// Without a vehicle manager nobody can have destroyed it.
	CVehicleManager* pVehicleManager = pCore ? pCore->GetVehicleManager() : nullptr;
	if(!pVehicleManager)
		return true;
	CNetworkVehicle* pVehicle = pVehicleManager->Get(vehicleId);
	return pVehicle && pVehicle->m_uiSerial == uiSerial;
}
