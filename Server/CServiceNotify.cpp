/*
 * Sends the service manager's notify messages as single datagrams over a unix socket that the
 * constructor sets up once from NOTIFY_SOCKET, and paces the watchdog messages sent from the main
 * loop. The constructor decides everything. A socket below zero turns every later call into a
 * no-op, and a zero watchdog interval does the same for Pulse. Ready, Stopping and Pulse all go
 * through Send, which logs only its first failure.
 */
#include "CServiceNotify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "CLogFile.h"

CServiceNotify::CServiceNotify()
    : m_iSocket(-1), m_address(), m_addressLength(0), m_watchdogInterval(0), m_bSendFailureLogged(false)
{
	const char* szSocket = getenv("NOTIFY_SOCKET");
	if (!szSocket || !*szSocket)
		return;

	size_t sLength = strlen(szSocket);
	bool bAbstract = szSocket[0] == '@';
	// Only an absolute path or an @ name is taken. A name as long as sun_path or longer is
	// refused, which keeps room for the terminator of a path.
	if ((szSocket[0] != '/' && !bAbstract) || sLength >= sizeof(m_address.sun_path))
	{
		CLogFile::Printf("[error] NOTIFY_SOCKET '%s' is not a unix socket path; the service manager is not told of "
		                 "the server's state.",
		                 szSocket);
		return;
	}

	m_address.sun_family = AF_UNIX;
	memcpy(m_address.sun_path, szSocket, sLength);
	// An abstract name starts with a zero byte and is not terminated: its length counts.
	if (bAbstract)
		m_address.sun_path[0] = '\0';
	// For "/run/n.sock" (11 bytes) the length is the offset of sun_path plus 12, the terminator
	// included. For "@name" (5 bytes) it is the offset plus 5, with the leading zero in place of
	// the @.
	m_addressLength = (socklen_t)(offsetof(sockaddr_un, sun_path) + sLength + (bAbstract ? 0 : 1));

	m_iSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (m_iSocket < 0)
	{
		CLogFile::Printf("[error] Could not open a socket to the service manager: %s.", strerror(errno));
		return;
	}

	const char* szWatchdog = getenv("WATCHDOG_USEC");
	const char* szWatchdogPid = getenv("WATCHDOG_PID");
	bool bForUs = !szWatchdogPid || !*szWatchdogPid || strtoll(szWatchdogPid, nullptr, 10) == (long long)getpid();
	if (szWatchdog && *szWatchdog && bForUs)
	{
		char* szEnd = nullptr;
		// The end pointer must reach the terminator, so "30s" or "5000 " is refused rather than
		// read as its numeric prefix.
		long long iMicroseconds = strtoll(szWatchdog, &szEnd, 10);
		if (szEnd && *szEnd == '\0' && iMicroseconds > 0)
		{
			m_watchdogInterval = std::chrono::microseconds(iMicroseconds);
			// Setting the next pet to now makes the first Pulse send WATCHDOG=1 at once.
			m_nextPet = std::chrono::steady_clock::now();
		}
		else
			CLogFile::Printf("[error] WATCHDOG_USEC '%s' is not a number of microseconds; the watchdog is not petted.",
			                 szWatchdog);
	}
}

CServiceNotify::~CServiceNotify()
{
	if (m_iSocket >= 0)
		close(m_iSocket);
}

bool CServiceNotify::Send(const char* szMessage)
{
	if (m_iSocket < 0)
		return false;
	ssize_t iSent =
	    sendto(m_iSocket, szMessage, strlen(szMessage), MSG_NOSIGNAL, (const sockaddr*)&m_address, m_addressLength);
	if (iSent >= 0)
		return true;
	if (!m_bSendFailureLogged)
	{
		m_bSendFailureLogged = true;
		CLogFile::Printf("[error] Could not tell the service manager '%s': %s.", szMessage, strerror(errno));
	}
	return false;
}

void CServiceNotify::Ready()
{
	Send("READY=1");
}

void CServiceNotify::Stopping()
{
	Send("STOPPING=1");
}

void CServiceNotify::Pulse()
{
	if (m_iSocket < 0 || m_watchdogInterval.count() <= 0)
		return;
	std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
	if (now < m_nextPet)
		return;
	m_nextPet = now + m_watchdogInterval / 2;
	Send("WATCHDOG=1");
}
