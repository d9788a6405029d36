// CTimer: calls a script function every interval (milliseconds), a given number
// of times (-1: until killed), with the values given at creation.
#pragma once

#include "Scripting/CScriptCallee.h"
#include "Scripting/CSquirrelArguments.h"
#include "Scripting/CSquirrelObject.h"

class CSquirrel;

// Most calls one timer makes in one pulse while catching up.
#define TIMER_MAX_CALLS_PER_PULSE 10

class CTimer
{
public:
	// Takes ownership of pArguments (may be null). The first call comes one
	// interval after creation.
	CTimer(CSquirrel* pSquirrel, const SQObjectPtr& pFunction, int iInterval, int iRepeations,
	       CSquirrelArguments* pArguments);
	~CTimer();

	// Runs due calls (at most TIMER_MAX_CALLS_PER_PULSE); false when the timer has
	// ended (killed, or its last repetition ran) and must be removed.
	bool Pulse();
	CSquirrel* GetScript() const { return m_pSquirrel; }
	void Kill() { m_bIsActive = false; }
	bool IsActive() const { return m_bIsActive; }
	// A number unique among all timers ever created; script objects hold it
	// instead of a pointer, so a stale object never reaches another timer.
	unsigned int GetId() const { return m_uiId; }

private:
	CSquirrel* m_pSquirrel;
	SQObjectPtr m_pFunction;
	int m_iInterval;
	int m_iRepeations;
	CSquirrelArguments* m_pArguments;
	unsigned int m_uiLastTick;
	bool m_bIsActive;
	unsigned int m_uiId;
	CScriptCallee m_callee;
};
