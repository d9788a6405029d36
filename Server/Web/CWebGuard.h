// CWebGuard: keeps the web server's worker threads for clients that use them.
//
// CivetWeb gives every connection a worker thread of its own from the moment it starts
// reading the request until the response is sent, and the library itself only limits
// how long one read or write may wait. A few addresses that trickle request heads, or
// take a large file a byte at a time, can therefore hold every worker, and joining
// players' downloads wait until they fail. The guard looks at the web port's open
// connections a few times a second (the library hands its callbacks no socket, so they
// are found among the process's own sockets, and their progress is read from the
// kernel's TCP counters) and closes:
//   - a connection whose request has not arrived whole within the head time
//     ("webheadtimeout"; a real client sends its request at once);
//   - a download whose client takes less than "webminrate" bytes a second, measured
//     over each WEB_RATE_PERIOD_MS while the server has data waiting for it;
//   - while every worker is busy and connections wait for one: from an address that
//     holds more than its share of the workers ("webthreadsperaddress"), the ones that
//     made the least progress since the last look, until it holds its share.
// A closed connection is shut down, not closed: its descriptor stays the library's,
// whose read or write then ends at once and which closes it as any connection the peer
// ended.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// Time for a request's line and headers to arrive while it holds a worker, when
// "webheadtimeout" is not given.
#define WEB_HEAD_TIMEOUT_DEFAULT_MS 3000
// Bytes a second a download must at least move, when "webminrate" is not given.
#define WEB_MIN_RATE_DEFAULT 4096
// The span over which a download's rate is measured.
#define WEB_RATE_PERIOD_MS 5000
// How often the guard looks at the connections.
#define WEB_GUARD_INTERVAL_MS 250
// Closed connections are reported in at most one log line per this time and reason.
#define WEB_GUARD_LOG_INTERVAL_MS 60000

// A connected peer of the web port: address bytes (4 or 16) and port.
struct SWebPeer
{
	std::string strAddress;
	unsigned short usPort = 0;
	bool operator==(const SWebPeer& other) const { return usPort == other.usPort && strAddress == other.strAddress; }
	bool operator<(const SWebPeer& other) const
	{
		return strAddress != other.strAddress ? strAddress < other.strAddress : usPort < other.usPort;
	}
	// The address as text ("127.0.0.2").
	std::string AddressText() const;
};

struct SWebGuardLimits
{
	unsigned int uiThreads = 16;
	// 0 turns the rule off.
	unsigned int uiHeadTimeoutMs = WEB_HEAD_TIMEOUT_DEFAULT_MS;
	unsigned int uiMinRate = WEB_MIN_RATE_DEFAULT;
	unsigned int uiThreadsPerAddress = 4;
};

class CWebGuard
{
public:
	// Starts the guard's thread for the web server listening on usPort.
	CWebGuard(unsigned short usPort, const SWebGuardLimits& limits);
	// Stops the thread (waits at most one interval).
	~CWebGuard();

	// Any thread (the library's begin_request): the request of the connection from that
	// peer arrived whole and is being answered.
	void RequestBegun(const SWebPeer& peer);

	// Every open connection to the TCP port usPort of this process, by descriptor.
	static std::map<int, SWebPeer> ListConnections(unsigned short usPort);
	// The peer of a connected socket; false when it has none.
	static bool PeerOf(int iDescriptor, SWebPeer* pPeer);

private:
	struct SConnection
	{
		SWebPeer peer;
		unsigned int uiFirstSeenMs = 0;
		bool bBegun = false;
		unsigned int uiBegunMs = 0;
		// Bytes the peer has sent and taken, at the last look and at the start of the
		// current rate period.
		unsigned long long ullReceived = 0;
		unsigned long long ullAcked = 0;
		unsigned long long ullPeriodAcked = 0;
		unsigned int uiPeriodStartMs = 0;
		unsigned long long ullProgress = 0; // bytes moved either way since the last look
		int iUnacked = 0;                   // bytes the server wrote that the peer has not taken
		bool bHoldsWorker = false;
		bool bClosed = false;
	};

	struct SRefusalLog
	{
		unsigned int uiSinceLog = 0;
		unsigned int uiLastLog = 0;
		bool bLogged = false;
	};

	unsigned short m_usPort;
	SWebGuardLimits m_limits;

	std::mutex m_begunMutex;
	std::set<SWebPeer> m_begun;

	// Guard thread only.
	std::map<int, SConnection> m_connections;
	SRefusalLog m_headLog;
	SRefusalLog m_rateLog;
	SRefusalLog m_shareLog;

	std::mutex m_stopMutex;
	std::condition_variable m_stopSignal;
	bool m_bStop;
	std::thread m_thread;

	void Run();
	void Look();
	void Update(unsigned int uiNowMs);
	void CloseSlowHeads(unsigned int uiNowMs);
	void CloseSlowDownloads(unsigned int uiNowMs);
	void EnforceShares();
	// Shuts the connection down when the descriptor still belongs to that peer.
	bool Close(int iDescriptor, SConnection& connection, SRefusalLog& log, const char* szReason);
};
