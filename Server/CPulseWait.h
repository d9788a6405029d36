// CPulseWait: the main loop's wait between pulses, which other threads end early.
//
// The main loop pulses, then waits up to a pulse interval. What gives the main thread
// work from another thread ends the wait, so that work is taken at once instead of
// after the rest of a fixed sleep, and an idle server may wait long between pulses
// without answering late: the network thread queuing a message (Wake: the main loop
// reads the network), the web server queuing a request for "onWebRequest" or a
// script's web request finishing (RequestPulse: the main loop pulses everything).
#pragma once

#include <chrono>

// RequestPulse wakes the loop only when its wait has more than this left: a busy
// server pulses that often anyway, and a burst of web requests does not turn into
// a pulse each.
#define PULSE_REQUEST_WAKE_AFTER_MS 5

class CPulseWait
{
public:
	// Any thread; cheap when a wake is already pending (a burst of messages makes
	// one wake). Safe from RakNet's threads: it never waits for the main thread.
	static void Wake();
	// Any thread: the main loop's next pass is a whole pulse; wakes it when its wait
	// has more than PULSE_REQUEST_WAKE_AFTER_MS left.
	static void RequestPulse();
	// Main thread: returns at the deadline, or at once when Wake was called since
	// the previous return. True when woken.
	static bool WaitUntil(std::chrono::steady_clock::time_point deadline);
	// Main thread: whether RequestPulse was called since the previous answer.
	static bool TakePulseRequest();
	// The shape of RakNet's packet-queued callback.
	static void WakeCallback(void*) { Wake(); }
};
