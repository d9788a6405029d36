// Stopping the real server while players are connected: SIGTERM (what service managers
// send), SIGHUP and the console command "exit" all run the orderly shutdown, in which
// every connected player leaves with "onPlayerDisconnect" (reason "Quit") before the
// scripts unload, and every script hears "onScriptExit" as it unloads.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

namespace
{
// Leaves marks in the log where a game mode would save its players' data.
const char* const SAVING_SCRIPT = R"nut(
addEventHandler("onPlayerDisconnect", function(playerId, reason)
{
	log("MARK:disconnect " + getPlayerName(playerId) + " " + reason);
});

addEventHandler("onScriptExit", function()
{
	log("MARK:exit players=" + getPlayerCount());
});
)nut";

struct SStop
{
	const char* szName;
	int iSignal; // 0: the console line instead
	const char* szLine;
};

class OrderlyStopTest : public ::testing::TestWithParam<SStop>
{
};
} // namespace

TEST_P(OrderlyStopTest, ConnectedPlayersLeaveAndScriptsHearTheirExit)
{
	const SStop& stop = GetParam();
	ScriptedServer server;
	ASSERT_TRUE(server.AddScript("save", SAVING_SCRIPT));
	ASSERT_TRUE(server.Start()) << server.Output();

	std::unique_ptr<TestClient> alice = server.Join("Alice", "", "ALICE");
	ASSERT_TRUE(alice);
	std::unique_ptr<TestClient> bob = server.Join("Bob", "", "BOB");
	ASSERT_TRUE(bob);
	bob->ClearReceived();

	if (stop.iSignal)
		ASSERT_TRUE(server.Signal(stop.iSignal));
	else
		ASSERT_TRUE(server.SendLine(stop.szLine));
	ASSERT_TRUE(server.WaitForExit()) << server.Output();
	EXPECT_TRUE(server.ExitedNormally()) << "signal " << server.TermSignal();
	EXPECT_EQ(0, server.ExitCode());

	// Both players leave with "Quit" before the script goes; by then nobody is listed.
	std::string strOutput = server.Output();
	size_t sAlice = server.FindOutput("MARK:disconnect Alice Quit");
	size_t sBob = server.FindOutput("MARK:disconnect Bob Quit");
	size_t sExit = server.FindOutput("MARK:exit players=0");
	ASSERT_NE(std::string::npos, sAlice) << strOutput;
	ASSERT_NE(std::string::npos, sBob) << strOutput;
	ASSERT_NE(std::string::npos, sExit) << strOutput;
	EXPECT_LT(sAlice, sExit);
	EXPECT_LT(sBob, sExit);
	EXPECT_EQ(1u, server.CountOutput("MARK:exit"));
	EXPECT_EQ(1u, server.CountOutput("[quit] Alice has left the server (Quit)."));
	EXPECT_EQ(1u, server.CountOutput("[quit] Bob has left the server (Quit)."));
	EXPECT_LT(server.FindOutput("Server shutting down..."), sAlice);

	// The marks reached the log file before it closed.
	std::string strLog = server.ReadLog();
	EXPECT_NE(std::string::npos, strLog.find("MARK:disconnect Bob Quit"));
	EXPECT_NE(std::string::npos, strLog.find("MARK:exit players=0"));

	// The other client is told that Alice left, as on any departure.
	TestClient::RPC removed;
	ASSERT_TRUE(bob->WaitForRPC("RPC_RemovePlayer", 3000, &removed));
	EXPECT_EQ(alice->GetPlayerId(), removed.U("playerId"));
}

INSTANTIATE_TEST_SUITE_P(Stops, OrderlyStopTest,
                         ::testing::Values(SStop{"SIGTERM", SIGTERM, ""}, SStop{"SIGHUP", SIGHUP, ""},
                                           SStop{"exit", 0, "exit"}, SStop{"shutdown", 0, "shutdown"}),
                         [](const ::testing::TestParamInfo<SStop>& info) { return std::string(info.param.szName); });
