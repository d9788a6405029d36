// A map blip as extension modules see it. Slot order is module ABI; no virtual destructor.
#pragma once

class CMultiplayerBlip
{
public:
	virtual unsigned int GetId() = 0;
	virtual int GetLibrary() = 0;
	virtual int GetIcon() = 0;

protected:
	~CMultiplayerBlip() = default;
};
