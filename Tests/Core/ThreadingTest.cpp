#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "SharedUtility.h"
#include "Threading/CMutex.h"
#include "Threading/CThread.h"

namespace
{
typedef std::chrono::steady_clock Clock;

long long MillisecondsSince(Clock::time_point start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Holds a mutex on another thread until released.
class HolderThread
{
public:
	explicit HolderThread(CMutex& mutex)
	{
		m_thread = std::thread(
		    [this, &mutex]
		    {
			    mutex.Lock();
			    m_bHeld = true;
			    while (!m_bRelease)
				    usleep(100);
			    mutex.Unlock();
		    });
		while (!m_bHeld)
			usleep(100);
	}

	~HolderThread()
	{
		m_bRelease = true;
		m_thread.join();
	}

private:
	std::thread m_thread;
	std::atomic<bool> m_bHeld{false};
	std::atomic<bool> m_bRelease{false};
};
} // namespace

TEST(CMutex, TryLockOnAFreeAndAHeldMutex)
{
	CMutex mutex;
	ASSERT_TRUE(mutex.TryLock(0));
	EXPECT_EQ(mutex.GetLockCount(), 1);
	{
		// Held by this thread: another thread cannot take it.
		std::atomic<bool> bOther{true};
		std::thread([&] { bOther = mutex.TryLock(0); }).join();
		EXPECT_FALSE(bOther);
	}
	mutex.Unlock();
	EXPECT_EQ(mutex.GetLockCount(), 0);

	HolderThread holder(mutex);
	Clock::time_point start = Clock::now();
	EXPECT_FALSE(mutex.TryLock(0));
	EXPECT_FALSE(mutex.TryLock(1));
	EXPECT_FALSE(mutex.TryLock(20));
	long long llWaited = MillisecondsSince(start);
	EXPECT_GE(llWaited, 19);
	EXPECT_LT(llWaited, 2000);
}

TEST(CMutex, IsReentrant)
{
	CMutex mutex;
	mutex.Lock();
	Clock::time_point start = Clock::now();
	EXPECT_TRUE(mutex.TryLock(1));
	EXPECT_TRUE(mutex.TryLock(0));
	// The takes succeed, so nothing waited for its own thread; the bound only catches a
	// take that hangs, as generous as the one above so a busy machine cannot reach it.
	EXPECT_LT(MillisecondsSince(start), 2000);
	EXPECT_EQ(mutex.GetLockCount(), 3);
	mutex.Unlock();
	mutex.Unlock();
	std::atomic<bool> bOther{true};
	std::thread([&] { bOther = mutex.TryLock(0); }).join();
	EXPECT_FALSE(bOther) << "one take is still held";
	mutex.Unlock();
	std::thread(
	    [&]
	    {
		    bOther = mutex.TryLock(0);
		    if (bOther)
			    mutex.Unlock();
	    })
	    .join();
	EXPECT_TRUE(bOther);
}

namespace
{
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
	while (true)
		usleep(1000);
}
} // namespace

TEST(CThread, StopOfANeverStartedThread)
{
	CThread thread;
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
	while (g_iLoops < 3 && MillisecondsSince(start) < 5000)
		usleep(1000);
	EXPECT_GE(g_iLoops.load(), 3);
	EXPECT_TRUE(thread.IsRunning());

	thread.SetUserData<bool>(false);
	start = Clock::now();
	while (thread.IsRunning() && MillisecondsSince(start) < 5000)
		usleep(1000);
	EXPECT_FALSE(thread.IsRunning());
	EXPECT_TRUE(thread.IsStarted()) << "started, function returned, not yet stopped";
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
		CThread thread;
		thread.Start(SleepForever, true);
	}
	EXPECT_LT(MillisecondsSince(start), 5000);
}
