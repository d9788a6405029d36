// qrvt-query against a real server: what an operator and a server browser see.
#include <gtest/gtest.h>

#include <memory>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"
#include "ToolRunner.h"

using namespace ToolTest;

namespace
{
class QueryToolTest : public ::testing::Test
{
protected:
	std::unique_ptr<ScriptedServer> m_pServer;
	std::string m_strTarget;

	// The server named "Tool Test" for 16 players, with the password "secret".
	void StartServer()
	{
		m_pServer.reset(new ScriptedServer());
		m_strTarget = "127.0.0.1:" + std::to_string(m_pServer->Port());
		m_pServer->Set("hostname", "Tool Test");
		m_pServer->Set("maxplayers", "16");
		m_pServer->Set("password", "secret");
		ASSERT_TRUE(m_pServer->Start()) << m_pServer->Output();
	}

	// A player who has joined, once the server has logged the join; null when not.
	std::unique_ptr<TestClient> Join(const std::string& strNick)
	{
		std::unique_ptr<TestClient> pClient = m_pServer->Join(strNick, "secret", "SERIAL-" + strNick);
		if (pClient && !m_pServer->WaitForOutput("[join] " + strNick + " has connected to the server."))
			pClient.reset();
		return pClient;
	}

	// The responder answers from a copy the main thread refreshes; a join reaches
	// replies a pass after its log line.
	SToolResult QueryUntil(const std::vector<std::string>& args, const std::string& strWanted)
	{
		SToolResult result;
		for (int i = 0; i < 20; i++)
		{
			result = RunTool("qrvt-query", args);
			if (result.strStdout.find(strWanted) != std::string::npos)
				break;
		}
		return result;
	}

	void TearDown() override
	{
		if (m_pServer)
			m_pServer->Stop();
	}
};
} // namespace

TEST_F(QueryToolTest, ServerWithPlayers)
{
	StartServer();
	std::unique_ptr<TestClient> alice = Join("Alice");
	ASSERT_TRUE(alice);
	std::unique_ptr<TestClient> bob = Join("Bob");
	ASSERT_TRUE(bob);

	SToolResult result = QueryUntil({m_strTarget}, "Players:   2 / 16");
	EXPECT_EQ(result.iExitCode, 0) << result.strOutput;
	EXPECT_EQ(result.strStdout, "Server:    Tool Test\n"
	                            "Address:   " +
	                                m_strTarget +
	                                "\n"
	                                "Players:   2 / 16\n"
	                                "Mode:      Unknown\n"
	                                "Password:  yes\n"
	                                "Season:    summer\n"
	                                "  Alice\n"
	                                "  Bob\n");

	result = RunTool("qrvt-query", {"--json", m_strTarget});
	EXPECT_EQ(result.iExitCode, 0) << result.strOutput;
	EXPECT_EQ(result.strStdout,
	          "{\"address\":\"" + m_strTarget +
	              "\",\"name\":\"Tool Test\",\"players\":2,\"maxPlayers\":16,"
	              "\"mode\":\"Unknown\",\"password\":true,\"season\":\"summer\",\"playerList\":[\"Alice\",\"Bob\"],"
	              "\"playerListComplete\":true}\n");

	// The same server through its query port directly, as a hex dump of the datagram.
	result = RunTool("qrvt-query", {"-x", "-q", std::to_string(m_pServer->Port() + 1), "127.0.0.1"});
	EXPECT_EQ(result.iExitCode, 0) << result.strOutput;
	EXPECT_EQ(result.Lines().at(0), "0000  51 52 56 54 0a 54 6f 6f 6c 20 54 65 73 74 02 32  QRVT.Tool Test.2")
	    << result.strStdout;

	// A player who leaves is gone from the next answers.
	bob->Disconnect();
	ASSERT_TRUE(m_pServer->WaitForOutput("[quit] Bob"));
	result = QueryUntil({m_strTarget}, "Players:   1 / 16");
	EXPECT_NE(
	    result.strStdout.find("Players:   1 / 16\nMode:      Unknown\nPassword:  yes\nSeason:    summer\n  Alice\n"),
	    std::string::npos)
	    << result.strStdout;
}

TEST_F(QueryToolTest, NoAnswerAndBadArguments)
{
	// A port where nothing answers: a free port handed out and not used.
	int iPort = ServerProcess::FreePort();
	ASSERT_NE(iPort, 0);
	std::string strTarget = "127.0.0.1:" + std::to_string(iPort);
	SToolResult result = RunTool("qrvt-query", {"-t", "300", strTarget});
	EXPECT_EQ(result.iExitCode, 1);
	EXPECT_EQ(result.strStdout, "");
	EXPECT_EQ(result.strStderr,
	          "qrvt-query: no answer from " + strTarget + " (query port " + std::to_string(iPort + 1) +
	              ") within 300 ms: the server is down, the port is wrong, or a firewall drops UDP\n");

	struct SCase
	{
		std::vector<std::string> args;
		const char* szError;
	};
	const SCase cases[] = {
	    {{}, "usage: qrvt-query"},
	    {{"127.0.0.1:http"}, "qrvt-query: \"http\" is not a game port (1-65534)\n"},
	    {{"127.0.0.1:65535"}, "qrvt-query: \"65535\" is not a game port (1-65534)\n"},
	    {{"-t", "0", "127.0.0.1"}, "qrvt-query: time-out \"0\" is not a number of milliseconds (1-600000)\n"},
	    {{"--colour", "127.0.0.1"}, "qrvt-query: unknown option or missing value: --colour\n"},
	    {{"a", "b"}, "qrvt-query: one server at a time (got \"a\" and \"b\")\n"},
	};
	for (const SCase& test : cases)
	{
		SCOPED_TRACE(test.szError);
		result = RunTool("qrvt-query", test.args);
		EXPECT_EQ(result.iExitCode, 2);
		EXPECT_EQ(result.strStderr.compare(0, strlen(test.szError), test.szError), 0) << result.strStderr;
	}
}
