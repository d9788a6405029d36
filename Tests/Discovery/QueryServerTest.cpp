// The query responder of the running server, spoken to over loopback UDP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "DiscoveryTestUtil.h"
#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

using namespace DiscoveryTest;

namespace
{
class QueryServerTest : public QueryServerFixture
{
protected:
	// The replies below spell out host name and player limit.
	void SetUp() override
	{
		m_server.Set("hostname", "Query Test");
		m_server.Set("maxplayers", "16");
	}
};
} // namespace

TEST_F(QueryServerTest, EmptyServerReplyBytes)
{
	StartServer();
	std::string strExpected =
	    "QRVT" + Field("Query Test") + Field("0") + Field("16") + Field("Unknown") + Bytes({0}) + Bytes({1});
	EXPECT_EQ(Query(QueryPort()), strExpected);
}

TEST_F(QueryServerTest, ServerNameOf255BytesHasLengthByteZero)
{
	std::string strName(255, 'N');
	m_server.Set("hostname", strName);
	StartServer();
	std::string strExpected =
	    "QRVT" + Bytes({0}) + strName + Field("0") + Field("16") + Field("Unknown") + Bytes({0}) + Bytes({1});
	EXPECT_EQ(Query(QueryPort()), strExpected);
}

TEST_F(QueryServerTest, PasswordFlag)
{
	m_server.Set("password", "secret");
	StartServer();
	std::string strReply = Query(QueryPort());
	std::string strExpected =
	    "QRVT" + Field("Query Test") + Field("0") + Field("16") + Field("Unknown") + Bytes({1}) + Bytes({1});
	EXPECT_EQ(strReply, strExpected);
}

TEST_F(QueryServerTest, GameModeTextSetByScriptIsAnswered)
{
	// A script can change the text at any time on the main thread; the reply
	// built on the responder thread must follow it, including to the empty text.
	// Written, not started: each is started on the console once the server runs.
	m_server.WriteScriptResource("mode", "setGameModeText(\"Race 100%s\");\n");
	m_server.WriteScriptResource("empty", "setGameModeText(\"\");\n");
	m_server.Set("hostname", "Q");
	m_server.Set("maxplayers", "2");
	StartServer();
	ASSERT_TRUE(m_server.SendLine("start mode"));
	ASSERT_TRUE(m_server.WaitForOutput("Successfully started resource 'mode'.")) << m_server.Output();

	std::string strPrefix = "QRVT" + Field("Q") + Field("0") + Field("2");
	std::string strExpected = strPrefix + Field("Race 100%s") + Bytes({0, 1});
	EXPECT_EQ(QueryUntil(QueryPort(), strExpected), strExpected);

	ASSERT_TRUE(m_server.SendLine("start empty"));
	ASSERT_TRUE(m_server.WaitForOutput("Successfully started resource 'empty'."));
	strExpected = strPrefix + Bytes({1}) + Bytes({0, 1});
	EXPECT_EQ(QueryUntil(QueryPort(), strExpected), strExpected);
}

TEST_F(QueryServerTest, ConnectedPlayersAreListedInSlotOrder)
{
	StartServer();
	std::unique_ptr<TestClient> pFirst = m_server.Join("Alice");
	ASSERT_TRUE(pFirst);
	std::unique_ptr<TestClient> pSecond = m_server.Join("B%sob");
	ASSERT_TRUE(pSecond);

	std::string strPrefix = "QRVT" + Field("Query Test");
	std::string strMiddle = Field("16") + Field("Unknown") + Bytes({0});
	std::string strNicks = pFirst->GetPlayerId() < pSecond->GetPlayerId() ? Field("Alice") + Field("B%sob")
	                                                                      : Field("B%sob") + Field("Alice");
	std::string strExpected = strPrefix + Field("2") + strMiddle + strNicks + Bytes({1});
	EXPECT_EQ(QueryUntil(QueryPort(), strExpected), strExpected);

	// A player who left is gone from the next reply.
	pFirst->Disconnect();
	ASSERT_TRUE(m_server.WaitForOutput("[quit] Alice has left the server"));
	strExpected = strPrefix + Field("1") + strMiddle + Field("B%sob") + Bytes({1});
	EXPECT_EQ(QueryUntil(QueryPort(), strExpected), strExpected);
}

TEST_F(QueryServerTest, OnlyTaggedDatagramsAreAnswered)
{
	StartServer();
	CUdpClient client;
	ASSERT_TRUE(client.IsOpen());

	const std::string malformed[] = {"", "Q", "QRV", "QRVX", "qrvt", "XQRVT", std::string(2000, 'A')};
	for (const std::string& strDatagram : malformed)
		ASSERT_TRUE(client.SendTo(QueryPort(), strDatagram));

	// Extra bytes after the tag are ignored; a datagram longer than the
	// receive buffer still counts by its first bytes.
	ASSERT_TRUE(client.SendTo(QueryPort(), "QRVT" + std::string(3000, 'z')));

	std::string strReply;
	ASSERT_TRUE(client.Receive(strReply, 3000));
	EXPECT_EQ(strReply.substr(0, 4), "QRVT");
	EXPECT_FALSE(client.Receive(strReply, 500)) << "a malformed datagram was answered";

	// The responder is still alive after the garbage.
	EXPECT_FALSE(Query(QueryPort()).empty());
}

TEST_F(QueryServerTest, EveryDatagramOfABurstGetsItsOwnReply)
{
	StartServer();
	const int iClients = 10;
	std::vector<std::unique_ptr<CUdpClient>> clients;
	for (int i = 0; i < iClients; i++)
	{
		clients.emplace_back(new CUdpClient());
		ASSERT_TRUE(clients.back()->IsOpen());
	}

	// Sent back to back, well within one 50 ms pause of the responder.
	for (auto& pClient : clients)
		ASSERT_TRUE(pClient->SendTo(QueryPort(), "QRVT"));
	// And a second query from the first client in the same burst.
	ASSERT_TRUE(clients[0]->SendTo(QueryPort(), "QRVT again"));

	for (int i = 0; i < iClients; i++)
	{
		std::string strReply;
		ASSERT_TRUE(clients[i]->Receive(strReply, 3000)) << "client " << i;
		EXPECT_EQ(strReply.substr(0, 4), "QRVT");
	}

	std::string strReply;
	EXPECT_TRUE(clients[0]->Receive(strReply, 3000));
	for (int i = 0; i < iClients; i++)
		EXPECT_FALSE(clients[i]->Receive(strReply, i == 0 ? 300 : 0)) << "client " << i;
}

TEST_F(QueryServerTest, BindFailureIsLoggedAndTheServerRuns)
{
	// Hold the query port so the server cannot bind it.
	int iBlocker = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons((unsigned short)QueryPort());
	address.sin_addr.s_addr = htonl(INADDR_ANY);
	ASSERT_EQ(bind(iBlocker, (sockaddr*)&address, sizeof(address)), 0);

	bool bStarted = m_server.Start();
	close(iBlocker);
	ASSERT_TRUE(bStarted) << m_server.Output();
	EXPECT_EQ(m_server.CountOutput("Failed to bind query socket on port " + std::to_string(QueryPort()) + "!"), 1u);
	EXPECT_TRUE(m_server.Stop());
}
