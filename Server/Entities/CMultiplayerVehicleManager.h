// The vehicle table as extension modules see it. Slot order is module ABI; no virtual
// destructor (the object is owned by the core).
#pragma once

class CMultiplayerVehicle;

class CMultiplayerVehicleManager
{
public:
	virtual bool Remove(unsigned int vehicleId) = 0;
	virtual bool IsActive(unsigned int vehicleId) = 0;
	virtual CMultiplayerVehicle* Get(unsigned int vehicleId) = 0;
	virtual unsigned int GetCount() = 0;

protected:
	~CMultiplayerVehicleManager() = default;
};
