// The vehicle as extension modules see it. Slot order is module ABI; no virtual
// destructor (vehicles are owned by the vehicle manager).
#pragma once

class CMultiplayerVehicle
{
public:
	virtual unsigned int GetId() = 0;
	virtual void SetModel(int iModel) = 0;
	virtual int GetModel() = 0;
	virtual void SetPlateText(const char* szText) = 0;
	virtual const char* GetPlateText() = 0;
	virtual void Repair() = 0;
	virtual void Explode() = 0;
	virtual void SetDirtLevel(float fDirtLevel) = 0;
	virtual float GetDirtLevel() = 0;
	virtual void SetEngineState(bool bState) = 0;
	virtual bool GetEngineState() = 0;
	virtual void SetSirenState(bool bState) = 0;
	virtual bool GetSirenState() = 0;
	virtual void SetHornState(bool bState) = 0;
	virtual bool GetHornState() = 0;
	virtual void SetTuningTable(int iTable) = 0;
	virtual int GetTuningTable() = 0;

protected:
	~CMultiplayerVehicle() = default;
};
