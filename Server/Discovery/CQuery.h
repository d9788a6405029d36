// CQuery: answers server-browser queries on a UDP socket of its own (game port + 1).
//
// Request: any datagram starting with the tag "QRVT". Reply, one datagram:
//   "QRVT", [len+1]name, [len+1]player count, [len+1]player limit,
//   [len+1]game mode, password flag, ([len+1]nick)*, season flag
// where every length byte is the text length + 1 modulo 256 and no text is
// terminated. The worker answers every pending datagram in bursts 50 ms apart.
//
// A 4-byte request must not buy a large reply for whoever's address it carries: a reply
// is one datagram of at most QUERY_REPLY_LIMIT bytes (players listed in slot order while
// they fit, the count field always true), each source address gets at most a few replies
// a second, and replies come from a copy rebuilt at most every QUERY_CACHE_MS.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CString.h"
#include "Threading/CThread.h"

#define QUERY_TAG "QRVT"
#define QUERY_TAG_LENGTH 4

// Fits one datagram on any usual path MTU (IPv4 or IPv6 with tunnel headers) unfragmented.
#define QUERY_REPLY_LIMIT 1200
// All a length byte can describe; longer server names and game mode texts are cut to it.
#define QUERY_TEXT_LIMIT 255
// How long one built reply is handed out before it is built again.
#define QUERY_CACHE_MS 250
// Replies a second per source address when "queryratelimit" is not given; a source may
// spend QUERY_RATE_BURST_FACTOR seconds' worth at once (a browser refreshing its list).
#define QUERY_RATE_DEFAULT 4
#define QUERY_RATE_BURST_FACTOR 4
// Source addresses tracked at once; a full table answers no new address until an entry
// has refilled (that address is then as good as unknown and its place is taken).
#define QUERY_RATE_TABLE_SIZE 4096

// Everything a reply carries, gathered in one place so the byte layout can be
// built (and checked) apart from where the values come from.
struct SQueryReplyData
{
	String strHostName;
	int iPlayerCount = 0;
	int iMaxPlayers = 0;
	String strGameModeText;
	bool bPassworded = false;
	std::vector<String> nicks;
	bool bSummer = true;
};

// A token bucket per source address, with a bounded table of addresses.
class CQueryRateLimiter
{
public:
	CQueryRateLimiter(unsigned int uiPerSecond = QUERY_RATE_DEFAULT, size_t sMaxAddresses = QUERY_RATE_TABLE_SIZE);

	// uiPerSecond of 0 turns the limit off.
	void SetRate(unsigned int uiPerSecond);
	// Whether a reply may go to uiAddress at uiNowMs (SharedUtility::GetTime); takes a token when it may.
	bool Allow(uint32_t uiAddress, unsigned int uiNowMs);
	size_t AddressCount() const { return m_buckets.size(); }

private:
	struct SBucket
	{
		// In thousandths of a reply, so a slow refill needs no fractions.
		uint64_t ullTokens;
		unsigned int uiLastMs;
	};

	unsigned int m_uiPerSecond;
	size_t m_sMaxAddresses;
	unsigned int m_uiLastSweepMs;
	bool m_bSwept;
	std::unordered_map<uint32_t, SBucket> m_buckets;

	uint64_t Capacity() const;
	uint64_t Refilled(const SBucket& bucket, unsigned int uiNowMs) const;
	void Sweep(unsigned int uiNowMs);
};

class CQuery
{
public:
	// Opens and binds the socket (a bind failure is logged and leaves the
	// responder silent), then starts the responder thread.
	CQuery(unsigned short usPort);
	~CQuery();

	int GetSocket() const { return m_iSocket; }

	// Main thread, once per core pulse: refreshes the copy of the core's state
	// (game mode text, password and season flags) that replies are built from,
	// since the responder thread must not read the core while scripts change it.
	// Players come from CPlayerSnapshot, published by the player manager.
	void Pulse();

	// The reply to a query, as raw bytes (it may contain zero bytes).
	std::string QueryLight();

	// Never longer than sSizeLimit: server name and game mode text are cut to
	// QUERY_TEXT_LIMIT bytes and players are listed in order while they fit.
	static std::string BuildReply(const SQueryReplyData& data, size_t sSizeLimit = QUERY_REPLY_LIMIT);
	// True when the datagram starts with the query tag.
	static bool IsQuery(const char* pData, int iLength);

	static void WorkerThread(CThread* pCreator);

	// Replies a second per source address (0: no limit); read from "queryratelimit" at start.
	void SetRateLimit(unsigned int uiPerSecond);

private:
	CThread m_workerThread;
	int m_iSocket;
	// Set by the worker when it leaves its loop, also when it is cancelled, so
	// the destructor closes the socket only once nothing uses it any more.
	std::atomic<bool> m_bWorkerDone;

	// Fixed for the run (settings are not changed after start-up): read once.
	String m_strHostName;
	int m_iMaxPlayers;

	std::mutex m_stateMutex;
	String m_strGameModeText;
	bool m_bPassworded;
	bool m_bSummer;

	// Responder thread only.
	CQueryRateLimiter m_rateLimiter;
	std::mutex m_rateMutex;
	std::string m_strCachedReply;
	unsigned int m_uiCachedAt;
	bool m_bCacheValid;
	unsigned int m_uiRefusedSinceLog;
	unsigned int m_uiLastRefusalLog;
	bool m_bRefusalLogged;

	void ProcessPendingQueries();
	const std::string& CachedReply();
	void LogRefusal(const struct in_addr& address);
};
