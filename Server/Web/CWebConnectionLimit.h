// CWebConnectionLimit: at most "webconnectionlimit" connections from one address on the
// web port. Applied each time a library worker takes up a new connection
// (init_connection), before a byte of it is read.
//
// CivetWeb 1.15 hands init_connection neither the socket nor the peer (its request
// information is not filled in yet: mg_get_request_info answers null there), and no
// other callback runs between the accept and the first read. The open connections are
// therefore found among the process's own sockets (CWebGuard::ListConnections), keyed by
// descriptor with the peer, so that a reused descriptor is told apart. The look and the
// decision happen under one lock: two workers deciding from looks of different moments
// could each admit a connection the other has counted. Any worker thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "Web/CWebGuard.h"

class CPerfMonitor;

class CWebConnectionLimit
{
public:
	// uiLimit 0: no limit (nothing is looked at). Refusals are counted into perf.
	CWebConnectionLimit(unsigned short usPort, unsigned int uiLimit, CPerfMonitor& perf);

	// Shuts down every connection to the port that is new since the last look and over
	// its address's limit; connections admitted earlier keep their place. A refusal is
	// logged at most once a WEB_REFUSAL_LOG_INTERVAL_MS.
	void AdmitNew();

private:
	typedef std::map<int, SWebPeer> ConnectionMap;
	typedef std::map<std::string, unsigned int> AddressCounts;

	const unsigned short m_usPort;
	const unsigned int m_uiLimit;
	CPerfMonitor& m_perf;
	std::mutex m_mutex;
	ConnectionMap m_admitted;
	ConnectionMap m_refused;
	unsigned int m_uiRefusedSinceLog;
	unsigned int m_uiLastRefusalLog;
	bool m_bRefusalLogged;

	// The connections of live admitted at an earlier look, into admitted and counted.
	void KeepAdmitted(const ConnectionMap& live, ConnectionMap* pAdmitted, AddressCounts* pCounts) const;
	// The other connections of live: refused earlier, admitted while their address is
	// under the limit, or shut down.
	void SortNew(const ConnectionMap& live, ConnectionMap* pAdmitted, ConnectionMap* pRefused, AddressCounts* pCounts);
	void LogRefusal(const SWebPeer& peer);
};
