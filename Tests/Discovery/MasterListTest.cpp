// The master-list announcer against a small HTTP listener on loopback.
#include <gtest/gtest.h>

#include <string>

#include "DiscoveryTestUtil.h"
#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

using namespace DiscoveryTest;

namespace
{
// A cycle starts 5 s after the previous one ended and itself takes 1.1 s.
const int CYCLE_TIMEOUT_MS = 9000;
const char* const SUCCESS_LINE = "[network] Server successfully posted to the masterlist.";

std::string Request(const std::string& strPathAndQuery, int iListenerPort)
{
	return "GET " + strPathAndQuery +
	       " HTTP/1.1\r\nUser-Agent: Quorvant/1.0\r\nHost: 127.0.0.1:" + std::to_string(iListenerPort) + "\r\n\r\n";
}
} // namespace

TEST(MasterList, AddRepeatsUntilAnsweredThenUpdatesWithPlayerCount)
{
	CHttpListener listener;
	ASSERT_NE(listener.Port(), 0);

	// Four cycles: a shorter interval between them (TestLimits.h) keeps the wait short.
	// Still far longer than the step from one request to the next line of this test.
	ScriptedServer server;
	int iPort = server.Port();
	server.SetEnv("QRVT_TEST_MASTERLIST_INTERVAL_MS", "1500");
	// Without a server address the "add" carries none.
	server.Unset("serverip");
	server.Set("weburl", "127.0.0.1:" + std::to_string(listener.Port()));
	server.Set("httpserver", "http://127.0.0.1:1");
	ASSERT_TRUE(server.Start()) << server.Output();

	std::string strAdd = Request("/apiv1/query.php?q=add&port=" + std::to_string(iPort), listener.Port());
	std::string strUpdate =
	    Request("/apiv1/query.php?q=update&port=" + std::to_string(iPort) + "&players=0", listener.Port());

	// Unanswered: the "add" is simply repeated, and nothing is logged.
	ASSERT_TRUE(listener.WaitForRequests(2, 2 * CYCLE_TIMEOUT_MS));
	EXPECT_EQ(listener.Requests()[0], strAdd);
	EXPECT_EQ(listener.Requests()[1], strAdd);
	EXPECT_EQ(server.CountOutput(SUCCESS_LINE), 0u);

	listener.SetAnswering(true);
	ASSERT_TRUE(listener.WaitForRequests(4, 2 * CYCLE_TIMEOUT_MS));
	std::vector<std::string> requests = listener.Requests();
	EXPECT_EQ(requests[2], strAdd);
	EXPECT_EQ(requests[3], strUpdate);
	EXPECT_EQ(server.CountOutput(SUCCESS_LINE), 1u);

	// Each cycle's connection is closed by the announcer, so its connection
	// slots never run out against a service that keeps connections alive.
	EXPECT_GE(listener.ClosedByPeer(), 3u);
	EXPECT_TRUE(server.Stop());
}

TEST(MasterList, AddCarriesServerIpWhenSetAndUpdateCountsPlayers)
{
	CHttpListener listener;
	ASSERT_NE(listener.Port(), 0);
	listener.SetAnswering(true);

	ScriptedServer server;
	int iPort = server.Port();
	server.Set("serverip", "127.0.0.1");
	server.Set("weburl", "127.0.0.1:" + std::to_string(listener.Port()));
	server.Set("httpserver", "http://127.0.0.1:1");
	ASSERT_TRUE(server.Start()) << server.Output();

	ASSERT_TRUE(listener.WaitForRequests(1, CYCLE_TIMEOUT_MS));
	EXPECT_EQ(listener.Requests()[0],
	          Request("/apiv1/query.php?q=add&port=" + std::to_string(iPort) + "&ip=127.0.0.1", listener.Port()));
	EXPECT_TRUE(server.WaitForOutput(SUCCESS_LINE, 5000));
	// The announcer is a pure client: with the built-in web server off the
	// process listens on no TCP port at all.
	EXPECT_EQ(CountListeningTcpSockets(server.Pid()), 0u);

	// The next cycle is an "update" carrying the number of connected players.
	std::unique_ptr<TestClient> pClient = server.Join("Announcer");
	ASSERT_TRUE(pClient);
	ASSERT_TRUE(listener.WaitForRequests(2, CYCLE_TIMEOUT_MS));
	EXPECT_EQ(listener.Requests()[1],
	          Request("/apiv1/query.php?q=update&port=" + std::to_string(iPort) + "&players=1", listener.Port()));
	pClient->Disconnect();
	EXPECT_TRUE(server.Stop());
	EXPECT_EQ(server.CountOutput(SUCCESS_LINE), 1u);
}

TEST(MasterList, InvalidAddressIsReportedOnceAndNothingIsSent)
{
	ScriptedServer server;
	server.Set("weburl", "127.0.0.1:99999");
	server.Set("httpserver", "http://127.0.0.1:1");
	ASSERT_TRUE(server.Start()) << server.Output();
	EXPECT_EQ(server.CountOutput("[error] Invalid master list address '127.0.0.1:99999'"), 1u);
	EXPECT_TRUE(server.Stop());
}
