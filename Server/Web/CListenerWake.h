// CListenerWake: while alive, opens and at once closes a TCP connection to a loopback
// port every few milliseconds, from a thread of its own.
//
// The web server's library looks at its stop request only when its listening socket
// wakes or after two seconds of quiet, so every shutdown would wait those two seconds;
// a connection made while it stops wakes the listener at once. The connection carries no
// bytes: it is never a request, and once the stop has been seen it is not even accepted.
#pragma once

#include <atomic>
#include <thread>

class CListenerWake
{
public:
	// No thread when iPort is not a valid port.
	explicit CListenerWake(int iPort);
	~CListenerWake();

private:
	std::atomic<bool> m_bStop{false};
	std::thread m_thread;

	CListenerWake(const CListenerWake&) = delete;
	CListenerWake& operator=(const CListenerWake&) = delete;
};
