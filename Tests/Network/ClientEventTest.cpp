// Events raised by clients ("RPC_Script_EventCall") in the real server: the names of the
// server's own events are refused, so are calls from connections that have not joined and
// calls with more than 256 values; a client's own event names still reach the handlers.
#include <gtest/gtest.h>

#include <string>

#include "Scripting/CSquirrelArguments.h"
#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

namespace
{
// Every event the server raises itself: the test's own list, kept apart from the server's
// on purpose, so a name dropped from the server's list fails here.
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
		ASSERT_TRUE(m_server.AddScript("events", Script()));
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
	}

	ScriptedServer m_server;
};
} // namespace

TEST_F(ClientEventTest, ServerEventsFromAClientAreRefusedAndOwnEventsArrive)
{
	std::unique_ptr<TestClient> pAlice = m_server.Join("Alice", "", "ALICE");
	ASSERT_TRUE(pAlice);
	std::string strId = std::to_string(pAlice->GetPlayerId());

	// Twice each: the second round must not add log lines.
	for (int iRound = 0; iRound < 2; iRound++)
	{
		for (const char* szEvent : SERVER_EVENTS)
			SendEvent(*pAlice, szEvent, 2, "forged");
	}
	// Ordered on the connection: when this arrives, every forged call was handled.
	SendEvent(*pAlice, "myEvent", 1, "mine");
	ASSERT_TRUE(m_server.WaitForOutput("MARK:own " + strId + " 3 mine")) << m_server.Output();

	EXPECT_EQ(0u, m_server.CountOutput("MARK:raised")) << m_server.Output();
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event")) << m_server.Output();
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event 'onServerPulse' from 127.0.0.1:" +
	                                   std::to_string(pAlice->GetLocalPort()) + ": the server raises it itself."));
	// Names differing only in letter case are the client's own.
	SendEvent(*pAlice, "onplayerconnect", 0, "forged");
	SendEvent(*pAlice, "myEvent", 0, "again");
	ASSERT_TRUE(m_server.WaitForOutput("MARK:own " + strId + " 2 again")) << m_server.Output();
	EXPECT_EQ(0u, m_server.CountOutput("MARK:raised"));
	EXPECT_TRUE(pAlice->IsConnected());
}

TEST_F(ClientEventTest, ConnectionsThatHaveNotJoinedRaiseNothing)
{
	std::unique_ptr<TestClient> pStranger = m_server.Connect();
	ASSERT_TRUE(pStranger);
	SendEvent(*pStranger, "myEvent", 1, "early");
	SendEvent(*pStranger, "onPlayerConnect", 2, "forged");
	SendEvent(*pStranger, "onPlayerDisconnect", 0, "forged");
	SendEvent(*pStranger, "myEvent", 1, "early");
	// The handshake follows those calls on the same ordered connection.
	ASSERT_TRUE(pStranger->Join("Late", "LATE"));
	SendEvent(*pStranger, "myEvent", 1, "joined");
	ASSERT_TRUE(m_server.WaitForOutput(" 3 joined")) << m_server.Output();

	EXPECT_EQ(0u, m_server.CountOutput("MARK:raised"));
	EXPECT_EQ(0u, m_server.CountOutput("early"));
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event")) << m_server.Output();
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event 'myEvent' from 127.0.0.1:" +
	                                   std::to_string(pStranger->GetLocalPort()) + ": the connection has not joined."));
}

TEST_F(ClientEventTest, MoreThan256ValuesAreRefused)
{
	std::unique_ptr<TestClient> pAlice = m_server.Join("Alice", "", "ALICE");
	ASSERT_TRUE(pAlice);

	// Values after the event name: 256 pass, 257 and far more are refused.
	SendEvent(*pAlice, "myEvent", 255, "at-limit");
	SendEvent(*pAlice, "myEvent", 256, "over");
	SendEvent(*pAlice, "myEvent", 40000, "over");
	SendEvent(*pAlice, "myEvent", 256, "over");
	SendEvent(*pAlice, "myEvent", 0, "after");
	ASSERT_TRUE(m_server.WaitForOutput(" 2 after")) << m_server.Output();

	EXPECT_EQ(1u, m_server.CountOutput(" 257 at-limit")) << m_server.Output();
	EXPECT_EQ(0u, m_server.CountOutput("over"));
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event")) << m_server.Output();
	EXPECT_EQ(1u, m_server.CountOutput(
	                  "[network] Refused client event from 127.0.0.1:" + std::to_string(pAlice->GetLocalPort()) +
	                  ": 258 values, at most 256 after the event name."));
	EXPECT_TRUE(pAlice->IsConnected());
}
