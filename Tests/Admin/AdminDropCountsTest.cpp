// What the server drops from a flooding or lying client is counted where an operator looks:
// flood drops per limit in the refused-requests metric, sync records that cannot be true in
// their own metric and, for each player, in the admin API's player list.
#include <cmath>
#include <cstring>
#include <limits>

#include "Admin/AdminTestSupport.h"
#include "TestClient/TestClient.h"

namespace
{
class AdminDropCountsTest : public AdminTest
{
};

// An on-foot record at a position that is no place.
std::vector<uint8_t> ImpossibleOnFootRecord()
{
	std::vector<uint8_t> record(64, 0);
	const float fNaN = std::numeric_limits<float>::quiet_NaN();
	memcpy(record.data(), &fNaN, sizeof(fNaN));
	return record;
}
} // namespace

TEST_F(AdminDropCountsTest, FloodDropsAndImpossibleRecordsAreCounted)
{
	// One flood window for the whole test, however slowly the lines go out.
	m_server.SetEnv("QRVT_TEST_FLOOD_WINDOW_MS", "600000");
	m_server.Set("chatfloodlimit", "2");
	AddAdmin("alice", "owner");
	StartServer();
	std::unique_ptr<AdminHttp> pHttp = LoggedIn("alice");
	std::unique_ptr<TestClient> pBob = m_server.Join("Bob");
	std::unique_ptr<TestClient> pCarol = m_server.Join("Carol");
	ASSERT_TRUE(pBob && pCarol);

	for (int i = 0; i < 7; i++)
		pBob->SendChat("hello " + std::to_string(i), false);
	for (int i = 0; i < 3; i++)
		pBob->SendRPCBytes("RPC_PlayerSync", ImpossibleOnFootRecord());
	// Answered once everything before it was handled.
	pBob->SendRPC("RPC_PlayerPing", nullptr);
	ASSERT_TRUE(pBob->WaitForRPC("RPC_PlayerPing", 30000));

	AdminHttp::Response metrics = pHttp->Get("/metrics");
	ASSERT_EQ(metrics.iStatus, 200);
	EXPECT_NE(metrics.strBody.find("\nqrvt_connections_refused_total{limit=\"chatfloodlimit\"} 5\n"), std::string::npos)
	    << metrics.strBody;
	EXPECT_NE(metrics.strBody.find("\nqrvt_connections_refused_total{limit=\"commandfloodlimit\"} 0\n"),
	          std::string::npos)
	    << metrics.strBody;
	EXPECT_NE(metrics.strBody.find("\nqrvt_impossible_sync_records_total 3\n"), std::string::npos) << metrics.strBody;

	nlohmann::json players = pHttp->Get("/api/players").Json()["players"];
	ASSERT_EQ(players.size(), 2u) << players.dump();
	for (const nlohmann::json& player : players)
		EXPECT_EQ(player["impossibleSyncRecords"], player["name"] == "Bob" ? 3 : 0) << player.dump();
}
