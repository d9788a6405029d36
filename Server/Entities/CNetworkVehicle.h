// One vehicle: model, spawn place, seats, last syncer and its state as one InVehicleSync
// record. Owned by CVehicleManager. Clients simulate it; the server only records and
// relays. Main thread only.
#pragma once

#include "Common.h"
#include "CVector3.h"
#include "CColor.h"
#include "CString.h"
#include "CMultiplayerVehicle.h"
#include "SyncRecords.h"
#include "VehicleSeats.h"
#include "Network/CRelay.h"

namespace RakNet
{
class BitStream;
}
class CNetworkPlayer;
struct SWorld;

class CNetworkVehicle final : public CMultiplayerVehicle, private CRelay::CSource
{
public:
	// Reseeds rand() with the millisecond clock and picks two random default colours.
	// world: the managers and network module it reaches, and the streamer of its relays.
	// uiSerial: never given to another vehicle of the world (see GetSerial).
	CNetworkVehicle(SWorld& world, unsigned int uiSerial);
	~CNetworkVehicle();

	// Module interface, in slot order. Every setter sends its RPC to all clients, also when
	// the value is unchanged; what it stores lasts until the next driver record.
	unsigned int GetId() override { return m_vehicleId; }
	// Stores only; sends nothing.
	void SetModel(int iModel) override { m_iModel = iModel; }
	int GetModel() override { return m_iModel; }
	// Sends the whole text; stores its first 6 bytes.
	void SetPlateText(const char* szText) override;
	// At most 6 characters, up to the first zero byte.
	const char* GetPlateText() override;
	void Repair() override;
	void Explode() override;
	void SetDirtLevel(float fDirtLevel) override;
	float GetDirtLevel() override { return m_lastSyncData.m_fDirtLevel; }
	void SetEngineState(bool bState) override;
	bool GetEngineState() override { return m_lastSyncData.m_bEngineState != 0; }
	void SetSirenState(bool bState) override;
	bool GetSirenState() override { return m_lastSyncData.m_bSirenState != 0; }
	void SetHornState(bool bState) override;
	bool GetHornState() override { return m_lastSyncData.m_bHornState != 0; }
	void SetTuningTable(int iTable) override;
	int GetTuningTable() override { return m_lastSyncData.m_iTuningTable; }

	void SetId(EntityId vehicleId) { m_vehicleId = vehicleId; }
	// Also makes the value the current position/rotation (without an RPC).
	void SetSpawnPosition(CVector3 vecPosition);
	void SetSpawnRotation(CVector3 vecRotation);
	void SetPosition(CVector3 vecPosition, bool bBroadcast);
	void GetPosition(CVector3* pvecPosition) const { *pvecPosition = m_lastSyncData.m_vecPosition; }
	void SetRotation(CVector3 vecRotation, bool bBroadcast);
	void GetRotation(CVector3* pvecRotation) const { *pvecRotation = m_lastSyncData.m_vecRotation; }
	void SetColour(CColor primary, CColor secondary);
	void GetColour(CColor* pPrimary, CColor* pSecondary) const;
	// Tell all clients; nothing is stored, so the getters always answer false.
	void SetPartOpen(int iPart, bool bOpen);
	bool IsPartOpen(int) const { return false; }
	void SetWindowOpen(int iWindow, bool bOpen);
	bool IsWindowOpen(int) const { return false; }
	// Tells all clients; nothing is stored. The getter reads the state record's wheel model
	// (wheel index's low 8 bits, clamped to 0..2).
	void SetWheelTexture(int iWheel, int iTexture);
	int GetWheelTexture(int iWheel) const;

	// The record becomes the vehicle's whole state (colours and plate included).
	void SetSyncData(const InVehicleSync& syncData);
	void GetSyncData(InVehicleSync* pSyncData) const { *pSyncData = m_lastSyncData; }

	void AddForPlayer(EntityId playerId);
	void AddForWorld();
	void RemoveForPlayer(EntityId playerId);
	void RemoveForWorld();
	void SpawnForPlayer(EntityId playerId);
	// Also raises "onVehicleSpawn" after the RPCs.
	void SpawnForWorld();
	void RespawnForPlayer(EntityId playerId);
	// Moves the state back to the spawn place; seats and everything else stay.
	void RespawnForWorld();

	// seat must be 0 to 3 (callers check). A taken seat is refused with a log line. True
	// when the player now holds the seat.
	bool HandlePlayerEnter(CNetworkPlayer* pPlayer, int iSeat);
	void HandlePlayerExit(CNetworkPlayer* pPlayer, int iSeat);
	// The player leaves the server: drop it as last syncer and from its seat. No event.
	void HandlePlayerDisconnect(CNetworkPlayer* pPlayer);
	// Empties every seat (clearing the occupants' recorded vehicle and seat) and drops the
	// last syncer; used before the vehicle is deleted so nobody keeps a dangling pointer.
	void ReleaseAllPlayers();

	// A record a client sent for this vehicle while it is empty: relayed to everyone but
	// the last syncer; dropped without one.
	void ProcessUnoccupiedSync(const UnoccupiedVehicleSync& syncData);

	CNetworkPlayer* GetOccupant(int iSeat) const;
	void SetOccupant(int iSeat, CNetworkPlayer* pPlayer);
	unsigned int GetTotalOccupants() const { return m_uiTotalOccupants; }
	// Lowers the occupant count by one unless it is already 0.
	void DecreaseOccupants()
	{
		if (m_uiTotalOccupants > 0)
			m_uiTotalOccupants--;
	}
	CNetworkPlayer* GetLastSyncer() const { return m_pLastSyncer; }
	// Keeps the player's list of vehicles it syncs up to date.
	void SetLastSyncer(CNetworkPlayer* pPlayer);

	// With streaming: lets the relay send an unoccupied record held back from the far
	// clients once the far interval allows, so a vehicle that came to rest is shown where it
	// stopped.
	void Pulse();

	// Unique per constructed vehicle, so code that raised an event can tell whether this
	// vehicle survived the handlers (a handler may destroy it, and a new vehicle may take
	// its slot and even its address).
	unsigned int GetSerial() const { return m_uiSerial; }

	// The resource whose script created the vehicle; empty for vehicles made by modules
	// or outside any resource, which no resource stop removes.
	void SetOwner(const String& strOwner) { m_strOwner = strOwner; }
	const String& GetOwner() const { return m_strOwner; }

private:
	// The relay source: the last unoccupied record; its last syncer is the one client that
	// does not get it (none: a held-back record is dropped).
	bool WriteLatestRecord(RakNet::BitStream* pBitStream, const char** pszRPC) override;
	EntityId GetRelaySkipId() const override;
	// True when the vehicle with this id and serial still exists in the world (static: the
	// vehicle asking may have been destroyed by an event handler).
	static bool StillExists(const SWorld& world, EntityId vehicleId, unsigned int uiSerial);

	SWorld& m_world;
	EntityId m_vehicleId;
	int m_iModel;
	CVector3 m_vecSpawnPosition;
	CVector3 m_vecSpawnRotation;
	unsigned int m_ulLastSyncerCheckTime;
	CNetworkPlayer* m_pLastSyncer;
	CNetworkPlayer* m_pOccupants[MAX_VEHICLE_SEATS];
	unsigned int m_uiTotalOccupants;
	InVehicleSync m_lastSyncData;
	unsigned int m_ulLastDriveTime;
	char m_szPlateTextBuffer[7]; // GetPlateText's terminated copy of the plate field
	unsigned int m_uiSerial;
	String m_strOwner;
	// The last unoccupied record, which the relay may still owe the far clients.
	UnoccupiedVehicleSync m_lastUnoccupiedSync;
};
