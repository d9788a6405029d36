// The blip table as extension modules see it. Slot order is module ABI; no virtual
// destructor (the object is owned by the core).
#pragma once

class CMultiplayerBlip;

class CMultiplayerBlipManager
{
public:
	// Returns the new blip's id, or INVALID_ENTITY_ID (1001) when all 256 slots are taken.
	virtual unsigned int Add(float fX, float fY, int iLibrary, int iIcon) = 0;
	virtual bool Remove(unsigned int blipId) = 0;
	virtual bool IsActive(unsigned int blipId) = 0;
	virtual CMultiplayerBlip* Get(unsigned int blipId) = 0;
	virtual unsigned int GetCount() = 0;

protected:
	~CMultiplayerBlipManager() = default;
};
