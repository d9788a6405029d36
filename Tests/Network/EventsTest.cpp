// Events the network layer raises and what their results decide, plus the who-was
// history and the player snapshot, with the core in the test process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CCore.h"
#include "CWhoWas.h"
#include "Network/CNetworkModule.h"
#include "Bans/CBanManager.h"
#include "Entities/CPlayerManager.h"
#include "Network/CPlayerSnapshot.h"
#include "Network/CNetworkRPC.h"
#include "NetworkTestSupport.h"
#include "Support/ScopedEnv.h"

namespace
{
// Builds an RPC_PlayerChat payload by hand and sends it from the client: a false bit first, then
// the text's length as 16 bits and its raw bytes.
void SendChat(TestClient* pClient, const std::string& strText)
{
	RakNet::BitStream payload;
	payload.Write(false);
	payload.Write((uint16_t)strText.size());
	payload.WriteAlignedBytes((const unsigned char*)strText.data(), (unsigned int)strText.size());
	pClient->SendRPC("RPC_PlayerChat", &payload);
}

// Walks the recorded argument list to the entry at position index and returns nullptr when the
// call has fewer arguments, so callers that dereference the result rely on the event having been
// raised with at least index + 1 arguments.
const CSquirrelArgument* Arg(const SEventCall& call, size_t index)
{
	size_t i = 0;
	for (CSquirrelArgument* pArgument : call.arguments)
	{
		// The post-increment compares the old value, so index 0 yields the first argument.
		if (i++ == index)
			return pArgument;
	}
	return nullptr;
}
} // namespace

class EventsTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The case of a peer that goes silent need not wait RakNet's 10 s for it to be
		// dropped (TestLimits.h); the server reads the limit as it starts. The others keep
		// the real one, so a slow moment of a busy machine never drops their clients.
		std::string strTest = ::testing::UnitTest::GetInstance()->current_test_info()->name();
		// The variable only has to exist while Start runs, so peerTimeout lives until SetUp
		// returns; only the timeout test gets 3000 ms, and the others pass nullptr.
		ScopedEnv peerTimeout("QRVT_TEST_PEER_TIMEOUT_MS",
		                      strTest == "LostConnectionTimesOutWithoutWhoWasEntry" ? "3000" : nullptr);
		ASSERT_TRUE(m_server.Start());
		// Empties the who-was history so that counts such as the single entry after one clean quit
		// start from zero in every test.
		m_server.Core()->GetWhoWas().Clear();
	}

	// Runs the core inside the test process, so tests can reach Core() directly and record the
	// events it raises.
	InProcessServer m_server;
};

// The refusal's bit is 1 only for the integer result 1; a bool true does not count.
TEST_F(EventsTest, RefusalBitFollowsTheEventResult)
{
	struct SCase
	{
		CSquirrelArgument result;
		bool bExpected;
	};
	// Four results for the rejection handler: integer 0, bool true, an empty argument and integer
	// 1. Only integer 1 expects showDefault to be set.
	const SCase cases[] = {
	    {CSquirrelArgument(0), false},
	    {CSquirrelArgument(true), false},
	    {CSquirrelArgument(), false},
	    {CSquirrelArgument(1), true},
	};

	// The recorder both logs each onPlayerConnectionRejected call and returns whatever SetResult
	// last gave it, so each loop pass changes what the next rejection sees.
	CRecordingHandler* pHandler = m_server.Record("onPlayerConnectionRejected");
	ASSERT_NE(nullptr, pHandler);
	int iCase = 0;
	for (const SCase& c : cases)
	{
		// A refused connection is closed, so each case connects afresh.
		std::unique_ptr<TestClient> pClient = m_server.Connect();
		ASSERT_TRUE(pClient);
		pHandler->SetResult(c.result);
		pClient->SendInitialData(1, "Old" + std::to_string(iCase), "S");
		TestClient::RPC reject;
		ASSERT_TRUE(pClient->WaitForRPC("RPC_ConnectionRejected", 3000, &reject));
		// Every case is refused with reason 0, so only the showDefault bit varies with the
		// handler's result.
		EXPECT_EQ(0u, reject.U("reason"));
		EXPECT_EQ(c.bExpected, reject.Bit("showDefault")) << "case " << iCase;
		EXPECT_TRUE(m_server.LogContains("[rejected] Old" + std::to_string(iCase) + " was rejected"));
		iCase++;
	}

	// One call per case. The first call's second argument is the integer 0, and its first argument
	// is also an integer.
	std::vector<SEventCall> calls = m_server.Calls("onPlayerConnectionRejected");
	ASSERT_EQ(4u, calls.size());
	EXPECT_EQ(0, Arg(calls[0], 1)->GetInteger());
	EXPECT_EQ(OT_INTEGER, Arg(calls[0], 0)->GetType());
}

TEST_F(EventsTest, BannedSerialIsRefusedAfterTheNicknameCheck)
{
	ASSERT_TRUE(m_server.Core()->GetBanManager());
	// Bans BADSERIAL so that both joins below carry a banned serial.
	m_server.Core()->GetBanManager()->Add("BADSERIAL", "Console", 0, 0xFFFFFFFF, "test", true);
	std::unique_ptr<TestClient> pA = m_server.Connect("Taken");
	// A refused connection is closed, so the second try connects afresh.
	std::unique_ptr<TestClient> pClient = m_server.Connect();
	std::unique_ptr<TestClient> pAgain = m_server.Connect();
	ASSERT_TRUE(pA && pClient && pAgain);

	// "Taken" is already held by pA, and that attempt is refused with reason 1, not the ban's
	// reason 2. So the nickname is checked first, while "Free" gets past that check and is refused
	// as banned.
	EXPECT_FALSE(pClient->Join("Taken", "BADSERIAL"));
	EXPECT_FALSE(pAgain->Join("Free", "BADSERIAL"));
	std::vector<TestClient::RPC> rejects = pClient->Received("RPC_ConnectionRejected");
	std::vector<TestClient::RPC> againRejects = pAgain->Received("RPC_ConnectionRejected");
	ASSERT_EQ(1u, rejects.size());
	ASSERT_EQ(1u, againRejects.size());
	EXPECT_EQ(1u, rejects[0].U("reason"));
	EXPECT_EQ(2u, againRejects[0].U("reason"));
	EXPECT_TRUE(m_server.LogContains("[rejected] Free was rejected connection to the server. (Banned)"));
}

TEST_F(EventsTest, ChatEventDecidesLogAndRelay)
{
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	ASSERT_TRUE(pA && pB);

	// The chat handler returns false. The event still fires once with the text as its second
	// argument, but B gets no relay and the log never shows the text.
	CSquirrelArgument suppress(false);
	m_server.Record("onPlayerChat", &suppress);
	SendChat(pA.get(), "hidden");
	// Pumps the server and both clients for 300 ms, so a relay, had there been one, would already
	// be counted.
	m_server.Run(300, {pA.get(), pB.get()});
	ASSERT_EQ(1u, m_server.Calls("onPlayerChat").size());
	EXPECT_STREQ("hidden", Arg(m_server.Calls("onPlayerChat")[0], 1)->GetString());
	EXPECT_EQ(0u, pB->Count("RPC_PlayerChat"));
	EXPECT_FALSE(m_server.LogContains("hidden"));
}

TEST_F(EventsTest, ClientEventCallRaisesTheNamedEventWithTheSenderFirst)
{
	m_server.Record("onPlayerChat");
	m_server.Record("customEvent");
	m_server.Record("clientChat");
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	ASSERT_TRUE(pA && pB);

	// The server's own events are not the client's to raise; its own names are.
	for (const char* szName : {"onPlayerChat", "clientChat"})
	{
		// The event name goes first in the argument list. onPlayerChat is a server event and is
		// never raised, while clientChat is raised with the sender's id put in front, giving two
		// arguments: 1 and "hi".
		CSquirrelArguments chat;
		chat.push(szName);
		chat.push("hi");
		RakNet::BitStream chatPayload;
		chat.Serialise(&chatPayload);
		pB->SendRPC("RPC_Script_EventCall", &chatPayload);
	}

	// The first argument here is an integer, not a name, so customEvent is never raised.
	CSquirrelArguments numbered;
	numbered.push(5);
	numbered.push("customEvent");
	RakNet::BitStream numberedPayload;
	numbered.Serialise(&numberedPayload);
	pB->SendRPC("RPC_Script_EventCall", &numberedPayload);

	// A lone zero byte carries no name at all and raises nothing.
	RakNet::BitStream emptyList;
	emptyList.Write((uint8_t)0);
	pB->SendRPC("RPC_Script_EventCall", &emptyList);

	m_server.Run(300, {pA.get(), pB.get()});
	EXPECT_TRUE(m_server.Calls("onPlayerChat").empty());
	std::vector<SEventCall> calls = m_server.Calls("clientChat");
	ASSERT_EQ(1u, calls.size());
	ASSERT_EQ(2u, calls[0].arguments.size());
	// B connected second and holds id 1.
	EXPECT_EQ(1, Arg(calls[0], 0)->GetInteger());
	EXPECT_STREQ("hi", Arg(calls[0], 1)->GetString());
	EXPECT_TRUE(m_server.Calls("customEvent").empty());
	// Nothing is relayed or logged as chat.
	EXPECT_EQ(0u, pA->Count("RPC_PlayerChat"));
	EXPECT_FALSE(m_server.LogContains("[chat]"));
}

TEST_F(EventsTest, ConnectDisconnectAndNickEventsFeedWhoWasAndSnapshot)
{
	m_server.Record("onPlayerConnect");
	m_server.Record("onPlayerDisconnect");
	m_server.Record("onPlayerChangeNick");
	std::unique_ptr<TestClient> pA = m_server.Connect("Alpha");
	std::unique_ptr<TestClient> pB = m_server.Connect();
	ASSERT_TRUE(pA && pB);
	// B connects without joining, then joins with an explicit serial, so onPlayerConnect's fourth
	// argument can be checked against it.
	ASSERT_TRUE(pB->Join("Beta", "SERIAL-B"));

	std::vector<SEventCall> connects = m_server.Calls("onPlayerConnect");
	ASSERT_EQ(2u, connects.size());
	EXPECT_EQ(1, Arg(connects[1], 0)->GetInteger());
	EXPECT_STREQ("Beta", Arg(connects[1], 1)->GetString());
	EXPECT_STREQ("127.0.0.1", Arg(connects[1], 2)->GetString());
	EXPECT_STREQ("SERIAL-B", Arg(connects[1], 3)->GetString());

	// The snapshot copy holds the player count and the nicks; Alpha, who joined first, is at index
	// 0.
	SPlayerSnapshot snapshot;
	m_server.Core()->GetWorld().playerSnapshot.Get(&snapshot);
	EXPECT_EQ(2u, snapshot.uiCount);
	ASSERT_EQ(2u, snapshot.nicks.size());
	EXPECT_EQ(String("Alpha"), snapshot.nicks[0]);

	// The nick change payload has a 16-bit length and the bytes, with no leading bit as chat has.
	RakNet::BitStream nick;
	nick.Write((uint16_t)5);
	nick.WriteAlignedBytes((const unsigned char*)"Gamma", 5);
	pB->SendRPC("RPC_PlayerChangeNick", &nick);
	m_server.Run(200, {pA.get(), pB.get()});
	std::vector<SEventCall> nicks = m_server.Calls("onPlayerChangeNick");
	ASSERT_EQ(1u, nicks.size());
	// The event's arguments are the id, the new nick and then the old one; the snapshot is updated
	// in place, at index 1 for B.
	EXPECT_STREQ("Gamma", Arg(nicks[0], 1)->GetString());
	EXPECT_STREQ("Beta", Arg(nicks[0], 2)->GetString());
	EXPECT_EQ(String("Gamma"), m_server.Core()->GetWorld().playerSnapshot.GetNicks()[1]);

	// The port is read before disconnecting, since the who-was entry stores it alongside the IP.
	unsigned short usPort = pB->GetLocalPort();
	pB->Disconnect();
	m_server.Run(300, {pA.get()});
	std::vector<SEventCall> disconnects = m_server.Calls("onPlayerDisconnect");
	ASSERT_EQ(1u, disconnects.size());
	EXPECT_STREQ("Quit", Arg(disconnects[0], 1)->GetString());
	EXPECT_TRUE(m_server.LogContains("[quit] Gamma has left the server (Quit)."));
	// A clean quit records one entry under the nick at the time of leaving ("Gamma", not "Beta"),
	// and the snapshot count falls from 2 to 1.
	ASSERT_EQ(1u, m_server.Core()->GetWhoWas().Count());
	const SWhoWas& entry = m_server.Core()->GetWhoWas().GetList().front();
	EXPECT_EQ(String("Gamma"), entry.strNick);
	EXPECT_EQ(String("SERIAL-B"), entry.strSerial);
	EXPECT_EQ(String("127.0.0.1"), entry.strIp);
	EXPECT_EQ(usPort, entry.usPort);
	EXPECT_EQ(1u, m_server.Core()->GetWorld().playerSnapshot.GetCount());
}

TEST_F(EventsTest, RemoveWithUnknownReasonSaysUnknown)
{
	m_server.Record("onPlayerDisconnect");
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	ASSERT_TRUE(pA);
	// Removes player 0 with code 7, which both the log and the event render as "Unknown". This is
	// not a quit, so no who-was entry is made.
	m_server.Core()->GetPlayerManager()->Remove(0, 7);
	EXPECT_TRUE(m_server.LogContains("[quit] A has left the server (Unknown)."));
	ASSERT_EQ(1u, m_server.Calls("onPlayerDisconnect").size());
	EXPECT_STREQ("Unknown", Arg(m_server.Calls("onPlayerDisconnect")[0], 1)->GetString());
	EXPECT_EQ(0u, m_server.Core()->GetWhoWas().Count());
}

TEST(WhoWasTest, KeepsThirtyNewestFirst)
{
	CWhoWas whoWas;
	whoWas.Clear();
	for (int i = 0; i < 31; i++)
		whoWas.Add(String("p%d", i), "serial", String("10.0.0.%d:%d", i, 40000 + i));
	EXPECT_EQ(30u, whoWas.Count());
	EXPECT_EQ(String("p30"), whoWas.GetList().front().strNick);
	EXPECT_EQ(String("10.0.0.30"), whoWas.GetList().front().strIp);
	EXPECT_EQ(40030, whoWas.GetList().front().usPort);
	EXPECT_EQ(String("p1"), whoWas.GetList().back().strNick);
	whoWas.Clear();
	EXPECT_EQ(0u, whoWas.Count());
}

TEST_F(EventsTest, MalformedPayloadsAreCountedPerNameAndLoggedOncePerConnection)
{
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	ASSERT_TRUE(pA);
	// The counter is read before sending, since only the growth caused by this test is compared.
	unsigned int uiBefore = m_server.Core()->GetNetworkModule()->GetRPCHandlers().GetMalformedCount("RPC_PlayerSync");
	// A 10-byte record and an empty one both count as malformed, raising RPC_PlayerSync's counter
	// by 2. The empty RPC_PlayerDeath is counted under its own name, and across all three only one
	// "[network] Malformed" line is logged.
	pA->SendRPCBytes("RPC_PlayerSync", std::vector<uint8_t>(10));
	pA->SendRPCBytes("RPC_PlayerSync", {});
	pA->SendRPCBytes("RPC_PlayerDeath", {});
	pA->SendRPC("RPC_PlayerPing", nullptr);
	// Waiting for the ping's answer gives the server time to handle the three malformed sends
	// before anything is counted.
	ASSERT_TRUE(pA->WaitForRPC("RPC_PlayerPing", 3000));
	EXPECT_EQ(uiBefore + 2, m_server.Core()->GetNetworkModule()->GetRPCHandlers().GetMalformedCount("RPC_PlayerSync"));
	std::string strLog = m_server.Log();
	size_t sFirst = strLog.find("[network] Malformed RPC_PlayerSync from 127.0.0.1:");
	ASSERT_NE(std::string::npos, sFirst);
	EXPECT_EQ(std::string::npos, strLog.find("[network] Malformed", sFirst + 1));
	// The short record stored nothing: the defaults are still in place.
	EXPECT_EQ(720.0f, m_server.Core()->GetPlayerManager()->Get(0)->GetHealth());
	EXPECT_EQ(1, m_server.Core()->GetPlayerManager()->Get(0)->GetWeapon());
}

// A client that vanishes is dropped after ten seconds of silence: "Timed Out", the others
// are told, and no who-was entry is made (only clean quits are recorded).
TEST_F(EventsTest, LostConnectionTimesOutWithoutWhoWasEntry)
{
	m_server.Record("onPlayerDisconnect");
	std::unique_ptr<TestClient> pA = m_server.Connect("Stay");
	std::unique_ptr<TestClient> pB = m_server.Connect("Gone");
	ASSERT_TRUE(pA && pB);

	// Vanish leaves without a disconnect notice, so only the 3000 ms peer timeout set in SetUp
	// ends the session; the 20000 ms wait leaves ample room.
	pB->Vanish();
	TestClient::RPC removal;
	ASSERT_TRUE(pA->WaitForRPC("RPC_RemovePlayer", 20000, &removal));
	// A is told to remove id 1, the vanished "Gone".
	EXPECT_EQ(1u, removal.U("playerId"));
	EXPECT_TRUE(m_server.LogContains("[quit] Gone has left the server (Timed Out)."));
	ASSERT_EQ(1u, m_server.Calls("onPlayerDisconnect").size());
	EXPECT_STREQ("Timed Out", Arg(m_server.Calls("onPlayerDisconnect")[0], 1)->GetString());
	EXPECT_EQ(0u, m_server.Core()->GetWhoWas().Count());
	EXPECT_EQ(1u, m_server.Core()->GetWorld().playerSnapshot.GetCount());
}
