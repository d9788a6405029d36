// CClientLog: the log lines one client's input causes (chat, spawns, deaths, seat changes,
// refused requests), at most CLIENT_LOG_BURST at once and CLIENT_LOG_PER_SECOND a second on
// average. Lines beyond that are left out and counted; the next line written is preceded by
// "[network] <n> log lines caused by <who> were left out.", so a client flooding the server
// with requests cannot flood the log. Main thread only.
#pragma once

#include <string>

#include "CRateLimit.h"

#define CLIENT_LOG_PER_SECOND 5
#define CLIENT_LOG_BURST 20

class CClientLog
{
public:
	CClientLog() : m_limit(CLIENT_LOG_PER_SECOND, CLIENT_LOG_BURST) {}

	// Who the left-out lines are counted for in the log ("player Nick", an address).
	void SetSubject(const std::string& strSubject) { m_strSubject = strSubject; }
	const std::string& GetSubject() const { return m_strSubject; }

	// Writes the line through CLogFile when the allowance has room; false when it is left out.
	bool Printf(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));

private:
	CRateLimit m_limit;
	std::string m_strSubject;
};
