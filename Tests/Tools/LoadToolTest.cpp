// The load tool's own crowd (Tools/Load) against a real server: its clients join, send at
// the rate asked, are relayed as players' records are, count what arrives, and leave
// cleanly; a server that refuses them is reported in words.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "CSyncLoad.h"
#include "Entities/SyncRecords.h"
#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

namespace
{
const int RUN_MS = 2000;
const int RATE = 20;

// Relayed on-foot records the watcher got, by the sending player's id.
std::map<uint64_t, std::vector<TestClient::RPC>> RecordsBySender(TestClient& watcher)
{
	std::map<uint64_t, std::vector<TestClient::RPC>> records;
	for (const TestClient::RPC& rpc : watcher.Received())
	{
		if (rpc.name == "RPC_PlayerSync")
			records[rpc.U("playerId")].push_back(rpc);
	}
	return records;
}
} // namespace

TEST(LoadTool, JoinsSendsAtTheAskedRateAndCountsWhatArrives)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start()) << server.Output();
	std::unique_ptr<TestClient> pWatcher = server.Join("Watcher", "", "SERIAL-WATCHER");
	ASSERT_TRUE(pWatcher);

	CSyncLoad load;
	ASSERT_TRUE(load.Connect("127.0.0.1", (unsigned short)server.Port(), 3, "", "crowd")) << load.GetError();
	for (const char* szNick : {"crowd0", "crowd1", "crowd2"})
		EXPECT_TRUE(server.WaitForOutput(std::string("[join] ") + szNick + " has connected to the server."))
		    << server.Output();
	EXPECT_EQ(load.GetClientCount(), 3u);

	// Only the first client sends: the other two count its relays.
	pWatcher->ClearReceived();
	SSyncLoadResult result = load.Run(RUN_MS, RATE, 1, 2000);
	EXPECT_EQ(result.uiClients, 3u);
	EXPECT_EQ(result.uiSenders, 1u);
	// The schedule: RATE a second over the run, each client at its own phase within it.
	EXPECT_GE(result.ulSent, (uint64_t)(RATE * RUN_MS / 1000 - 1));
	EXPECT_LE(result.ulSent, (uint64_t)(RATE * RUN_MS / 1000 + 1));
	EXPECT_EQ(result.ulReceived, 2 * result.ulSent) << "each record reaches the two other clients of the crowd";
	EXPECT_GT(result.dToolCpuSeconds, 0.0);

	// What the server relayed of the sender, seen by a client of its own: every record,
	// each an on-foot record as a player's game sends it.
	std::map<uint64_t, std::vector<TestClient::RPC>> records;
	for (int i = 0; i < 300 && records.size() != 1; i++)
	{
		pWatcher->Pump();
		records = RecordsBySender(*pWatcher);
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_EQ(records.size(), 1u) << "only the first client sent";
	const std::vector<TestClient::RPC>& sent = records.begin()->second;
	EXPECT_EQ(sent.size(), result.ulSent);
	ASSERT_FALSE(sent.empty());
	std::vector<uint8_t> sync = sent.back().Raw("sync");
	ASSERT_EQ(sync.size(), sizeof(OnFootSync));
	OnFootSync record;
	memcpy(&record, sync.data(), sizeof(record));
	EXPECT_EQ(record.m_fHealth, 100.0f);
	CVector3 expected = SSyncLoadPlacement().PositionOf(0, result.ulSent - 1);
	EXPECT_EQ(record.m_vecPosition.fX, expected.fX);
	EXPECT_EQ(record.m_vecPosition.fY, expected.fY);

	load.Disconnect();
	for (const char* szNick : {"crowd0", "crowd1", "crowd2"})
		EXPECT_TRUE(server.WaitForOutput(std::string("[quit] ") + szNick + " has left the server (Quit)."))
		    << server.Output();
}

TEST(LoadTool, RefusalsAreReportedInWords)
{
	ScriptedServer server;
	server.Set("password", "secret");
	ASSERT_TRUE(server.Start()) << server.Output();

	struct Case
	{
		const char* szHost;
		const char* szPassword;
		const char* szError;
	} cases[] = {
	    {"127.0.0.1", "guess", "client 0: join as 'load0' refused: wrong password"},
	    {"10.0.0.1", "secret", "'10.0.0.1' is not a loopback address"},
	};
	for (const Case& c : cases)
	{
		CSyncLoad load;
		EXPECT_FALSE(load.Connect(c.szHost, (unsigned short)server.Port(), 1, c.szPassword)) << c.szHost;
		EXPECT_NE(load.GetError().find(c.szError), std::string::npos) << load.GetError();
	}
	CSyncLoad load;
	EXPECT_TRUE(load.Connect("127.0.0.1", (unsigned short)server.Port(), 1, "secret")) << load.GetError();
}
