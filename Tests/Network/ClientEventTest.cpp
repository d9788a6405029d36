// Events raised by clients ("RPC_Script_EventCall") in the real server: the names of the
// server's own events are refused, so are calls from connections that have not joined and
// calls with more than 256 values; a client's own event names still reach the handlers.
#include <gtest/gtest.h>

#include <string>

#include "Scripting/CSquirrelArguments.h"
#include "Support/ServerProcess.h"
#include "TestClient/TestClient.h"

namespace
{
// Every event the server raises itself.
const char* const SERVER_EVENTS[] = {
    "onServerPulse",        "onConsoleInput",       "onPlayerConnectionRejected",
    "onPlayerChat",         "onPlayerDeath",        "onPlayerSpawn",
    "onPlayerChangeNick",   "onPlayerChangeWeapon", "onPlayerChangeHealth",
    "onPlayerConnect",      "onPlayerDisconnect",   "onVehicleSpawn",
    "onPlayerVehicleEnter", "onPlayerVehicleExit",  "onScriptError",
    "onScriptCompileError", "onScriptInit",         "onScriptExit",
    "onWebRequest",
};

// A handler per server event that reports only calls whose last value is "forged"
// (the server's own raises never end so), and one for the client's own event.
std::string Script()
{
	std::string strScript = R"nut(
function watch(name)
{
	addEventHandler(name, function(...)
	{
		if(vargv.len() > 0 && typeof vargv[vargv.len() - 1] == "string" && vargv[vargv.len() - 1] == "forged")
			log("MARK:raised " + name);
	});
}
addEventHandler("myEvent", function(...)
{
	log("MARK:own " + vargv[0] + " " + vargv.len() + " " + vargv[vargv.len() - 1]);
});
)nut";
	for (const char* szEvent : SERVER_EVENTS)
		strScript += std::string("watch(\"") + szEvent + "\");\n";
	return strScript;
}

// The event name, iNumbers integers, then the text szLast.
void SendEvent(TestClient& client, const std::string& strName, int iNumbers, const char* szLast)
{
	CSquirrelArguments arguments;
	arguments.push(strName.c_str());
	for (int i = 0; i < iNumbers; i++)
		arguments.push(i);
	arguments.push(szLast);
	RakNet::BitStream payload;
	arguments.Serialise(&payload);
	client.SendRPC("RPC_Script_EventCall", &payload);
}

class ClientEventTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_iPort = ServerProcess::FreePort();
		ASSERT_GT(m_iPort, 0);
		ASSERT_TRUE(m_server.WriteFile("config.xml",
		                               "<settings><port>" + std::to_string(m_iPort) +
		                                   "</port><resources><resource>events</resource></resources></settings>"));
		ASSERT_TRUE(m_server.WriteScriptResource("events", Script()));
		ASSERT_TRUE(m_server.StartAndWait()) << m_server.Output();
	}

	bool Connect(TestClient& client) { return client.Connect("127.0.0.1", (unsigned short)m_iPort); }

	ServerProcess m_server;
	int m_iPort = 0;
};
} // namespace

TEST_F(ClientEventTest, ServerEventsFromAClientAreRefusedAndOwnEventsArrive)
{
	TestClient alice;
	ASSERT_TRUE(Connect(alice));
	ASSERT_TRUE(alice.Join("Alice", "ALICE"));
	std::string strId = std::to_string(alice.GetPlayerId());

	// Twice each: the second round must not add log lines.
	for (int iRound = 0; iRound < 2; iRound++)
	{
		for (const char* szEvent : SERVER_EVENTS)
			SendEvent(alice, szEvent, 2, "forged");
	}
	// Ordered on the connection: when this arrives, every forged call was handled.
	SendEvent(alice, "myEvent", 1, "mine");
	ASSERT_TRUE(m_server.WaitForOutput("MARK:own " + strId + " 3 mine")) << m_server.Output();

	EXPECT_EQ(0u, m_server.CountOutput("MARK:raised")) << m_server.Output();
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event")) << m_server.Output();
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event 'onServerPulse' from 127.0.0.1:" +
	                                   std::to_string(alice.GetLocalPort()) + ": the server raises it itself."));
	// Names differing only in letter case are the client's own.
	SendEvent(alice, "onplayerconnect", 0, "forged");
	SendEvent(alice, "myEvent", 0, "again");
	ASSERT_TRUE(m_server.WaitForOutput("MARK:own " + strId + " 2 again")) << m_server.Output();
	EXPECT_EQ(0u, m_server.CountOutput("MARK:raised"));
	EXPECT_TRUE(alice.IsConnected());
}

TEST_F(ClientEventTest, ConnectionsThatHaveNotJoinedRaiseNothing)
{
	TestClient stranger;
	ASSERT_TRUE(Connect(stranger));
	SendEvent(stranger, "myEvent", 1, "early");
	SendEvent(stranger, "onPlayerConnect", 2, "forged");
	SendEvent(stranger, "onPlayerDisconnect", 0, "forged");
	SendEvent(stranger, "myEvent", 1, "early");
	// The handshake follows those calls on the same ordered connection.
	ASSERT_TRUE(stranger.Join("Late", "LATE"));
	SendEvent(stranger, "myEvent", 1, "joined");
	ASSERT_TRUE(m_server.WaitForOutput(" 3 joined")) << m_server.Output();

	EXPECT_EQ(0u, m_server.CountOutput("MARK:raised"));
	EXPECT_EQ(0u, m_server.CountOutput("early"));
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event")) << m_server.Output();
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event 'myEvent' from 127.0.0.1:" +
	                                   std::to_string(stranger.GetLocalPort()) + ": the connection has not joined."));
}

TEST_F(ClientEventTest, MoreThan256ValuesAreRefused)
{
	TestClient alice;
	ASSERT_TRUE(Connect(alice));
	ASSERT_TRUE(alice.Join("Alice", "ALICE"));

	// Values after the event name: 256 pass, 257 and far more are refused.
	SendEvent(alice, "myEvent", 255, "at-limit");
	SendEvent(alice, "myEvent", 256, "over");
	SendEvent(alice, "myEvent", 40000, "over");
	SendEvent(alice, "myEvent", 256, "over");
	SendEvent(alice, "myEvent", 0, "after");
	ASSERT_TRUE(m_server.WaitForOutput(" 2 after")) << m_server.Output();

	EXPECT_EQ(1u, m_server.CountOutput(" 257 at-limit")) << m_server.Output();
	EXPECT_EQ(0u, m_server.CountOutput("over"));
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event")) << m_server.Output();
	EXPECT_EQ(1u, m_server.CountOutput(
	                  "[network] Refused client event from 127.0.0.1:" + std::to_string(alice.GetLocalPort()) +
	                  ": 258 values, at most 256 after the event name."));
	EXPECT_TRUE(alice.IsConnected());
}
