// Floods from one joined player against the real server: sync records beyond the player's
// cap, requests the server relays reliably to everyone, seat entries that each wrote a log
// line, and command lines of tens of thousands of words. The server must drop the excess
// before storing or relaying it, keep the log bounded and go on relaying for others.
//
// The bounds are counted against the time the flood really took (the caps are rates), so
// a slow machine only makes them looser, never the test fail.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "NetworkTestSupport.h"

namespace
{
typedef std::chrono::steady_clock Clock;

// A command that tells how many words it got, and a vehicle to enter.
const char* const kScript = R"nut(
addCommandHandler("/count", function(playerId, ...)
{
	log("MARK:words " + vargv.len() + " " + (vargv.len() > 0 ? vargv[vargv.len() - 1] : ""));
});
createVehicle(90, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0);
)nut";

std::vector<uint8_t> OnFootRecord()
{
	std::vector<uint8_t> record(64, 0x21);
	record[0] = 0x42;
	return record;
}

std::vector<uint8_t> Compressed(uint32_t a, uint32_t b)
{
	RakNet::BitStream bs;
	bs.WriteCompressed(a);
	bs.WriteCompressed(b);
	return std::vector<uint8_t>(bs.GetData(), bs.GetData() + bs.GetNumberOfBytesUsed());
}

double SecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}
} // namespace

class ClientFloodTest : public ::testing::Test
{
protected:
	void Start(const std::string& strSyncRate)
	{
		ASSERT_TRUE(m_server.AddScript("flood", kScript));
		m_server.Set("syncratelimit", strSyncRate);
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
		m_pFlooder = m_server.Join("Flooder");
		m_pListener = m_server.Join("Listener");
		ASSERT_TRUE(m_pFlooder && m_pListener);
	}

	// A command line the flooder sends after its flood: its handler runs only once every
	// request before it on the ordered connection was handled.
	void Fence(const std::string& strMark)
	{
		m_pFlooder->SendChat("/count " + strMark, true);
		ASSERT_TRUE(m_server.WaitForOutput("MARK:words 1 " + strMark, 30000)) << m_server.Output();
	}

	// The server still admits a new player and relays records to it.
	void ExpectServerHolds()
	{
		std::unique_ptr<TestClient> pLate = m_server.Join("Late");
		ASSERT_TRUE(pLate);
		m_pListener->SendRPCBytes("RPC_PlayerSync", OnFootRecord(), RELIABLE_ORDERED);
		EXPECT_TRUE(pLate->WaitForRPC("RPC_PlayerSync", 5000));
	}

	ScriptedServer m_server;
	std::unique_ptr<TestClient> m_pFlooder, m_pListener;
};

// 2000 movement records as fast as the client can send them reach each listener only at the
// player's cap; the first drop is logged once.
TEST_F(ClientFloodTest, SyncRecordsOverThePlayersCapAreDroppedBeforeTheRelay)
{
	const unsigned int uiCap = 20;
	Start(std::to_string(uiCap));
	m_pListener->ClearReceived();

	Clock::time_point start = Clock::now();
	std::vector<uint8_t> record = OnFootRecord();
	for (int i = 0; i < 2000; i++)
		m_pFlooder->SendRPCBytes("RPC_PlayerSync", record, RELIABLE_ORDERED);
	Fence("synced");
	double dSeconds = SecondsSince(start);

	ASSERT_TRUE(m_pListener->WaitForRPC("RPC_PlayerSync", 5000));
	m_pListener->Pump();
	// A full bucket (one second's worth) plus what the time taken refilled.
	EXPECT_LE(m_pListener->Count("RPC_PlayerSync"), uiCap + uiCap * dSeconds + 1) << dSeconds << " s";
	EXPECT_EQ(1u, m_server.CountOutput("[network] Sync records of Flooder beyond 20 a second are dropped."))
	    << m_server.Output();
	EXPECT_TRUE(m_pFlooder->IsConnected());
	ExpectServerHolds();
}

// Seat entries, exits and spawns, each relayed reliably to every other player and each
// logged: the relays and the log lines stay at their caps however many are asked for.
TEST_F(ClientFloodTest, RelayedRequestsAndTheirLogLinesAreCapped)
{
	Start("100");
	m_pListener->ClearReceived();
	size_t sLogFrom = m_server.OutputSize();

	Clock::time_point start = Clock::now();
	for (int i = 0; i < 1000; i++)
	{
		m_pFlooder->SendRPCBytes("RPC_EnterVehicle", Compressed(0, 1), RELIABLE_ORDERED);
		m_pFlooder->SendRPCBytes("RPC_ExitVehicle", Compressed(0, 1), RELIABLE_ORDERED);
		m_pFlooder->SendRPCBytes("RPC_PlayerSpawn", {}, RELIABLE_ORDERED);
	}
	Fence("entered");
	double dSeconds = SecondsSince(start);
	m_pListener->Pump();

	// CLIENT_BROADCASTS_BURST at once, CLIENT_BROADCASTS_PER_SECOND after that.
	double dRelays = 40 + 20 * dSeconds + 1;
	size_t sRelayed = m_pListener->Count("RPC_EnterVehicle") + m_pListener->Count("RPC_PlayerSpawn");
	EXPECT_GE(sRelayed, 1u);
	EXPECT_LE(sRelayed, dRelays) << dSeconds << " s";
	// CLIENT_LOG_BURST lines at once, CLIENT_LOG_PER_SECOND after that (with their notes).
	std::string strLog = m_server.Output().substr(sLogFrom);
	size_t sLines = std::count(strLog.begin(), strLog.end(), '\n');
	EXPECT_LE(sLines, 2 * (20 + 5 * dSeconds) + 4) << strLog;
	EXPECT_EQ(
	    1u, m_server.CountOutput(
	            "[network] Chat lines, spawns, deaths and vehicle requests of Flooder beyond 20 a second are dropped."))
	    << strLog;
	EXPECT_TRUE(m_pFlooder->IsConnected());
	ExpectServerHolds();
}

// A command line reaches its handlers with at most 64 words; a line nobody handles is
// dropped whole, however long.
TEST_F(ClientFloodTest, CommandLinesAreBoundedInWords)
{
	Start("100");
	std::string strWords;
	for (int i = 0; i < 30000; i++)
		strWords += " w" + std::to_string(i);

	struct Case
	{
		std::string strLine;
		std::string strMark;
	};
	const Case cases[] = {
	    {"/count a b c", "MARK:words 3 c"},
	    {"/unhandled" + strWords, ""},
	    {"/count" + strWords, "MARK:words 64 w63"},
	};
	for (const Case& c : cases)
		m_pFlooder->SendChat(c.strLine, true);
	Fence("after");
	for (const Case& c : cases)
	{
		if (!c.strMark.empty())
		{
			EXPECT_EQ(1u, m_server.CountOutput(c.strMark)) << m_server.Output();
		}
	}
	EXPECT_EQ(3u, m_server.CountOutput("MARK:words")) << m_server.Output();
}
