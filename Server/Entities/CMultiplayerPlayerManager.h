// The player table as extension modules see it. Slot order is module ABI; no virtual
// destructor (the object is owned by the core).
#pragma once

class CMultiplayerPlayer;

class CMultiplayerPlayerManager
{
public:
	virtual void Remove(unsigned int playerId, unsigned int reason) = 0;
	virtual bool IsActive(unsigned int playerId) = 0;
	virtual CMultiplayerPlayer* Get(unsigned int playerId) = 0;
	virtual unsigned int GetCount() = 0;
	virtual bool IsNickInUse(const char* szNick) = 0;

protected:
	~CMultiplayerPlayerManager() = default;
};
