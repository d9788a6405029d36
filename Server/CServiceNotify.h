// CServiceNotify: tells a service manager (systemd, Type=notify) how the server is doing,
// by its notify protocol: one datagram a message to the unix socket named in NOTIFY_SOCKET
// ("@name" is an abstract socket). READY=1 once the server accepts players, STOPPING=1 when
// it begins to stop, and WATCHDOG=1 from the main loop at half the interval the manager
// asks for in WATCHDOG_USEC (only when WATCHDOG_PID is unset or names this process), so a
// main loop that hangs stops petting and is restarted. Without NOTIFY_SOCKET it does nothing.
// Main thread only.
#pragma once

#include <chrono>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>

class CServiceNotify
{
public:
	// Reads the environment once.
	CServiceNotify();
	~CServiceNotify();

	void Ready();
	void Stopping();
	// Pets the watchdog when half its interval has passed since the last time.
	void Pulse();

	bool IsEnabled() const { return m_iSocket >= 0; }

private:
	int m_iSocket;
	sockaddr_un m_address;
	socklen_t m_addressLength;
	std::chrono::microseconds m_watchdogInterval;
	std::chrono::steady_clock::time_point m_nextPet;

	// False when the datagram could not be sent (logged once).
	bool Send(const char* szMessage);
	bool m_bSendFailureLogged;
};
