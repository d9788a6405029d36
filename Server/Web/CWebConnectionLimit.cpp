/*
 * Limits the connections one peer address may hold on a port. Each AdmitNew lists the port's live
 * sockets and keeps those admitted at the previous look whose descriptor and peer still match. It
 * then admits new ones while their address is under the limit and shuts down the rest. The new
 * admitted and refused maps replace the old ones, so ended sockets drop out. Refusals are counted
 * and logged at a bounded rate.
 */
#include "Web/CWebConnectionLimit.h"

#include <sys/socket.h>

#include "CLogFile.h"
#include "Perf/CPerfMonitor.h"
#include "SharedUtility.h"
#include "Web/CWebServer.h"

CWebConnectionLimit::CWebConnectionLimit(unsigned short usPort, unsigned int uiLimit, CPerfMonitor& perf)
    : m_usPort(usPort), m_uiLimit(uiLimit), m_perf(perf), m_uiRefusedSinceLog(0), m_uiLastRefusalLog(0),
      m_bRefusalLogged(false)
{
}

void CWebConnectionLimit::AdmitNew()
{
	if (m_uiLimit == 0)
		return;

	std::lock_guard<std::mutex> lock(m_mutex);
	// Every open connection to the web port, as it is now.
	ConnectionMap live = CWebGuard::ListConnections(m_usPort);
	ConnectionMap admitted;
	ConnectionMap refused;
	AddressCounts counts;
	// Earlier admissions are counted first, so a newcomer never displaces a connection already
	// admitted. With limit 2, if address A holds admitted descriptors 7 and 8, a new descriptor 9
	// from A finds a count of 2 and is shut down.
	KeepAdmitted(live, &admitted, &counts);
	SortNew(live, &admitted, &refused, &counts);
	m_admitted.swap(admitted);
	m_refused.swap(refused);
}

void CWebConnectionLimit::KeepAdmitted(const ConnectionMap& live, ConnectionMap* pAdmitted,
                                       AddressCounts* pCounts) const
{
	for (const auto& connection : live)
	{
		auto it = m_admitted.find(connection.first);

		if (it != m_admitted.end() && it->second == connection.second)
		{
			pAdmitted->insert(connection);
			(*pCounts)[connection.second.strAddress]++;
		}
	}
}

void CWebConnectionLimit::SortNew(const ConnectionMap& live, ConnectionMap* pAdmitted, ConnectionMap* pRefused,
                                  AddressCounts* pCounts)
{
	for (const auto& connection : live)
	{
		if (pAdmitted->count(connection.first))
			continue;

		auto it = m_refused.find(connection.first);

		// A connection shut down at an earlier look stays refused, so it is not counted against
		// its address, shut down again or logged twice.
		if (it != m_refused.end() && it->second == connection.second)
		{
			pRefused->insert(connection);
			continue;
		}

		unsigned int& uiCount = (*pCounts)[connection.second.strAddress];

		if (uiCount < m_uiLimit)
		{
			uiCount++;
			pAdmitted->insert(connection);
			continue;
		}

		// Shut down, not closed: the descriptor stays the library's, whose read then ends
		// at once and which closes it as any connection the peer ended.
		shutdown(connection.first, SHUT_RDWR);
		pRefused->insert(connection);
		LogRefusal(connection.second);
	}
}

void CWebConnectionLimit::LogRefusal(const SWebPeer& peer)
{
	m_perf.Count(ePerfCounter::RefusedWebConnections);
	// One address can open connections far faster than anyone reads the log.
	unsigned int uiNow = SharedUtility::GetTime();

	// The unsigned subtraction keeps this interval check correct when the millisecond counter
	// wraps around.
	if (m_bRefusalLogged && (uiNow - m_uiLastRefusalLog) < WEB_REFUSAL_LOG_INTERVAL_MS)
	{
		m_uiRefusedSinceLog++;
		return;
	}

	CLogFile::Printf("[network] Closed a web connection from %s: that address already holds %u (webconnectionlimit); "
	                 "%u more were closed since the last such line.",
	                 peer.AddressText().c_str(), m_uiLimit, m_uiRefusedSinceLog);
	m_uiRefusedSinceLog = 0;
	m_uiLastRefusalLog = uiNow;
	m_bRefusalLogged = true;
}
