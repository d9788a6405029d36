// The player as extension modules see it. The virtual slot order is part of the module
// ABI: never reorder, insert or remove an operation. There is deliberately no virtual
// destructor; objects are never deleted through this interface.
#pragma once

class CMultiplayerVehicle;

class CMultiplayerPlayer
{
public:
	virtual unsigned int GetId() = 0;
	virtual const char* GetNick() = 0;
	virtual void SetColour(unsigned int uiColour) = 0;
	virtual unsigned int GetColour() = 0;
	virtual const char* GetSerial() = 0;
	virtual unsigned short GetPing() = 0;
	virtual bool IsDead() = 0;
	virtual void SetModel(unsigned int uiModel) = 0;
	virtual unsigned int GetModel() = 0;
	virtual void SetHealth(float fHealth) = 0;
	virtual float GetHealth() = 0;
	virtual void GiveWeapon(int iWeapon, int iAmmo) = 0;
	virtual void RemoveWeapon(int iWeapon, int iAmmo) = 0;
	virtual int GetWeapon() = 0;
	virtual void Kick() = 0;
	virtual CMultiplayerVehicle* GetVehicle() = 0;
	virtual bool IsInVehicle() = 0;
	virtual unsigned int GetSeat() = 0;

protected:
	~CMultiplayerPlayer() = default;
};
