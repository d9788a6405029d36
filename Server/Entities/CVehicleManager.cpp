/*
 * Keeps the vehicles in a fixed table of slots and ties their life to clients and players. Add
 * fills the lowest free slot and announces the vehicle; Remove tells every client, clears each
 * player's reference to the vehicle and then deletes it. Join and spawn replay every live vehicle
 * to one player, and quit clears the leaving player from every seat. Players are reached through
 * the shared world, whose player manager may be null.
 */
#include "CVehicleManager.h"

#include "World.h"
#include "CPlayerManager.h"

CVehicleManager::CVehicleManager(SWorld& world) : m_world(world) {}

CVehicleManager::~CVehicleManager()
{
	// Remove returns false for free slots, so sweeping every id deletes exactly the live vehicles.
	for (EntityId id = 0; id < MAX_VEHICLES; id++)
		Remove(id);
}

EntityId CVehicleManager::Add(int iModel, CVector3 vecPosition, CVector3 vecRotation, const String& strOwner)
{
	EntityId vehicleId = FindFreeId();
	if (vehicleId == INVALID_ENTITY_ID)
		return INVALID_ENTITY_ID;

	// Each vehicle made takes the next serial, so a reused slot id still gets a new serial.
	CNetworkVehicle* pVehicle = new CNetworkVehicle(m_world, m_uiNextSerial++);
	m_vehicles.Set(vehicleId, pVehicle);
	pVehicle->SetId(vehicleId);
	// Owner, model and spawn values are all set before AddForWorld announces the vehicle and
	// SpawnForWorld spawns it, so clients first see it complete.
	pVehicle->SetOwner(strOwner);
	pVehicle->SetModel(iModel);
	pVehicle->SetSpawnPosition(vecPosition);
	pVehicle->SetSpawnRotation(vecRotation);
	pVehicle->AddForWorld();
	pVehicle->SpawnForWorld();
	return vehicleId;
}

bool CVehicleManager::Remove(unsigned int vehicleId)
{
	if (!IsActive(vehicleId))
		return false;

	CNetworkVehicle* pVehicle = m_vehicles.Get(vehicleId);
	// Clients are told first; the vehicle is deleted only after players and its seats no longer
	// point at it.
	pVehicle->RemoveForWorld();

	// A player may record this vehicle without holding a seat in it (its seat was taken
	// when it entered), so look at every player, not only the occupants.
	CPlayerManager* pPlayerManager = m_world.pPlayers;
	if (pPlayerManager)
	{
		for (EntityId playerId = 0; playerId < MAX_PLAYERS; playerId++)
		{
			CNetworkPlayer* pPlayer = pPlayerManager->Get(playerId);
			if (pPlayer && pPlayer->GetNetworkVehicle() == pVehicle)
			{
				pPlayer->SetVehicle(nullptr);
				pPlayer->SetSeat(INVALID_ENTITY_ID);
			}
		}
	}
	pVehicle->ReleaseAllPlayers();

	// The slot is emptied before the delete, so the table never hands out the freed vehicle.
	m_vehicles.Set(vehicleId, nullptr);
	delete pVehicle;
	return true;
}

unsigned int CVehicleManager::RemoveOwnedBy(const String& strOwner)
{
	// An empty owner means no resource, so unowned vehicles are never removed through here.
	if (strOwner.IsEmpty())
		return 0;

	unsigned int uiRemoved = 0;
	for (EntityId vehicleId = 0; vehicleId < MAX_VEHICLES; vehicleId++)
	{
		CNetworkVehicle* pVehicle = m_vehicles.Get(vehicleId);
		// Remove only empties this slot, so the loop still visits every later id.
		if (pVehicle && pVehicle->GetOwner() == strOwner && Remove(vehicleId))
			uiRemoved++;
	}
	return uiRemoved;
}

unsigned int CVehicleManager::CountOwnedBy(const String& strOwner) const
{
	unsigned int uiCount = 0;
	if (strOwner.IsEmpty())
		return 0;
	m_vehicles.ForEach(
	    [&](EntityId, CNetworkVehicle* pVehicle)
	    {
		    if (pVehicle->GetOwner() == strOwner)
			    uiCount++;
	    });
	return uiCount;
}

bool CVehicleManager::IsActive(unsigned int vehicleId)
{
	return m_vehicles.IsActive(vehicleId);
}

CNetworkVehicle* CVehicleManager::Get(unsigned int vehicleId)
{
	return m_vehicles.Get(vehicleId);
}

unsigned int CVehicleManager::GetCount()
{
	return m_vehicles.GetCount();
}

EntityId CVehicleManager::FindFreeId()
{
	EntityId vehicleId = m_vehicles.FindFree();
	// An id of MAX_VEHICLES or more from the table means no slot is free.
	return vehicleId < MAX_VEHICLES ? vehicleId : INVALID_ENTITY_ID;
}

void CVehicleManager::HandlePlayerJoin(EntityId playerId)
{
	m_vehicles.ForEach([playerId](EntityId, CNetworkVehicle* pVehicle) { pVehicle->AddForPlayer(playerId); });
}

void CVehicleManager::HandlePlayerSpawn(EntityId playerId)
{
	m_vehicles.ForEach([playerId](EntityId, CNetworkVehicle* pVehicle) { pVehicle->SpawnForPlayer(playerId); });
}

void CVehicleManager::HandlePlayerQuit(EntityId playerId)
{
	CPlayerManager* pPlayerManager = m_world.pPlayers;
	CNetworkPlayer* pPlayer = pPlayerManager ? pPlayerManager->Get(playerId) : nullptr;
	if (!pPlayer)
		return;

	CNetworkVehicle* pRecorded = pPlayer->GetNetworkVehicle();
	// The recorded vehicle handles the disconnect first; the sweep below catches seats held in
	// other vehicles.
	if (pRecorded)
		pRecorded->HandlePlayerDisconnect(pPlayer);

	// A seat can outlive the player's record of it (an exit request naming another vehicle,
	// entering a second vehicle), so sweep every vehicle for leftover seats.
	m_vehicles.ForEach(
	    [pPlayer](EntityId, CNetworkVehicle* pVehicle)
	    {
		    for (int iSeat = 0; iSeat < MAX_VEHICLE_SEATS; iSeat++)
		    {
			    if (pVehicle->GetOccupant(iSeat) == pPlayer)
			    {
				    pVehicle->SetOccupant(iSeat, nullptr);
				    // Each cleared seat lowers the occupant count once, so a player found in two
				    // seats lowers it twice.
				    pVehicle->DecreaseOccupants();
			    }
		    }
	    });

	// The player's own references are cleared only after every vehicle has let go of it.
	pPlayer->SetVehicle(nullptr);
	pPlayer->SetSeat(INVALID_ENTITY_ID);
	pPlayer->HandlePlayerQuit();
}

void CVehicleManager::Pulse()
{
	m_vehicles.ForEach([](EntityId, CNetworkVehicle* pVehicle) { pVehicle->Pulse(); });
}
