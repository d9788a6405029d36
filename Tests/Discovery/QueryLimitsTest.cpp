// What one small request can make the query responder send: replies of at most one
// 1200-byte datagram, and only a few of them a second to any one source address.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "DiscoveryTestUtil.h"
#include "Discovery/CQuery.h"
#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

using namespace DiscoveryTest;

namespace
{
// A reply taken apart by its length bytes; bValid is false when a length runs past the end.
struct SParsedReply
{
	bool bValid = false;
	std::string strHostName;
	std::string strPlayerCount;
	std::string strMaxPlayers;
	std::string strGameMode;
	int iPassword = -1;
	std::vector<std::string> nicks;
	int iSeason = -1;
};

SParsedReply Parse(const std::string& strReply)
{
	SParsedReply parsed;
	if (strReply.compare(0, 4, "QRVT") != 0)
		return parsed;

	size_t sOffset = 4;
	auto text = [&](std::string& strOut) -> bool
	{
		if (sOffset >= strReply.size())
			return false;
		size_t sLength = (((unsigned char)strReply[sOffset]) + 255) & 0xFF;
		if (sOffset + 1 + sLength > strReply.size())
			return false;
		strOut = strReply.substr(sOffset + 1, sLength);
		sOffset += 1 + sLength;
		return true;
	};

	if (!text(parsed.strHostName) || !text(parsed.strPlayerCount) || !text(parsed.strMaxPlayers) ||
	    !text(parsed.strGameMode) || sOffset >= strReply.size())
		return parsed;

	parsed.iPassword = (unsigned char)strReply[sOffset++];
	while (sOffset + 1 < strReply.size())
	{
		std::string strNick;
		if (!text(strNick))
			return parsed;
		parsed.nicks.push_back(strNick);
	}

	if (sOffset + 1 != strReply.size())
		return parsed;

	parsed.iSeason = (unsigned char)strReply[sOffset];
	parsed.bValid = true;
	return parsed;
}

SQueryReplyData Data(const std::string& strHostName, const std::vector<std::string>& nicks)
{
	SQueryReplyData data;
	data.strHostName = String(strHostName);
	data.iMaxPlayers = 1000;
	data.strGameModeText = "Race";
	data.iPlayerCount = (int)nicks.size();
	for (const std::string& strNick : nicks)
		data.nicks.push_back(String(strNick));
	return data;
}

std::vector<std::string> Nicks(size_t sCount, size_t sLength)
{
	std::vector<std::string> nicks;
	for (size_t i = 0; i < sCount; i++)
	{
		std::string strNick = "p" + std::to_string(i) + "-";
		strNick.resize(sLength, (char)('a' + (i % 26)));
		nicks.push_back(strNick);
	}
	return nicks;
}
} // namespace

// Whatever the server holds, a reply fits one datagram, lists a front part of the
// players in their order, and its count field still tells how many there are.
TEST(QueryReplyLimit, ReplyFitsOneDatagramAndListsTheFirstPlayersThatFit)
{
	struct SCase
	{
		const char* szName;
		std::string strHostName;
		std::vector<std::string> nicks;
		size_t sListed;
	} cases[] = {
	    // 22 bytes before the players and the season byte after: 47 * 25 of 1177 bytes.
	    {"all fit", "Srv", Nicks(47, 24), 47},
	    {"one too many", "Srv", Nicks(48, 24), 47},
	    {"many players", "Srv", Nicks(1000, 10), 106},
	    {"one huge nickname first", "Srv", {std::string(60000, 'x'), "after"}, 0},
	    {"huge nickname after two", "Srv", {"ann", "bob", std::string(65535, 'x'), "eve"}, 2},
	    // 275 bytes before the players: 44 * 21 bytes fill the rest exactly.
	    {"server name cut to 255 bytes", std::string(65508, 'H'), Nicks(100, 20), 44},
	};

	for (const SCase& c : cases)
	{
		SQueryReplyData data = Data(c.strHostName, c.nicks);
		std::string strReply = CQuery::BuildReply(data);
		EXPECT_LE(strReply.size(), (size_t)QUERY_REPLY_LIMIT) << c.szName;

		SParsedReply parsed = Parse(strReply);
		ASSERT_TRUE(parsed.bValid) << c.szName;
		EXPECT_EQ(parsed.strHostName, c.strHostName.substr(0, 255)) << c.szName;
		EXPECT_EQ(parsed.strPlayerCount, std::to_string(c.nicks.size())) << c.szName;
		EXPECT_EQ(parsed.iSeason, 1) << c.szName;
		ASSERT_EQ(parsed.nicks.size(), c.sListed) << c.szName;
		for (size_t i = 0; i < c.sListed; i++)
			EXPECT_EQ(parsed.nicks[i], c.nicks[i]) << c.szName << " player " << i;

		// Listing one more would not have fitted.
		if (c.sListed < c.nicks.size())
		{
			EXPECT_GT(strReply.size() + 1 + c.nicks[c.sListed].size(), (size_t)QUERY_REPLY_LIMIT) << c.szName;
		}
	}
}

TEST(QueryRateLimiter, EachAddressHasItsOwnBucket)
{
	CQueryRateLimiter limiter(4, 16);
	const unsigned int uiStart = 4000000000u; // the clock wraps at 2^32 ms

	// A burst of four seconds' worth, then nothing until the bucket refills.
	for (int i = 0; i < 16; i++)
		EXPECT_TRUE(limiter.Allow(0x7F000001, uiStart)) << i;
	EXPECT_FALSE(limiter.Allow(0x7F000001, uiStart));
	EXPECT_FALSE(limiter.Allow(0x7F000001, uiStart + 249));

	// Another address is not affected.
	EXPECT_TRUE(limiter.Allow(0x7F000002, uiStart));

	// One reply every 250 ms, across the wrap of the clock.
	unsigned int uiLater = uiStart + 400000000u;
	limiter.Allow(0x7F000003, uiLater);
	EXPECT_TRUE(limiter.Allow(0x7F000001, uiStart + 250));
	EXPECT_FALSE(limiter.Allow(0x7F000001, uiStart + 250));
	EXPECT_TRUE(limiter.Allow(0x7F000001, uiStart + 500));

	// A full table of spent sources still answers a new one: it takes the place of the
	// source seen least recently, which starts afresh when it comes back.
	CQueryRateLimiter small(4, 2);
	for (int i = 0; i < 16; i++)
	{
		EXPECT_TRUE(small.Allow(1, 0));
		EXPECT_TRUE(small.Allow(2, 0));
	}
	EXPECT_FALSE(small.Allow(1, 10));
	EXPECT_TRUE(small.Allow(3, 100)) << "a new browser";
	EXPECT_EQ(small.AddressCount(), 2u);
	EXPECT_FALSE(small.Allow(1, 100)) << "seen more recently than 2, so still known and spent";
	EXPECT_TRUE(small.Allow(2, 100)) << "dropped for 3, so as good as new";
	EXPECT_EQ(small.AddressCount(), 2u);

	// 0: no limit.
	CQueryRateLimiter off(0, 1);
	for (int i = 0; i < 100; i++)
		EXPECT_TRUE(off.Allow((uint32_t)i, 0));
}

// Sources within their own limit can be many (or forged): all of them together get at
// most the budget, one second's worth at once, and a source over its own limit does not
// spend it.
TEST(QueryRateLimiter, BudgetBoundsAllSourcesTogether)
{
	const unsigned int uiStart = 4294967000u; // across the wrap of the clock
	CQueryRateLimiter limiter(4, 1000, 10);
	int iReplies = 0;
	for (uint32_t uiAddress = 1; uiAddress <= 100; uiAddress++)
	{
		CQueryRateLimiter::EVerdict eVerdict = limiter.Check(uiAddress, uiStart);
		if (eVerdict == CQueryRateLimiter::EVerdict::Reply)
			iReplies++;
		else
			EXPECT_EQ(eVerdict, CQueryRateLimiter::EVerdict::OverBudget) << uiAddress;
	}
	EXPECT_EQ(iReplies, 10);
	EXPECT_EQ(limiter.Check(101, uiStart + 99), CQueryRateLimiter::EVerdict::OverBudget);
	EXPECT_EQ(limiter.Check(102, uiStart + 100), CQueryRateLimiter::EVerdict::Reply);

	// A source asking again and again may not spend the half of the budget kept for quiet
	// sources (new browsers), and once over its own limit it spends nothing at all.
	CQueryRateLimiter shared(4, 1000, 20);
	int iRepeated = 0;
	for (int i = 0; i < 16; i++)
		iRepeated += shared.Check(200, uiStart) == CQueryRateLimiter::EVerdict::Reply ? 1 : 0;
	EXPECT_EQ(iRepeated, 10) << "its first, then repeats down to the kept half";
	for (int i = 0; i < 50; i++)
		EXPECT_EQ(shared.Check(200, uiStart), CQueryRateLimiter::EVerdict::OverAddressLimit);
	for (uint32_t uiAddress = 201; uiAddress <= 210; uiAddress++)
		EXPECT_EQ(shared.Check(uiAddress, uiStart), CQueryRateLimiter::EVerdict::Reply) << uiAddress;
	EXPECT_EQ(shared.Check(211, uiStart), CQueryRateLimiter::EVerdict::OverBudget);

	// 0: no budget.
	CQueryRateLimiter unlimited(4, 1000, 0);
	for (uint32_t uiAddress = 1; uiAddress <= 500; uiAddress++)
		EXPECT_TRUE(unlimited.Allow(uiAddress, 0));
}

namespace
{
class QueryLimitsServerTest : public QueryServerFixture
{
protected:
	// Room for the full server below.
	void SetUp() override { m_server.Set("maxplayers", "32"); }
};
} // namespace

// The longest server name, a game mode longer than a length byte can describe and more
// players with the longest nicknames than one datagram holds: the reply stays within the
// limit, lists the players who fit in slot order and counts them all.
TEST_F(QueryLimitsServerTest, FullServerReplyIsCappedWithTheCountTrue)
{
	m_server.WriteScriptResource("mode", "setGameModeText(\"" + std::string(400, 'M') + "\");\n");
	m_server.Set("hostname", std::string(255, 'H'));
	m_server.Set("maxplayersperaddress", "0");
	StartServer();
	ASSERT_TRUE(m_server.SendLine("start mode"));
	ASSERT_TRUE(m_server.WaitForOutput("Successfully started resource 'mode'.")) << m_server.Output();

	// 4 + 256 + 3 + 3 + 256 + 1 bytes before the players and one after: twenty 32-byte
	// nicknames fit, the twenty-first does not.
	const int iPlayers = 22;
	std::vector<std::unique_ptr<TestClient>> clients;
	std::vector<std::pair<uint32_t, std::string>> joined;
	for (int i = 0; i < iPlayers; i++)
	{
		std::string strNick = "player" + std::to_string(i) + "-";
		strNick.resize(32, (char)('a' + i));
		clients.push_back(m_server.Join(strNick));
		ASSERT_TRUE(clients.back()) << i << m_server.Output();
		joined.emplace_back(clients.back()->GetPlayerId(), strNick);
	}
	std::sort(joined.begin(), joined.end());

	std::string strExpected = "QRVT" + Bytes({0}) + std::string(255, 'H') + Field(std::to_string(iPlayers)) +
	                          Field("32") + Bytes({0}) + std::string(255, 'M') + Bytes({0});
	for (size_t i = 0; i < 20; i++)
		strExpected += Field(joined[i].second);
	strExpected += Bytes({1});

	std::string strReply = QueryUntil(QueryPort(), strExpected, 5000);
	EXPECT_EQ(strReply, strExpected);
	EXPECT_LE(strReply.size(), (size_t)QUERY_REPLY_LIMIT);
	EXPECT_GT(strReply.size() + 1 + 32, (size_t)QUERY_REPLY_LIMIT);
}

// A flood from one address gets a bounded number of replies; another address is
// answered all the while.
TEST_F(QueryLimitsServerTest, FloodFromOneAddressIsRateLimited)
{
	StartServer();
	CUdpClient flooder;
	CUdpClient other("127.0.0.2");
	ASSERT_TRUE(flooder.IsOpen());
	ASSERT_TRUE(other.IsOpen());

	const int iRequests = 200;
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < iRequests; i++)
		ASSERT_TRUE(flooder.SendTo(QueryPort(), "QRVT"));

	std::string strReply;
	ASSERT_TRUE(other.SendTo(QueryPort(), "QRVT"));
	ASSERT_TRUE(other.Receive(strReply, 3000)) << "another address got no answer";
	EXPECT_EQ(strReply.substr(0, 4), "QRVT");

	int iReplies = 0;
	while (iReplies < iRequests && flooder.Receive(strReply, 500))
		iReplies++;
	double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

	// Sixteen at once, then four a second for as long as the exchange took.
	EXPECT_GE(iReplies, 16);
	EXPECT_LE(iReplies, 16 + (int)(4 * dSeconds) + 1) << "over " << dSeconds << " s";

	// Reported once, not once per unanswered query.
	EXPECT_EQ(m_server.CountOutput("[network] Did not answer a query from 127.0.0.1: over the query rate limit "
	                               "(queryratelimit); 0 more went unanswered since the last such line."),
	          1u)
	    << m_server.Output();
	EXPECT_EQ(m_server.CountOutput("Did not answer a query"), 1u);
}

TEST_F(QueryLimitsServerTest, RateLimitSetting)
{
	m_server.Set("queryratelimit", "1");
	StartServer();
	CUdpClient client;
	for (int i = 0; i < 20; i++)
		ASSERT_TRUE(client.SendTo(QueryPort(), "QRVT"));

	auto start = std::chrono::steady_clock::now();
	int iReplies = 0;
	std::string strReply;
	while (iReplies < 20 && client.Receive(strReply, 500))
		iReplies++;
	double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_GE(iReplies, 4);
	EXPECT_LE(iReplies, 4 + (int)dSeconds + 1);
	m_server.Stop();
}

// The query port taken by another program: an error naming address and port, and the game runs on.
TEST_F(QueryLimitsServerTest, QueryPortInUseIsAnErrorNamingAddressAndPort)
{
	int iBlocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons((unsigned short)QueryPort());
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(iBlocker, (sockaddr*)&address, sizeof(address)), 0);

	m_server.Set("serverip", "127.0.0.1");
	bool bStarted = m_server.Start();
	close(iBlocker);
	ASSERT_TRUE(bStarted) << m_server.Output();
	std::string strPort = std::to_string(QueryPort());
	std::string strLine = "[error] Failed to bind query socket on port " + strPort + "! (UDP 127.0.0.1:" + strPort +
	                      ": Address already in use; server browsers get no answers)";
	EXPECT_EQ(m_server.CountOutput(strLine), 1u) << m_server.Output();

	EXPECT_TRUE(m_server.Join("still-playing") != nullptr);
}

namespace
{
std::string SourceAddress(int iIndex)
{
	return "127.1." + std::to_string(iIndex / 250) + "." + std::to_string(iIndex % 250 + 1);
}

// A browser from szSource asks once and waits generously for the answer.
bool BrowserAnswered(const char* szSource, int iPort)
{
	CUdpClient browser(szSource);
	std::string strReply;
	return browser.IsOpen() && browser.SendTo(iPort, "QRVT") && browser.Receive(strReply, 5000) &&
	       strReply.compare(0, 4, "QRVT") == 0;
}
} // namespace

// More sources than the table holds, each spending its whole allowance (so none of them
// has refilled): new server browsers are still answered, each at its first request.
TEST_F(QueryLimitsServerTest, SourcesBeyondTheTableDoNotShutNewBrowsersOut)
{
	// Four replies at once, one a second after that: a spent source stays spent for 4 s.
	m_server.Set("queryratelimit", "1");
	// The table alone: the budget (next test) would also refuse some during the flood.
	m_server.Set("queryreplybudget", "0");
	// The table shortened to 4096 addresses, so 4100 sources are more than it holds.
	m_server.SetEnv("QRVT_TEST_QUERY_TABLE_SIZE", "4096");
	StartServer();

	const int iSources = 4100;
	for (int i = 0; i < iSources; i++)
	{
		CUdpClient source(SourceAddress(i).c_str());
		ASSERT_TRUE(source.IsOpen()) << SourceAddress(i);
		for (int j = 0; j < 5; j++)
			source.SendTo(QueryPort(), "QRVT");
		// Paced so the responder's receive buffer takes them in.
		if (i % 64 == 63)
			usleep(2000);
	}

	for (const char* szBrowser : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"})
		EXPECT_TRUE(BrowserAnswered(szBrowser, QueryPort())) << szBrowser << "\n" << m_server.Output();
}

// Many sources that each stay within their own limit get at most the reply budget
// together: one second's worth at once, then the budget a second.
TEST_F(QueryLimitsServerTest, ReplyBudgetBoundsAllSourcesTogether)
{
	m_server.Set("queryreplybudget", "50");
	StartServer();

	const int iSources = 300;
	std::vector<std::unique_ptr<CUdpClient>> sources;
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < iSources; i++)
	{
		sources.emplace_back(new CUdpClient(SourceAddress(i).c_str()));
		ASSERT_TRUE(sources.back()->IsOpen());
		ASSERT_TRUE(sources.back()->SendTo(QueryPort(), "QRVT"));
	}

	// The first refusal is reported as it happens; a second more lets the responder read
	// and answer the rest.
	ASSERT_TRUE(m_server.WaitForOutput("(queryreplybudget)")) << m_server.Output();
	usleep(1000000);
	int iReplies = 0;
	std::string strReply;
	for (std::unique_ptr<CUdpClient>& source : sources)
	{
		while (source->Receive(strReply, 1))
			iReplies++;
	}
	double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_GE(iReplies, 50);
	EXPECT_LE(iReplies, 50 + (int)(50 * dSeconds) + 1) << "over " << dSeconds << " s";
	ASSERT_TRUE(m_server.WaitForOutput("over the replies a second to all sources together (queryreplybudget)"))
	    << m_server.Output();
	EXPECT_EQ(m_server.CountOutput("(queryreplybudget)"), 1u) << "reported once, not per query";

	// The budget refills: a new browser is answered.
	bool bAnswered = false;
	for (int i = 0; i < 10 && !bAnswered; i++)
		bAnswered = BrowserAnswered("127.0.0.2", QueryPort());
	EXPECT_TRUE(bAnswered);
}
