#include "Discovery/CQuery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Entities/World.h"
#include "Perf/PerfCounters.h"
#include "CLogFile.h"
#include "CSettings.h"
#include "Network/CPlayerSnapshot.h"
#include "SharedUtility.h"
#include "TestLimits.h"

// Requests are read in pieces of this size; anything after the tag is ignored.
#define QUERY_RECEIVE_BUFFER 1024
// The responder sleeps until a datagram arrives, and looks whether it is still wanted
// at least this often.
#define QUERY_IDLE_WAIT_MS 1000
// Upper bound for the destructor's wait on a cancelled responder thread.
#define QUERY_STOP_WAIT_MS 3000
// Unanswered queries are reported in at most one log line per this time.
#define QUERY_REFUSAL_LOG_INTERVAL_MS 60000

// The responder thread reaches its object through this pointer, published
// before the thread starts, rather than through the core's pointer, which is
// only set after construction has returned.
static std::atomic<CQuery*> s_pQueryInstance(nullptr);

namespace
{
// Marks the worker as finished when it ends, also on cancellation
// (cancellation unwinds the stack, so destructors run).
struct SWorkerExitGuard
{
	std::atomic<bool>& bDone;
	~SWorkerExitGuard() { bDone = true; }
};

size_t TextLength(const String& strText)
{
	size_t sLength = strText.GetLength();
	return sLength > QUERY_TEXT_LIMIT ? QUERY_TEXT_LIMIT : sLength;
}

void AppendText(std::string& strOut, const char* szText, size_t sLength)
{
	// The length byte holds length + 1 modulo 256, the text follows whole.
	strOut += (char)(unsigned char)((sLength + 1) & 0xFF);
	strOut.append(szText, sLength);
}
} // namespace

CQueryTokenBucket::CQueryTokenBucket(unsigned int uiPerSecond, unsigned int uiBurstSeconds, unsigned int uiNowMs)
    : m_ullTokens((uint64_t)uiPerSecond * uiBurstSeconds * 1000), m_uiLastMs(uiNowMs)
{
}

bool CQueryTokenBucket::Take(unsigned int uiPerSecond, unsigned int uiBurstSeconds, unsigned int uiNowMs,
                             unsigned int uiKeptBack, bool* pbWasFull)
{
	// One thousandth of a token per millisecond for every token a second.
	uint64_t ullCapacity = (uint64_t)uiPerSecond * uiBurstSeconds * 1000;
	m_ullTokens += (uint64_t)(uiNowMs - m_uiLastMs) * uiPerSecond;
	if (m_ullTokens >= ullCapacity)
		m_ullTokens = ullCapacity;
	m_uiLastMs = uiNowMs;

	if (pbWasFull)
		*pbWasFull = m_ullTokens == ullCapacity;

	if (m_ullTokens < 1000 + (uint64_t)uiKeptBack * 1000)
		return false;

	m_ullTokens -= 1000;
	return true;
}

CQueryRateLimiter::CQueryRateLimiter(unsigned int uiPerSecond, size_t sMaxAddresses, unsigned int uiBudgetPerSecond)
    : m_uiPerSecond(uiPerSecond), m_sMaxAddresses(sMaxAddresses > 0 ? sMaxAddresses : 1),
      m_uiBudgetPerSecond(uiBudgetPerSecond), m_budget(uiBudgetPerSecond, 1, SharedUtility::GetTime())
{
}

void CQueryRateLimiter::SetRate(unsigned int uiPerSecond)
{
	m_uiPerSecond = uiPerSecond;
	m_addresses.clear();
	m_recent.clear();
}

void CQueryRateLimiter::SetBudget(unsigned int uiPerSecond)
{
	m_uiBudgetPerSecond = uiPerSecond;
	m_budget = CQueryTokenBucket(uiPerSecond, 1, SharedUtility::GetTime());
}

bool CQueryRateLimiter::TakeFromAddress(uint32_t uiAddress, unsigned int uiNowMs, bool* pbQuiet)
{
	*pbQuiet = true;

	if (m_uiPerSecond == 0)
		return true;

	auto it = m_addresses.find(uiAddress);

	if (it != m_addresses.end())
	{
		m_recent.splice(m_recent.begin(), m_recent, it->second);
	}
	else
	{
		// The source seen least recently is the one least likely to be a browser that is
		// still waiting; it starts afresh when it comes back. Forged sources that cycle
		// through more addresses than the table holds gain a fresh bucket each time, and
		// the budget is what bounds them.
		if (m_addresses.size() >= m_sMaxAddresses)
		{
			m_addresses.erase(m_recent.back().uiAddress);
			m_recent.pop_back();
		}

		m_recent.push_front(SEntry{uiAddress, CQueryTokenBucket(m_uiPerSecond, QUERY_RATE_BURST_FACTOR, uiNowMs)});
		m_addresses[uiAddress] = m_recent.begin();
	}

	return m_recent.front().bucket.Take(m_uiPerSecond, QUERY_RATE_BURST_FACTOR, uiNowMs, 0, pbQuiet);
}

CQueryRateLimiter::EVerdict CQueryRateLimiter::Check(uint32_t uiAddress, unsigned int uiNowMs)
{
	bool bQuiet = true;

	if (!TakeFromAddress(uiAddress, uiNowMs, &bQuiet))
		return EVerdict::OverAddressLimit;

	unsigned int uiKeptBack = bQuiet ? 0 : m_uiBudgetPerSecond / 2;

	if (m_uiBudgetPerSecond != 0 && !m_budget.Take(m_uiBudgetPerSecond, 1, uiNowMs, uiKeptBack))
		return EVerdict::OverBudget;

	return EVerdict::Reply;
}

CQuery::CQuery(unsigned short usPort, const SWorld& world)
    : m_world(world), m_iSocket(-1), m_bWorkerDone(true), m_iMaxPlayers(0), m_bPassworded(false), m_bSummer(true),
      m_rateLimiter(QUERY_RATE_DEFAULT, TestLimit("QUERY_TABLE_SIZE", QUERY_RATE_TABLE_SIZE)), m_uiCachedAt(0),
      m_bCacheValid(false)
{
	m_strHostName = CSettings::GetString("hostname");
	m_iMaxPlayers = CSettings::GetInteger("maxplayers");
	Pulse();

	SetRateLimit((unsigned int)CSettings::GetInteger("queryratelimit", QUERY_RATE_DEFAULT));
	SetReplyBudget((unsigned int)CSettings::GetInteger("queryreplybudget", QUERY_REPLY_BUDGET_DEFAULT));

	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons(usPort);
	address.sin_addr.s_addr = INADDR_ANY;

	String strServerIp = CSettings::GetString("serverip");
	if (!strServerIp.IsEmpty())
		address.sin_addr.s_addr = inet_addr(strServerIp.Get());

	m_iSocket = socket(AF_INET, SOCK_DGRAM, 0);
	if (m_iSocket != -1)
	{
		int iFlags = fcntl(m_iSocket, F_GETFL, 0);
		fcntl(m_iSocket, F_SETFL, (iFlags == -1 ? 0 : iFlags) | O_NONBLOCK);
	}

	if (m_iSocket == -1 || bind(m_iSocket, (sockaddr*)&address, sizeof(address)) != 0)
	{
		// Not fatal: the game runs on, only server browsers get no answers.
		int iError = errno;
		char szAddress[INET_ADDRSTRLEN] = "?";
		inet_ntop(AF_INET, &address.sin_addr, szAddress, sizeof(szAddress));
		CLogFile::Printf(
		    "[error] Failed to bind query socket on port %d! (UDP %s:%d: %s; server browsers get no answers)",
		    (int)usPort, szAddress, (int)usPort, strerror(iError));
	}

	s_pQueryInstance = this;
	m_bWorkerDone = false;
	m_workerThread.SetUserData<bool>(true);
	m_workerThread.Start(WorkerThread, true);
}

CQuery::~CQuery()
{
	m_workerThread.SetUserData<bool>(false);
	m_workerThread.Stop(false, true);

	// The cancelled thread may still be on its way to its next cancellation
	// point; closing the socket under it could hand its number to another
	// file. Wait (bounded) until it has left, and leave the socket open if not.
	unsigned int uiStart = SharedUtility::GetTime();
	while (!m_bWorkerDone && (SharedUtility::GetTime() - uiStart) < QUERY_STOP_WAIT_MS)
		usleep(1000);

	if (m_bWorkerDone && m_iSocket != -1)
	{
		close(m_iSocket);
		m_iSocket = -1;
	}

	CQuery* pSelf = this;
	s_pQueryInstance.compare_exchange_strong(pSelf, nullptr);
}

bool CQuery::IsQuery(const char* pData, int iLength)
{
	return pData && iLength >= QUERY_TAG_LENGTH && memcmp(pData, QUERY_TAG, QUERY_TAG_LENGTH) == 0;
}

std::string CQuery::BuildReply(const SQueryReplyData& data, size_t sSizeLimit)
{
	std::string strReply(QUERY_TAG, QUERY_TAG_LENGTH);
	AppendText(strReply, data.strHostName.Get(), TextLength(data.strHostName));

	String strPlayers("%d", data.iPlayerCount);
	AppendText(strReply, strPlayers.Get(), strPlayers.GetLength());

	String strMaxPlayers("%d", data.iMaxPlayers);
	AppendText(strReply, strMaxPlayers.Get(), strMaxPlayers.GetLength());

	AppendText(strReply, data.strGameModeText.Get(), TextLength(data.strGameModeText));
	strReply += (char)(data.bPassworded ? 1 : 0);

	// The fields above are at most about 530 bytes. The list stops at the first player
	// who does not fit with the season byte after him, so what is listed is always the
	// front of the slot order; the count field above still gives all players.
	for (const String& strNick : data.nicks)
	{
		if (strReply.size() + 1 + strNick.GetLength() + 1 > sSizeLimit)
			break;

		AppendText(strReply, strNick.Get(), strNick.GetLength());
	}

	strReply += (char)(data.bSummer ? 1 : 0);
	return strReply;
}

void CQuery::Pulse()
{
	std::lock_guard<std::mutex> lock(m_stateMutex);
	// Skip the copy in the usual case of an unchanged text.
	if (m_strGameModeText != m_world.strGameModeText)
		m_strGameModeText = m_world.strGameModeText;
	m_bPassworded = CSettings::GetString("password")[0] != '\0';
	m_bSummer = m_world.bSummer;
}

std::string CQuery::QueryLight()
{
	SQueryReplyData data;
	data.strHostName = m_strHostName;
	data.iMaxPlayers = m_iMaxPlayers;
	{
		std::lock_guard<std::mutex> lock(m_stateMutex);
		data.strGameModeText = m_strGameModeText;
		data.bPassworded = m_bPassworded;
		data.bSummer = m_bSummer;
	}

	// Count and nicknames come from one published copy, so they always agree.
	SPlayerSnapshot players;
	m_world.playerSnapshot.Get(&players);
	data.iPlayerCount = (int)players.uiCount;
	data.nicks = std::move(players.nicks);
	return BuildReply(data);
}

void CQuery::SetRateLimit(unsigned int uiPerSecond)
{
	std::lock_guard<std::mutex> lock(m_rateMutex);
	m_rateLimiter.SetRate(uiPerSecond);
}

void CQuery::SetReplyBudget(unsigned int uiPerSecond)
{
	std::lock_guard<std::mutex> lock(m_rateMutex);
	m_rateLimiter.SetBudget(uiPerSecond);
}

const std::string& CQuery::CachedReply()
{
	unsigned int uiNow = SharedUtility::GetTime();

	if (!m_bCacheValid || (uiNow - m_uiCachedAt) >= QUERY_CACHE_MS)
	{
		m_strCachedReply = QueryLight();
		m_uiCachedAt = uiNow;
		m_bCacheValid = true;
	}

	return m_strCachedReply;
}

void CQuery::LogRefusal(const in_addr& address, CQueryRateLimiter::EVerdict eVerdict)
{
	CountPerf(ePerfCounter::RefusedQueries);
	// A flood from forged addresses must not turn into a flood of log lines.
	bool bBudget = eVerdict == CQueryRateLimiter::EVerdict::OverBudget;
	SRefusalLog& log = bBudget ? m_budgetRefusals : m_addressRefusals;
	unsigned int uiNow = SharedUtility::GetTime();

	if (log.bLogged && (uiNow - log.uiLastLog) < QUERY_REFUSAL_LOG_INTERVAL_MS)
	{
		log.uiRefusedSinceLog++;
		return;
	}

	char szAddress[INET_ADDRSTRLEN] = "?";
	inet_ntop(AF_INET, &address, szAddress, sizeof(szAddress));
	CLogFile::Printf("[network] Did not answer a query from %s: %s; %u more went unanswered since the last such line.",
	                 szAddress,
	                 bBudget ? "over the replies a second to all sources together (queryreplybudget)"
	                         : "over the query rate limit (queryratelimit)",
	                 log.uiRefusedSinceLog);
	log.uiRefusedSinceLog = 0;
	log.uiLastLog = uiNow;
	log.bLogged = true;
}

void CQuery::ProcessPendingQueries()
{
	char szBuffer[QUERY_RECEIVE_BUFFER];
	for (;;)
	{
		sockaddr_in from;
		socklen_t fromLength = sizeof(from);
		ssize_t iReceived = recvfrom(m_iSocket, szBuffer, sizeof(szBuffer), 0, (sockaddr*)&from, &fromLength);
		if (iReceived < 0)
			break;

		if (!IsQuery(szBuffer, (int)iReceived) || from.sin_family != AF_INET)
			continue;

		{
			// By address alone: a flood that varies its source port is still one source.
			std::lock_guard<std::mutex> lock(m_rateMutex);

			CQueryRateLimiter::EVerdict eVerdict =
			    m_rateLimiter.Check(ntohl(from.sin_addr.s_addr), SharedUtility::GetTime());

			if (eVerdict != CQueryRateLimiter::EVerdict::Reply)
			{
				LogRefusal(from.sin_addr, eVerdict);
				continue;
			}
		}

		const std::string& strReply = CachedReply();
		sendto(m_iSocket, strReply.data(), strReply.size(), 0, (sockaddr*)&from, fromLength);
		CountPerf(ePerfCounter::QueryReplies);
	}
}

void CQuery::WorkerThread(CThread* pCreator)
{
	CQuery* pQuery = s_pQueryInstance;
	if (!pQuery)
		return;

	SWorkerExitGuard exitGuard{pQuery->m_bWorkerDone};
	while (pCreator->GetUserData<bool>())
	{
		if (pQuery->m_iSocket == -1)
		{
			usleep(QUERY_IDLE_WAIT_MS * 1000);
			continue;
		}

		pollfd socketPoll;
		socketPoll.fd = pQuery->m_iSocket;
		socketPoll.events = POLLIN;
		socketPoll.revents = 0;
		if (poll(&socketPoll, 1, QUERY_IDLE_WAIT_MS) > 0)
			pQuery->ProcessPendingQueries();
	}
}
