// CCoreInterface: the core as extension modules see it. The slot order is part
// of the module ABI: never reorder, insert or add a virtual destructor.
#pragma once

class CCoreInterface
{
public:
	virtual void SetActive(bool bActive) = 0;
	virtual bool IsActive() = 0;
	virtual void SetGameModeText(const char* szGameModeText) = 0;
	virtual const char* GetGameModeText() = 0;
	virtual void SetMapName(const char* szMapName) = 0;
	virtual const char* GetMapName() = 0;
	virtual bool IsPasswordProtected() = 0;
};
