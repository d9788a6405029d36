#include "Web/CWebGuard.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "CLogFile.h"
#include "CString.h"
#include "SharedUtility.h"

namespace
{
// Marks of requests whose connection the guard never saw (served between two looks)
// are dropped once there are this many more of them than open connections.
const size_t BEGUN_MARKS_SLACK = 1024;

struct SCounters
{
	unsigned long long ullReceived = 0;
	unsigned long long ullAcked = 0;
	int iUnread = 0;  // received, not yet read by the server
	int iUnacked = 0; // written by the server, not yet taken by the peer
};

SCounters ReadCounters(int iDescriptor)
{
	SCounters counters;
	tcp_info info;
	memset(&info, 0, sizeof(info));
	socklen_t length = sizeof(info);

	if (getsockopt(iDescriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0)
	{
		counters.ullReceived = info.tcpi_bytes_received;
		counters.ullAcked = info.tcpi_bytes_acked;
	}

	ioctl(iDescriptor, SIOCINQ, &counters.iUnread);
	ioctl(iDescriptor, SIOCOUTQ, &counters.iUnacked);
	return counters;
}
} // namespace

std::string SWebPeer::AddressText() const
{
	char szAddress[INET6_ADDRSTRLEN] = "?";
	inet_ntop(strAddress.size() == 4 ? AF_INET : AF_INET6, strAddress.data(), szAddress, sizeof(szAddress));
	return szAddress;
}

CWebGuard::CWebGuard(unsigned short usPort, const SWebGuardLimits& limits)
    : m_usPort(usPort), m_limits(limits), m_bStop(false)
{
	m_thread = std::thread(&CWebGuard::Run, this);
}

CWebGuard::~CWebGuard()
{
	{
		std::lock_guard<std::mutex> lock(m_stopMutex);
		m_bStop = true;
	}

	m_stopSignal.notify_all();

	if (m_thread.joinable())
		m_thread.join();
}

void CWebGuard::RequestBegun(const SWebPeer& peer)
{
	std::lock_guard<std::mutex> lock(m_begunMutex);
	m_begun.insert(peer);
}

bool CWebGuard::PeerOf(int iDescriptor, SWebPeer* pPeer)
{
	sockaddr_storage peer;
	socklen_t peerLength = sizeof(peer);

	if (getpeername(iDescriptor, (sockaddr*)&peer, &peerLength) != 0)
		return false;

	if (peer.ss_family == AF_INET)
	{
		const sockaddr_in* pAddress = (const sockaddr_in*)&peer;
		pPeer->strAddress.assign((const char*)&pAddress->sin_addr, sizeof(pAddress->sin_addr));
		pPeer->usPort = ntohs(pAddress->sin_port);
		return true;
	}

	if (peer.ss_family == AF_INET6)
	{
		const sockaddr_in6* pAddress = (const sockaddr_in6*)&peer;
		pPeer->strAddress.assign((const char*)&pAddress->sin6_addr, sizeof(pAddress->sin6_addr));
		pPeer->usPort = ntohs(pAddress->sin6_port);
		return true;
	}

	return false;
}

std::map<int, SWebPeer> CWebGuard::ListConnections(unsigned short usPort)
{
	std::map<int, SWebPeer> live;
	DIR* pDirectory = opendir("/proc/self/fd");

	if (!pDirectory)
		return live;

	while (dirent* pEntry = readdir(pDirectory))
	{
		char* szEnd = nullptr;
		long lDescriptor = strtol(pEntry->d_name, &szEnd, 10);

		if (szEnd == pEntry->d_name || *szEnd != '\0' || lDescriptor < 0 || lDescriptor == dirfd(pDirectory))
			continue;

		int iDescriptor = (int)lDescriptor;
		int iType = 0;
		socklen_t typeLength = sizeof(iType);

		if (getsockopt(iDescriptor, SOL_SOCKET, SO_TYPE, &iType, &typeLength) != 0 || iType != SOCK_STREAM)
			continue;

		sockaddr_storage local;
		socklen_t localLength = sizeof(local);

		if (getsockname(iDescriptor, (sockaddr*)&local, &localLength) != 0)
			continue;

		unsigned short usLocalPort = 0;

		if (local.ss_family == AF_INET)
			usLocalPort = ntohs(((sockaddr_in*)&local)->sin_port);
		else if (local.ss_family == AF_INET6)
			usLocalPort = ntohs(((sockaddr_in6*)&local)->sin6_port);

		SWebPeer peer;

		if (usLocalPort == usPort && PeerOf(iDescriptor, &peer))
			live[iDescriptor] = peer;
	}

	closedir(pDirectory);
	return live;
}

void CWebGuard::Run()
{
	std::unique_lock<std::mutex> lock(m_stopMutex);

	while (!m_bStop)
	{
		m_stopSignal.wait_for(lock, std::chrono::milliseconds(WEB_GUARD_INTERVAL_MS));

		if (m_bStop)
			break;

		lock.unlock();
		Look();
		lock.lock();
	}
}

void CWebGuard::Look()
{
	unsigned int uiNow = SharedUtility::GetTime();
	Update(uiNow);
	CloseSlowHeads(uiNow);
	CloseSlowDownloads(uiNow);
	EnforceShares();
}

void CWebGuard::Update(unsigned int uiNowMs)
{
	std::map<int, SWebPeer> live = ListConnections(m_usPort);
	std::map<int, SConnection> connections;
	std::set<SWebPeer> gone;

	for (const auto& known : m_connections)
	{
		auto it = live.find(known.first);

		if (it == live.end() || !(it->second == known.second.peer))
			gone.insert(known.second.peer);
	}

	// The marks are read once: the library's workers wait for the lock, not for the
	// kernel counters read below.
	std::set<SWebPeer> begun;
	{
		std::lock_guard<std::mutex> lock(m_begunMutex);

		for (const SWebPeer& peer : gone)
			m_begun.erase(peer);

		if (m_begun.size() > live.size() + BEGUN_MARKS_SLACK)
		{
			std::set<SWebPeer> open;

			for (const auto& entry : live)
				open.insert(entry.second);

			for (auto it = m_begun.begin(); it != m_begun.end();)
				it = open.count(*it) ? std::next(it) : m_begun.erase(it);
		}

		begun = m_begun;
	}

	for (const auto& entry : live)
	{
		auto known = m_connections.find(entry.first);
		SConnection connection;

		if (known != m_connections.end() && known->second.peer == entry.second)
			connection = known->second;
		else
		{
			connection.peer = entry.second;
			connection.uiFirstSeenMs = uiNowMs;
		}

		SCounters counters = ReadCounters(entry.first);
		connection.ullProgress =
		    (counters.ullReceived - connection.ullReceived) + (counters.ullAcked - connection.ullAcked);
		connection.ullReceived = counters.ullReceived;
		connection.ullAcked = counters.ullAcked;
		connection.iUnacked = counters.iUnacked;

		if (!connection.bBegun && begun.count(connection.peer))
		{
			connection.bBegun = true;
			connection.uiPeriodStartMs = uiNowMs;
			connection.ullPeriodAcked = connection.ullAcked;
		}

		// Keep-alive is off, so an answered request keeps its worker until the connection
		// ends. A request that is still arriving holds one too once a worker has read what
		// came so far; one waiting for a worker has its bytes unread.
		connection.bHoldsWorker = connection.bBegun || counters.iUnread == 0;
		connections[entry.first] = connection;
	}

	m_connections.swap(connections);
}

void CWebGuard::CloseSlowHeads(unsigned int uiNowMs)
{
	if (m_limits.uiHeadTimeoutMs == 0)
		return;

	String strReason("its request did not arrive whole within %u ms (webheadtimeout)", m_limits.uiHeadTimeoutMs);

	for (auto& entry : m_connections)
	{
		SConnection& connection = entry.second;

		if (!connection.bClosed && !connection.bBegun && connection.bHoldsWorker &&
		    (uiNowMs - connection.uiFirstSeenMs) >= m_limits.uiHeadTimeoutMs)
			Close(entry.first, connection, m_headLog, strReason.Get());
	}
}

void CWebGuard::CloseSlowDownloads(unsigned int uiNowMs)
{
	if (m_limits.uiMinRate == 0)
		return;

	String strReason("it took less than %u bytes a second (webminrate)", m_limits.uiMinRate);
	unsigned long long ullPeriodMinimum = (unsigned long long)m_limits.uiMinRate * WEB_RATE_PERIOD_MS / 1000;

	for (auto& entry : m_connections)
	{
		SConnection& connection = entry.second;

		if (connection.bClosed || !connection.bBegun || (uiNowMs - connection.uiPeriodStartMs) < WEB_RATE_PERIOD_MS)
			continue;

		// Only while the server has bytes waiting for the peer: a response that is being
		// read from the disk, or that has all been taken, is not the peer's delay.
		if (connection.iUnacked > 0 && connection.ullAcked - connection.ullPeriodAcked < ullPeriodMinimum)
		{
			Close(entry.first, connection, m_rateLog, strReason.Get());
			continue;
		}

		connection.uiPeriodStartMs = uiNowMs;
		connection.ullPeriodAcked = connection.ullAcked;
	}
}

void CWebGuard::EnforceShares()
{
	if (m_limits.uiThreadsPerAddress == 0)
		return;

	std::map<std::string, std::vector<int>> holding;
	size_t sHolding = 0;
	size_t sOpen = 0;

	for (const auto& entry : m_connections)
	{
		if (entry.second.bClosed)
			continue;

		sOpen++;

		if (entry.second.bHoldsWorker)
		{
			holding[entry.second.peer.strAddress].push_back(entry.first);
			sHolding++;
		}
	}

	// Nobody waits while a worker is free: a crowd behind one address (a LAN party, a
	// NAT) may use every worker then.
	if (sHolding < m_limits.uiThreads || sOpen <= sHolding)
		return;

	String strReason("every web thread was busy and that address held more than its share of %u "
	                 "(webthreadsperaddress)",
	                 m_limits.uiThreadsPerAddress);

	for (auto& address : holding)
	{
		std::vector<int>& descriptors = address.second;

		if (descriptors.size() <= m_limits.uiThreadsPerAddress)
			continue;

		// The least progress since the last look first; of equals, the newest.
		std::sort(descriptors.begin(), descriptors.end(),
		          [this](int iLeft, int iRight)
		          {
			          const SConnection& left = m_connections[iLeft];
			          const SConnection& right = m_connections[iRight];
			          if (left.ullProgress != right.ullProgress)
				          return left.ullProgress < right.ullProgress;
			          return (int)(left.uiFirstSeenMs - right.uiFirstSeenMs) > 0;
		          });

		size_t sExcess = descriptors.size() - m_limits.uiThreadsPerAddress;

		for (size_t i = 0; i < sExcess; i++)
			Close(descriptors[i], m_connections[descriptors[i]], m_shareLog, strReason.Get());
	}
}

bool CWebGuard::Close(int iDescriptor, SConnection& connection, SRefusalLog& log, const char* szReason)
{
	// The descriptor may have been closed and handed to another connection since the look.
	SWebPeer peer;

	if (!PeerOf(iDescriptor, &peer) || !(peer == connection.peer))
		return false;

	shutdown(iDescriptor, SHUT_RDWR);
	connection.bClosed = true;

	unsigned int uiNow = SharedUtility::GetTime();

	if (log.bLogged && (uiNow - log.uiLastLog) < WEB_GUARD_LOG_INTERVAL_MS)
	{
		log.uiSinceLog++;
		return true;
	}

	CLogFile::Printf("[network] Closed a web connection from %s: %s; %u more were closed for this since the last "
	                 "such line.",
	                 peer.AddressText().c_str(), szReason, log.uiSinceLog);
	log.uiSinceLog = 0;
	log.uiLastLog = uiNow;
	log.bLogged = true;
	return true;
}
