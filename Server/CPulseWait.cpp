#include "CPulseWait.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace
{
std::mutex s_mutex;
std::condition_variable s_condition;
std::atomic<bool> s_bWakePending(false);
std::atomic<bool> s_bPulseRequested(false);
// The end of the main loop's current wait (steady clock ticks), 0 while it does
// not wait.
std::atomic<long long> s_llWaitEnd(0);
} // namespace

void CPulseWait::Wake()
{
	// Only the first wake of a burst takes the lock. The main thread clears the flag
	// when its wait returns, before it looks for work, so work queued before a wake
	// that found the flag still set is seen by that look.
	if (s_bWakePending.exchange(true))
		return;
	std::lock_guard<std::mutex> lock(s_mutex);
	s_condition.notify_one();
}

void CPulseWait::RequestPulse()
{
	// Already asked and not yet taken: whoever asked first has done what is needed.
	if (s_bPulseRequested.exchange(true))
		return;
	long long llWaitEnd = s_llWaitEnd.load();
	long long llWakeAfter = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
	                            std::chrono::milliseconds(PULSE_REQUEST_WAKE_AFTER_MS))
	                            .count();
	if (llWaitEnd != 0 && llWaitEnd - std::chrono::steady_clock::now().time_since_epoch().count() > llWakeAfter)
		Wake();
}

bool CPulseWait::WaitUntil(std::chrono::steady_clock::time_point deadline)
{
	// Published before the flags are looked at: a request made before that look is
	// seen by it, one made after it sees the wait and wakes it.
	s_llWaitEnd.store(deadline.time_since_epoch().count());
	bool bLongWait =
	    deadline - std::chrono::steady_clock::now() > std::chrono::milliseconds(PULSE_REQUEST_WAKE_AFTER_MS);
	std::unique_lock<std::mutex> lock(s_mutex);
	bool bWoken = s_condition.wait_until(
	    lock, deadline, [bLongWait] { return s_bWakePending.load() || (bLongWait && s_bPulseRequested.load()); });
	s_bWakePending.store(false);
	s_llWaitEnd.store(0);
	return bWoken;
}

bool CPulseWait::TakePulseRequest()
{
	return s_bPulseRequested.exchange(false);
}
