// ListenerWake: while alive, opens and at once closes a TCP connection to a loopback
// port every few milliseconds, from a thread of its own.
//
// The web server's library looks at its stop request only when its listening socket
// wakes or after two seconds of quiet. A test that ends a server would wait those two
// seconds every time; a connection made while the server stops wakes the listener at
// once. The connection carries no bytes: it is never a request, and once the stop has
// been seen it is not even accepted.
#pragma once

#include <atomic>
#include <thread>

class ListenerWake
{
public:
	// No thread when iPort is not a valid port.
	explicit ListenerWake(int iPort);
	~ListenerWake();

private:
	std::atomic<bool> m_bStop{false};
	std::thread m_thread;

	ListenerWake(const ListenerWake&) = delete;
	ListenerWake& operator=(const ListenerWake&) = delete;
};
