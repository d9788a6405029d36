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
// a second, all sources together get at most a budget of replies a second, and replies
// come from a copy rebuilt at most every QUERY_CACHE_MS.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CString.h"
#include "Threading/CThread.h"

struct SWorld;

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
// Source addresses tracked at once (some 80 bytes each); a new address in a full table
// takes the place of the one seen least recently, so no number of sources can shut a new
// server browser out.
#define QUERY_RATE_TABLE_SIZE 65536
// Replies a second to all sources together when "queryreplybudget" is not given; it may
// be spent one second's worth at once. Sources that each stay within "queryratelimit" can
// still be many (or forged, each one a victim): this bounds what the responder sends in all.
// Half of it is kept for sources that were quiet (a browser asking at a refresh), so
// sources asking again and again cannot spend all of it.
#define QUERY_REPLY_BUDGET_DEFAULT 2000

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

// A token bucket: uiPerSecond tokens a second, holding at most uiBurstSeconds' worth.
class CQueryTokenBucket
{
public:
	CQueryTokenBucket(unsigned int uiPerSecond, unsigned int uiBurstSeconds, unsigned int uiNowMs);

	// Takes a token at uiNowMs (SharedUtility::GetTime, wrapping) when one is there beyond
	// uiKeptBack tokens. *pbWasFull (may be null) tells whether the bucket was full.
	bool Take(unsigned int uiPerSecond, unsigned int uiBurstSeconds, unsigned int uiNowMs, unsigned int uiKeptBack = 0,
	          bool* pbWasFull = nullptr);

private:
	// In thousandths of a token, so a slow refill needs no fractions.
	uint64_t m_ullTokens;
	unsigned int m_uiLastMs;
};

// A token bucket per source address, in a table of at most sMaxAddresses that drops the
// address seen least recently to make room; and one bucket for all replies together.
class CQueryRateLimiter
{
public:
	enum class EVerdict
	{
		Reply,
		OverAddressLimit,
		OverBudget,
	};

	CQueryRateLimiter(unsigned int uiPerSecond = QUERY_RATE_DEFAULT, size_t sMaxAddresses = QUERY_RATE_TABLE_SIZE,
	                  unsigned int uiBudgetPerSecond = 0);

	// uiPerSecond of 0 turns the limit per address off.
	void SetRate(unsigned int uiPerSecond);
	// Replies a second to everyone together; 0 turns the budget off.
	void SetBudget(unsigned int uiPerSecond);
	// Whether a reply may go to uiAddress at uiNowMs (SharedUtility::GetTime); takes the
	// tokens when it may. A source over its own limit does not spend the budget; one that
	// asks again before its allowance has refilled may not spend its last half.
	EVerdict Check(uint32_t uiAddress, unsigned int uiNowMs);
	bool Allow(uint32_t uiAddress, unsigned int uiNowMs) { return Check(uiAddress, uiNowMs) == EVerdict::Reply; }
	size_t AddressCount() const { return m_addresses.size(); }

private:
	struct SEntry
	{
		uint32_t uiAddress;
		CQueryTokenBucket bucket;
	};

	unsigned int m_uiPerSecond;
	size_t m_sMaxAddresses;
	unsigned int m_uiBudgetPerSecond;
	CQueryTokenBucket m_budget;
	// Most recently seen first; the map points into the list.
	std::list<SEntry> m_recent;
	std::unordered_map<uint32_t, std::list<SEntry>::iterator> m_addresses;

	// *pbQuiet: the source is new to the table or its bucket had refilled.
	bool TakeFromAddress(uint32_t uiAddress, unsigned int uiNowMs, bool* pbQuiet);
};

class CQuery
{
public:
	// Opens and binds the socket (a bind failure is logged and leaves the
	// responder silent), then starts the responder thread.
	// world: the game mode text and season replies give, and the published player table.
	CQuery(unsigned short usPort, const SWorld& world);
	~CQuery();

	int GetSocket() const { return m_iSocket; }

	// Main thread, once per core pulse: refreshes the copy of the world's state
	// (game mode text, password and season flags) that replies are built from,
	// since the responder thread must not read the world while scripts change it.
	// Players come from the world's CPlayerSnapshot, published by the player manager.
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
	// Replies a second to all sources together (0: no limit); read from "queryreplybudget" at start.
	void SetReplyBudget(unsigned int uiPerSecond);

private:
	const SWorld& m_world;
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
	// One rate-limited line per reason: the limit per address and the budget.
	struct SRefusalLog
	{
		unsigned int uiRefusedSinceLog = 0;
		unsigned int uiLastLog = 0;
		bool bLogged = false;
	};
	SRefusalLog m_addressRefusals;
	SRefusalLog m_budgetRefusals;

	void ProcessPendingQueries();
	const std::string& CachedReply();
	void LogRefusal(const struct in_addr& address, CQueryRateLimiter::EVerdict eVerdict);
};
