#include "Timers/CTimer.h"

#include "Scripting/CSquirrel.h"
#include "SharedUtility.h"

namespace
{
unsigned int g_uiNextTimerId = 1;
}

CTimer::CTimer(CSquirrel* pSquirrel, const SQObjectPtr& pFunction, int iInterval, int iRepeations,
               CSquirrelArguments* pArguments)
    : m_pSquirrel(pSquirrel), m_pFunction(pFunction), m_iInterval(iInterval), m_iRepeations(iRepeations),
      m_pArguments(pArguments ? pArguments : new CSquirrelArguments()), m_uiLastTick(SharedUtility::GetTime()),
      m_bIsActive(true), m_uiId(g_uiNextTimerId++), m_callee("timer", pSquirrel ? pSquirrel->GetVM() : nullptr)
{
	// 0 is never handed out, so it can mean "no timer".
	if (g_uiNextTimerId == 0)
		g_uiNextTimerId = 1;
}

CTimer::~CTimer()
{
	delete m_pArguments;
}

bool CTimer::Pulse()
{
	if (!m_bIsActive)
		return false;

	unsigned int uiNow = SharedUtility::GetTime();
	int iCallsLeft = TIMER_MAX_CALLS_PER_PULSE;
	// Unsigned 32-bit arithmetic: the sum wraps like the clock does.
	while (iCallsLeft > 0 && uiNow >= m_uiLastTick + (unsigned int)m_iInterval)
	{
		--iCallsLeft;
		if (m_pSquirrel && m_callee.Accepts(m_pSquirrel, m_pFunction, (SQInteger)m_pArguments->size()))
			m_pSquirrel->Call(m_pFunction, m_pArguments, nullptr);

		// The call may have killed this timer or unloaded its script.
		if (!m_bIsActive)
			return false;

		m_uiLastTick += (unsigned int)m_iInterval;
		if (m_iRepeations > 0)
		{
			--m_iRepeations;
			if (m_iRepeations == 0)
				return false;
		}
	}
	return true;
}
