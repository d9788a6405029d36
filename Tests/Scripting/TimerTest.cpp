// Timers on a script machine of their own: catch-up, repetitions, kill, and a
// timer function that unloads its own script.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "Scripting/CSquirrel.h"
#include "Scripting/ScriptNative.h"
#include "SharedUtility.h"
#include "Support/ScriptLookup.h"
#include "Timers/CTimerManager.h"

namespace
{
CTimerManager* g_pTimerManager = nullptr;
CSquirrel* g_pScript = nullptr;

// "unloadMe": what unloading the script does to its timers.
SQInteger sq_unloadMe(SQVM* pVM)
{
	g_pTimerManager->HandleScriptUnload(g_pScript);
	return CScriptNative(pVM).PushTrue();
}

class TimerFixture : public ::testing::Test
{
protected:
	CSquirrel m_script;
	CTimerManager m_timers;
	std::string m_strPath;

	void SetUp() override
	{
		char szPath[] = "/tmp/qrvt-timer-XXXXXX";
		int iFd = mkstemp(szPath);
		ASSERT_GE(iFd, 0);
		close(iFd);
		m_strPath = szPath;
		std::ofstream(m_strPath) << "calls <- 0; seen <- \"\";"
		                            "function count(...) { calls++; foreach(v in vargv) seen += v; }"
		                            "function suicide() { calls++; unloadMe(); }";
		ASSERT_TRUE(m_script.Load("timer.nut", m_strPath.c_str()));
		m_script.RegisterFunction("unloadMe", sq_unloadMe, 0, "");
		ASSERT_TRUE(m_script.Execute());
		g_pTimerManager = &m_timers;
		g_pScript = &m_script;
	}

	void TearDown() override
	{
		m_timers.HandleScriptUnload(&m_script);
		m_script.Unload();
		unlink(m_strPath.c_str());
	}

	SQObjectPtr Function(const char* szName) { return GetRootSlot(m_script.GetVM(), szName); }

	CSquirrelArgument Global(const char* szName)
	{
		SQVM* pVM = m_script.GetVM();
		sq_pushroottable(pVM);
		sq_pushstring(pVM, szName, -1);
		sq_get(pVM, -2);
		CSquirrelArgument value;
		value.SetFromStackResult(pVM, -1);
		sq_pop(pVM, 2);
		return value;
	}
};
} // namespace

TEST_F(TimerFixture, AStalledTimerCatchesUpTenCallsPerPulse)
{
	// What is due follows from the timer's own clock; a busy machine may pause this
	// test anywhere, so the upper bounds are the intervals that passed since before
	// the timer was made (as a rule none at the first pulse).
	unsigned int uiFrom = SharedUtility::GetTime();
	auto IntervalsPassed = [uiFrom]() { return (int)((SharedUtility::GetTime() - uiFrom) / 100); };
	CTimer timer(&m_script, Function("count"), 100, -1, nullptr);
	// Nothing is due before the first interval has passed.
	EXPECT_TRUE(timer.Pulse());
	int iFirst = Global("calls").GetInteger();
	EXPECT_LE(iFirst, IntervalsPassed());

	// Twelve or more intervals are due now; one pulse makes ten calls of them.
	usleep(1250 * 1000);
	EXPECT_TRUE(timer.Pulse());
	EXPECT_EQ(iFirst + TIMER_MAX_CALLS_PER_PULSE, Global("calls").GetInteger());
	// The rest follows in the next pulse: the rate is kept, not reset to now.
	EXPECT_TRUE(timer.Pulse());
	int iCalls = Global("calls").GetInteger();
	EXPECT_GE(iCalls, 12);
	EXPECT_LE(iCalls, IntervalsPassed());
}

TEST_F(TimerFixture, RepetitionsEndTheTimerAndArgumentsArriveInOrder)
{
	CSquirrelArguments* pArguments = new CSquirrelArguments();
	pArguments->push("a");
	pArguments->push(5);
	// An interval of 0 is due at every pulse, ten calls each.
	CTimer timer(&m_script, Function("count"), 0, 3, pArguments);
	EXPECT_FALSE(timer.Pulse());
	EXPECT_EQ(3, Global("calls").GetInteger());
	EXPECT_STREQ("a5a5a5", Global("seen").GetString());

	CTimer endless(&m_script, Function("count"), 0, -1, nullptr);
	EXPECT_TRUE(endless.Pulse());
	EXPECT_EQ(3 + TIMER_MAX_CALLS_PER_PULSE, Global("calls").GetInteger());
	endless.Kill();
	EXPECT_FALSE(endless.Pulse());
	EXPECT_EQ(3 + TIMER_MAX_CALLS_PER_PULSE, Global("calls").GetInteger());
}

TEST_F(TimerFixture, ManagerRemovesEndedTimersAndIdsAreNeverReused)
{
	CTimer* pOnce = new CTimer(&m_script, Function("count"), 0, 1, nullptr);
	CTimer* pEndless = new CTimer(&m_script, Function("count"), 1000000, -1, nullptr);
	unsigned int uiOnceId = pOnce->GetId();
	m_timers.Add(pOnce);
	m_timers.Add(pEndless);
	m_timers.Pulse();
	EXPECT_EQ(1u, m_timers.size());
	EXPECT_EQ(nullptr, m_timers.GetById(uiOnceId));
	EXPECT_EQ(pEndless, m_timers.GetById(pEndless->GetId()));

	// A new timer may reuse the storage of the ended one, never its id.
	CTimer* pNext = new CTimer(&m_script, Function("count"), 1000000, -1, nullptr);
	m_timers.Add(pNext);
	EXPECT_NE(uiOnceId, pNext->GetId());
	EXPECT_EQ(nullptr, m_timers.GetById(uiOnceId));
}

TEST_F(TimerFixture, TimerFunctionThatUnloadsItsScriptDuringThePulse)
{
	m_timers.Add(new CTimer(&m_script, Function("suicide"), 0, -1, nullptr));
	m_timers.Add(new CTimer(&m_script, Function("count"), 0, -1, nullptr));
	m_timers.Pulse();
	// The first call removed every timer of the script: no further call ran and
	// the list is empty after the pulse.
	EXPECT_EQ(1, Global("calls").GetInteger());
	EXPECT_TRUE(m_timers.empty());
}

namespace
{
int g_iRearms = 0;

// "rearm": what timer(chain, 0, 1) does from a timer function. Capped so a
// walk that never ends shows as a count instead of hanging the test.
SQInteger sq_rearm(SQVM* pVM)
{
	if (++g_iRearms < 1000)
	{
		g_pTimerManager->Add(new CTimer(g_pScript, GetRootSlot(pVM, "chain"), 0, 1, nullptr));
	}
	return CScriptNative(pVM).PushTrue();
}
} // namespace

// A timer function that schedules itself again with an interval of 0 ("run at the
// next pulse") must not keep one pulse busy for ever: a timer created during a
// pulse is first pulsed in the next one.
TEST_F(TimerFixture, TimersCreatedDuringAPulseWaitForTheNextOne)
{
	m_script.RegisterFunction("rearm", sq_rearm, 0, "");
	SQVM* pVM = m_script.GetVM();
	sq_pushroottable(pVM);
	sq_pushstring(pVM, "chain", -1);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(pVM, "calls++; rearm();", 17, "chain", SQTrue)));
	ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(pVM, -3, SQFalse)));
	sq_pop(pVM, 1);

	g_iRearms = 0;
	m_timers.Add(new CTimer(&m_script, Function("chain"), 0, 1, nullptr));
	for (int iPulse = 1; iPulse <= 3; ++iPulse)
	{
		m_timers.Pulse();
		EXPECT_EQ(iPulse, Global("calls").GetInteger());
		EXPECT_EQ(1u, m_timers.size());
	}
}
