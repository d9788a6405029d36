// Kicks and bans that hold against a client that ignores "RPC_KickPlayer": the server
// closes the connection itself after a short grace, the scripts see the right reason and
// the log names the target, who did it and why.
#include <gtest/gtest.h>

#include <string>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

namespace
{
// Console lines drive the script: "skick <id>", "sban <id>", "sunban <serial>".
const char* const KICK_SCRIPT = R"nut(
addEventHandler("onConsoleInput", function(command, params)
{
	if(command == "skick")
		log("R:kick=" + kickPlayer(params.tointeger()));
	else if(command == "sban")
		log("R:ban=" + banPlayer(params.tointeger(), 1001, -1, "aim\nbot"));
	else if(command == "sunban")
		log("R:unban=" + unbanSerial(params));
});

addEventHandler("onPlayerDisconnect", function(playerId, reason)
{
	log("MARK:disconnect " + getPlayerName(playerId) + " " + reason + " " + isPlayerConnected(playerId));
});
)nut";

struct SKickCase
{
	const char* szName;
	const char* szCommand;
	const char* szReason;  // as the scripts and the quit line see it
	const char* szLogLine; // the line naming target, origin and reason
	bool bClientLeaves;    // an obedient client that quits as soon as it is told
};

class KickTest : public ::testing::TestWithParam<SKickCase>
{
};
} // namespace

TEST_P(KickTest, ServerClosesTheConnectionAndReportsTheReason)
{
	const SKickCase& kick = GetParam();
	ScriptedServer server;
	ASSERT_TRUE(server.AddScript("admin", KICK_SCRIPT));
	ASSERT_TRUE(server.Start()) << server.Output();

	std::unique_ptr<TestClient> pAlice = server.Join("Alice", "", "ALICESERIAL");
	std::unique_ptr<TestClient> pBob = server.Join("Bob", "", "BOBSERIAL");
	ASSERT_TRUE(pAlice && pBob);
	std::string strBob = std::to_string(pBob->GetPlayerId());
	pAlice->ClearReceived();

	ASSERT_TRUE(server.SendLine(std::string(kick.szCommand) + " " + strBob));
	TestClient::RPC kicked;
	ASSERT_TRUE(pBob->WaitForRPC("RPC_KickPlayer", 3000, &kicked)) << server.Output();
	EXPECT_TRUE(kicked.payload.empty());
	if (kick.bClientLeaves)
		pBob->Disconnect();

	// The test client never acts on the kick itself: only the server can end it.
	EXPECT_TRUE(pBob->WaitForDisconnect(3000)) << server.Output();
	std::string strMark = std::string("MARK:disconnect Bob ") + kick.szReason + " true";
	ASSERT_TRUE(server.WaitForOutput(strMark, 3000)) << server.Output();
	EXPECT_EQ(1u, server.CountOutput("MARK:disconnect"));
	EXPECT_EQ(1u, server.CountOutput(std::string("[quit] Bob has left the server (") + kick.szReason + ")."));
	EXPECT_EQ(1u, server.CountOutput(kick.szLogLine)) << server.Output();
	EXPECT_LT(server.FindOutput(kick.szLogLine), server.FindOutput(strMark));

	// The others are told as on any departure; the kicker's own player stays.
	TestClient::RPC removed;
	ASSERT_TRUE(pAlice->WaitForRPC("RPC_RemovePlayer", 3000, &removed));
	EXPECT_EQ(pBob->GetPlayerId(), removed.U("playerId"));
	EXPECT_EQ(0u, pAlice->Count("RPC_KickPlayer"));
	ASSERT_TRUE(server.SendLineAndWait("skick " + strBob));
	EXPECT_EQ(1u, server.CountOutput("R:kick=false"));
	EXPECT_TRUE(pAlice->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Kicks, KickTest,
    ::testing::Values(SKickCase{"KickIgnored", "skick", "Kicked",
                                "[kick] Bob (id 1) was kicked by script resources/admin/server/main.nut.", false},
                      SKickCase{"KickObeyed", "skick", "Kicked",
                                "[kick] Bob (id 1) was kicked by script resources/admin/server/main.nut.", true},
                      SKickCase{"BanIgnored", "sban", "Banned",
                                "[ban] Serial BOBSERIAL (Bob) was banned by Console through script "
                                "resources/admin/server/main.nut, permanently. Reason: aim?bot",
                                false},
                      SKickCase{"BanObeyed", "sban", "Banned",
                                "[ban] Serial BOBSERIAL (Bob) was banned by Console through script "
                                "resources/admin/server/main.nut, permanently. Reason: aim?bot",
                                true}),
    [](const ::testing::TestParamInfo<SKickCase>& info) { return std::string(info.param.szName); });

TEST(UnbanTest, UnbanIsLoggedWithItsOrigin)
{
	ScriptedServer server;
	ASSERT_TRUE(server.WriteFile(
	    "bans.xml", "<bans><ban banner=\"Console\" time=\"0\" unban=\"-1\" reason=\"old\">OLDSERIAL</ban></bans>"));
	ASSERT_TRUE(server.AddScript("admin", KICK_SCRIPT));
	ASSERT_TRUE(server.Start()) << server.Output();

	ASSERT_TRUE(server.SendLineAndWait("sunban OLDSERIAL"));
	ASSERT_TRUE(server.SendLineAndWait("sunban NOSUCHSERIAL"));
	EXPECT_EQ(1u, server.CountOutput("R:unban=true"));
	EXPECT_EQ(1u, server.CountOutput("R:unban=false"));
	EXPECT_EQ(1u,
	          server.CountOutput("[unban] Serial OLDSERIAL was unbanned by script resources/admin/server/main.nut."))
	    << server.Output();
	EXPECT_EQ(1u, server.CountOutput("[unban]"));
}
