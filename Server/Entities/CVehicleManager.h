// The slot table of vehicles (ids 0 to 999, lowest free first). Owns every
// CNetworkVehicle. Main thread only.
#pragma once

#include "Common.h"
#include "CVector3.h"
#include "CMultiplayerVehicleManager.h"
#include "CNetworkVehicle.h"
#include "CEntitySlots.h"

struct SWorld;

class CVehicleManager final : public CMultiplayerVehicleManager
{
public:
	// world: what the vehicles reach.
	explicit CVehicleManager(SWorld& world);
	// Removes every vehicle, so connected clients are told.
	~CVehicleManager();

	// Module interface, in slot order.
	// Tells every client, releases the occupants (no event) and deletes the vehicle.
	// False for a free slot or an id outside 0 to 999.
	bool Remove(unsigned int vehicleId) override;
	bool IsActive(unsigned int vehicleId) override;
	CNetworkVehicle* Get(unsigned int vehicleId) override;
	unsigned int GetCount() override;

	// Creates, announces and spawns a vehicle in the lowest free slot; returns its id or
	// INVALID_ENTITY_ID when all slots are taken (then nothing is sent). strOwner names the
	// resource that made it (empty: none); it is set before anyone hears of the vehicle.
	EntityId Add(int iModel, CVector3 vecPosition, CVector3 vecRotation, const String& strOwner = String());
	// Removes every vehicle the resource owns, as Remove does; returns how many.
	unsigned int RemoveOwnedBy(const String& strOwner);
	unsigned int CountOwnedBy(const String& strOwner) const;
	EntityId FindFreeId();
	// "RPC_NewVehicle" of every vehicle to a joining player.
	void HandlePlayerJoin(EntityId playerId);
	// "RPC_SpawnVehicle" of every vehicle to a spawning player.
	void HandlePlayerSpawn(EntityId playerId);
	// Releases every reference any vehicle holds to the leaving player.
	void HandlePlayerQuit(EntityId playerId);
	void Pulse();

private:
	SWorld& m_world;
	// The serial of the next vehicle made (CNetworkVehicle::GetSerial).
	unsigned int m_uiNextSerial = 1;
	CEntitySlots<CNetworkVehicle, MAX_VEHICLES> m_vehicles;
};
