// Events raised by clients ("RPC_Script_EventCall") in the real server: the names of the
// server's own events are refused, so are calls from connections that have not joined and
// calls with more than 256 values; a client's own event names still reach the handlers.
#include <gtest/gtest.h>

#include <string>

#include "Scripting/CSquirrelArguments.h"
#include "Support/RawSession.h"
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
    "onWebRequest",         "onPlayerFlood",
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
		// These tests send more events at once than a player may (the flood limit has tests
		// of its own, PlayerFloodTest).
		m_server.Set("eventfloodlimit", "0");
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

// Event names are bounded in length (the server remembers the names raised), and values in
// nested arrays count towards a bound on all values of one event: each decoded value costs
// far more memory than its byte on the wire.
TEST_F(ClientEventTest, LongNamesAndDeeplyCountedValuesAreRefused)
{
	std::unique_ptr<TestClient> pAlice = m_server.Join("Alice", "", "ALICE");
	ASSERT_TRUE(pAlice);
	std::string strId = std::to_string(pAlice->GetPlayerId());
	std::string strPort = std::to_string(pAlice->GetLocalPort());

	// An event named by 128 bytes arrives; 129 bytes are refused.
	std::string strLongName = "myEvent" + std::string(128 - 7, 'x');
	SendEvent(*pAlice, strLongName, 0, "named");
	SendEvent(*pAlice, strLongName + "x", 0, "overnamed");

	// The event name, then one array: 4094 values in it make 4096 in all and pass, 4095 not.
	for (int iInner : {4094, 4095, 250000})
	{
		CSquirrelArguments inner;
		for (int i = 0; i < iInner; i++)
			inner.push(i % 100);
		CSquirrelArguments arguments;
		arguments.push("myEvent");
		arguments.push(inner, true);
		RakNet::BitStream payload;
		arguments.Serialise(&payload);
		pAlice->SendRPC("RPC_Script_EventCall", &payload);
	}
	SendEvent(*pAlice, "myEvent", 0, "after");
	ASSERT_TRUE(m_server.WaitForOutput("MARK:own " + strId + " 2 after", 10000)) << m_server.Output();

	EXPECT_EQ(0u, m_server.CountOutput("overnamed"));
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event")) << m_server.Output();
	EXPECT_EQ(1u, m_server.CountOutput("[network] Refused client event 'myEventxxx")) << m_server.Output();
	EXPECT_EQ(1u, m_server.CountOutput(": a name of 129 bytes, at most 128.")) << m_server.Output();
	// Arrays arrive as the text the script log makes of them: only the first array got in.
	EXPECT_EQ(1u, m_server.CountOutput("MARK:own " + strId + " 2 (array")) << m_server.Output();
	EXPECT_TRUE(pAlice->IsConnected());
}

// 96 events with distinct names of 128 KiB: refused, nothing of them stays after the
// client leaves (the server used to remember every name whole).
TEST_F(ClientEventTest, LongEventNamesLeaveNothingBehind)
{
	std::unique_ptr<TestClient> pAlice = m_server.Join("Alice", "", "ALICE");
	ASSERT_TRUE(pAlice);
	long lBase = ProcessStatusKiB((int)m_server.Pid(), "VmRSS");
	// In rounds of four, each waited for, as a client's events would come.
	for (int i = 0; i < 96; i++)
	{
		SendEvent(*pAlice, std::to_string(i) + std::string(128 * 1024, 'n'), 0, "huge");
		if (i % 4 == 3)
		{
			SendEvent(*pAlice, "myEvent", 0, ("round" + std::to_string(i)).c_str());
			ASSERT_TRUE(m_server.WaitForOutput(" 2 round" + std::to_string(i), 30000)) << m_server.Output();
		}
	}
	pAlice->Disconnect();
	ASSERT_TRUE(m_server.WaitForOutput("Alice has left the server"));
	long lRss = ProcessStatusKiB((int)m_server.Pid(), "VmRSS");
	ASSERT_GT(lBase, 0);
	// 96 names whole would be 12 MiB.
	EXPECT_LT(lRss - lBase, 6 * 1024) << lBase << " KiB before, " << lRss << " KiB after";
}
