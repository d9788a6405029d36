// CTimerManager: every script timer, in creation order; owns them.
//
// Timers that end while the list is being pulsed (killed by a timer function,
// their script unloaded) are only marked, and destroyed at the end of the pulse,
// so the walk never touches a destroyed timer.
//
// Main thread only.
#pragma once

#include <list>

#include "Timers/CTimer.h"

class CSquirrel;

class CTimerManager : public std::list<CTimer*>
{
public:
	CTimerManager();
	~CTimerManager();

	// Takes ownership.
	void Add(CTimer* pTimer);
	// Pulses every timer that existed when the pulse began (timers created by
	// timer functions wait for the next one) and removes those that ended.
	void Pulse();
	// Removes and destroys every timer of the script.
	void HandleScriptUnload(CSquirrel* pScript);
	// Whether the pointer is a timer in the list.
	bool Contains(CTimer* pTimer) const;
	// The live timer with that id, or null.
	CTimer* GetById(unsigned int uiId) const;

private:
	bool m_bPulsing;
};
