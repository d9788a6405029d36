// CPulseWait: the main loop's wait between pulses, which other threads end early.
//
// The main loop pulses, then waits up to a pulse interval. What gives the main thread
// work from another thread asks for a pulse: RakNet queuing a packet, the web server
// queuing a request for "onWebRequest", a script's web request finishing. A long wait
// (an idle server's) ends at once, so the server may sleep long without answering
// late; a short one (a busy server's) runs out as it would, so a stream of packets
// does not turn into a pass each.
#pragma once

#include <chrono>

// A request for a pulse ends the main loop's wait only when more than this is left
// of it: the interval of a busy server, which pulses that often anyway.
#define PULSE_REQUEST_WAKE_AFTER_MS 5

class CPulseWait
{
public:
	// Any thread: the main loop's next pass is a pulse; ends its wait when more than
	// PULSE_REQUEST_WAKE_AFTER_MS of it is left. Cheap, and never waits for the main
	// thread (RakNet's threads call it for every packet).
	static void RequestPulse();
	// Any thread: ends the main loop's wait whatever is left of it.
	static void Wake();
	// Main thread: returns at the deadline, or earlier as above. True when woken.
	static bool WaitUntil(std::chrono::steady_clock::time_point deadline);
	// Main thread: whether a pulse was asked for since the previous answer.
	static bool TakePulseRequest();
	// RequestPulse in the shape of RakNet's packet-queued callback.
	static void PacketQueuedCallback(void*) { RequestPulse(); }
};
