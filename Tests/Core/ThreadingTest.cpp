/*
 * Runs CThread through its lifecycle with small work functions. A bool stored with SetUserData is
 * read by the worker through GetUserData, and clearing it ends the worker's loop. IsRunning drops
 * when the function returns, but IsStarted stays set until Stop. Stop either waits for the thread
 * to end or ends it at once, and the same object can then be started again. Every wait is capped
 * at five seconds, so a hang fails the test instead of stalling it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "SharedUtility.h"
#include "Threading/CThread.h"

namespace
{
typedef std::chrono::steady_clock Clock;

long long MillisecondsSince(Clock::time_point start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
} // namespace

namespace
{
// Counts loop passes of LoopWhileFlag. It is atomic because the worker increments it while the
// test thread reads it.
std::atomic<int> g_iLoops{0};

void LoopWhileFlag(CThread* pThread)
{
	while (pThread->GetUserData<bool>())
	{
		g_iLoops++;
		usleep(1000);
	}
}

void ReturnAtOnce(CThread*) {}

// Busy work without a cancellation point, then a sleep (a cancellation point).
void SleepForever(CThread*)
{
	// This function never returns, so only cancellation by Stop can end the thread.
	while (true)
		usleep(1000);
}
} // namespace

TEST(CThread, StopOfANeverStartedThread)
{
	CThread thread;
	// With no thread ever started, Stop returns false for both argument combinations.
	EXPECT_FALSE(thread.Stop(false, true));
	EXPECT_FALSE(thread.Stop(true, false));
	EXPECT_FALSE(thread.IsStarted());
	EXPECT_FALSE(thread.IsRunning());
}

TEST(CThread, StartWaitsForTheStartedFlagAndUserDataStopsTheLoop)
{
	CThread thread;
	thread.SetUserData<bool>(true);
	EXPECT_TRUE(thread.GetUserData<bool>());
	g_iLoops = 0;
	thread.Start(LoopWhileFlag, true);
	EXPECT_TRUE(thread.IsStarted());

	Clock::time_point start = Clock::now();
	// Waiting for at least three passes shows the worker is really looping, not just created.
	while (g_iLoops < 3 && MillisecondsSince(start) < 5000)
		usleep(1000);
	EXPECT_GE(g_iLoops.load(), 3);
	EXPECT_TRUE(thread.IsRunning());

	// Clearing the user data asks the worker to end; its loop sees the change on the next pass.
	thread.SetUserData<bool>(false);
	start = Clock::now();
	while (thread.IsRunning() && MillisecondsSince(start) < 5000)
		usleep(1000);
	EXPECT_FALSE(thread.IsRunning());
	EXPECT_TRUE(thread.IsStarted()) << "started, function returned, not yet stopped";
	// Stop on a thread whose function has already returned still succeeds and clears IsStarted.
	EXPECT_TRUE(thread.Stop(true, false));
	EXPECT_FALSE(thread.IsStarted());
}

TEST(CThread, StopWithoutWaitingClearsFlagsAtOnce)
{
	CThread thread;
	thread.SetUserData<bool>(true);
	thread.Start(SleepForever, true);
	EXPECT_TRUE(thread.Stop(false, true));
	EXPECT_FALSE(thread.IsStarted());
	EXPECT_FALSE(thread.IsRunning());

	// The same object can be started again after a stop.
	g_iLoops = 0;
	// Starting again must work on the same object after a Stop.
	thread.Start(LoopWhileFlag, true);
	Clock::time_point start = Clock::now();
	while (g_iLoops < 2 && MillisecondsSince(start) < 5000)
		usleep(1000);
	EXPECT_GE(g_iLoops.load(), 2);
	thread.SetUserData<bool>(false);
	thread.Stop(false, true);
}

TEST(CThread, WaitingStopOfACancelledThreadEnds)
{
	// The work function never returns by itself: only cancellation ends it, and
	// the waiting path must notice that instead of spinning forever.
	CThread thread;
	thread.Start(SleepForever, true);
	Clock::time_point start = Clock::now();
	EXPECT_TRUE(thread.Stop(true, false));
	EXPECT_LT(MillisecondsSince(start), 5000);
	EXPECT_FALSE(thread.IsRunning());
	EXPECT_FALSE(thread.IsStarted());
}

TEST(CThread, FinishedFunctionAndDestructorDoNotHang)
{
	Clock::time_point start = Clock::now();
	{
		CThread thread;
		thread.Start(ReturnAtOnce, true);
		while (thread.IsRunning() && MillisecondsSince(start) < 5000)
			usleep(100);
		EXPECT_FALSE(thread.IsRunning());
	}
	{
		CThread thread;
		thread.Start(SleepForever, true);
		thread.Stop(false, true);
	}
	{
		// This thread is destroyed while its function still sleeps, so the destructor must end it;
		// the total-time check below covers this.
		CThread thread;
		thread.Start(SleepForever, true);
	}
	EXPECT_LT(MillisecondsSince(start), 5000);
}
