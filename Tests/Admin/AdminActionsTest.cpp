// What the admin API does to the world: kicks, bans, warnings and resource restarts reach
// a real client and the scripts exactly as the console's commands do, and each is in the
// audit file; the console line route answers with what it logged; the live log streams.
#include "Admin/AdminTestSupport.h"
#include "TestClient/TestClient.h"

namespace
{
// Loads as a resource called "watch" and prints a MARK line when loaded and one on every
// disconnect with the player's name and reason. The tests look for these lines in the server
// output, for example "MARK:disconnect Bob Kicked", to prove the scripts saw an admin action the
// way they see a console one.
const char* const WATCH_SCRIPT = R"nut(
log("MARK:loaded");
addEventHandler("onPlayerDisconnect", function(playerId, reason)
{
	log("MARK:disconnect " + getPlayerName(playerId) + " " + reason);
});
)nut";

// Each test starts with the "watch" resource running, an owner account "alice", and m_pHttp
// already logged in as alice.
class AdminActionsTest : public AdminTest
{
protected:
	std::unique_ptr<AdminHttp> m_pHttp;

	// The script and the account are added before StartServer so the server starts with both;
	// LoggedIn comes last because it needs the listener to be running.
	void SetUp() override
	{
		ASSERT_TRUE(m_server.AddScript("watch", WATCH_SCRIPT));
		AddAdmin("alice", "owner");
		StartServer();
		m_pHttp = LoggedIn("alice");
	}

	// The last audit entry.
	nlohmann::json LastAudit()
	{
		// An empty audit file gives a null JSON value instead of reading past the end of the
		// vector, so the field checks that follow simply fail their comparisons.
		std::vector<nlohmann::json> entries = AuditEntries();
		return entries.empty() ? nlohmann::json() : entries.back();
	}
};
} // namespace

TEST_F(AdminActionsTest, AKickReachesTheClientAndTheScriptsAsAConsoleKickDoes)
{
	std::unique_ptr<TestClient> pBob = m_server.Join("Bob", "", "BOBSERIAL");
	ASSERT_TRUE(pBob);
	std::string strId = std::to_string(pBob->GetPlayerId());

	// The player list must carry the serial, address and position that the client joined with, not
	// only the name.
	nlohmann::json players = m_pHttp->Get("/api/players").Json()["players"];
	ASSERT_EQ(players.size(), 1u);
	EXPECT_EQ(players[0]["name"], "Bob");
	EXPECT_EQ(players[0]["serial"], "BOBSERIAL");
	EXPECT_EQ(players[0]["address"], "127.0.0.1");
	EXPECT_TRUE(players[0]["position"].contains("x"));

	// An unknown id (77) is refused as 404, and a reason that is not a string (5) as 400, before
	// any kick is attempted.
	EXPECT_EQ(m_pHttp->Post("/api/players/77/kick").iStatus, 404);
	EXPECT_EQ(m_pHttp->Post("/api/players/" + strId + "/kick", {{"reason", 5}}).iStatus, 400);
	// The output size is recorded before the kick so that WaitForOutput and FindOutput look only
	// at text logged after this point.
	size_t sFrom = m_server.OutputSize();
	AdminHttp::Response kick = m_pHttp->Post("/api/players/" + strId + "/kick", {{"reason", "spamming"}});
	ASSERT_EQ(kick.iStatus, 200) << kick.strBody;
	// The client must see the kick RPC and then lose its connection, and the script's disconnect
	// handler must get the reason "Kicked".
	EXPECT_TRUE(pBob->WaitForRPC("RPC_KickPlayer", 3000));
	EXPECT_TRUE(pBob->WaitForDisconnect(3000));
	EXPECT_TRUE(m_server.WaitForOutput("MARK:disconnect Bob Kicked", 3000, sFrom)) << m_server.Output();
	EXPECT_NE(m_server.FindOutput("[kick] Bob (id " + strId + ") was kicked by admin 'alice'. Reason: spamming", sFrom),
	          std::string::npos);

	// The audit action is the route pattern with {id}, not the concrete path; the target names the
	// player and the id.
	nlohmann::json audit = LastAudit();
	EXPECT_EQ(audit["account"], "alice");
	EXPECT_EQ(audit["address"], "127.0.0.1");
	EXPECT_EQ(audit["action"], "POST /api/players/{id}/kick");
	EXPECT_EQ(audit["target"], "Bob (id " + strId + ")");
	EXPECT_EQ(audit["result"], "ok");
	EXPECT_TRUE(audit["time"].is_string());
}

TEST_F(AdminActionsTest, ABanIsStoredWithItsReasonAndLiftedThroughTheApi)
{
	std::unique_ptr<TestClient> pBob = m_server.Join("Bob", "", "BOBSERIAL");
	ASSERT_TRUE(pBob);
	std::string strId = std::to_string(pBob->GetPlayerId());
	// A negative duration and one of 99999999 seconds are both refused with 400, and neither of
	// them bans anyone.
	EXPECT_EQ(m_pHttp->Post("/api/players/" + strId + "/ban", {{"seconds", -1}}).iStatus, 400);
	EXPECT_EQ(m_pHttp->Post("/api/players/" + strId + "/ban", {{"seconds", 99999999}}).iStatus, 400);
	size_t sFrom = m_server.OutputSize();
	AdminHttp::Response ban =
	    m_pHttp->Post("/api/players/" + strId + "/ban", {{"reason", "cheating"}, {"seconds", 3600}});
	ASSERT_EQ(ban.iStatus, 200) << ban.strBody;
	EXPECT_TRUE(pBob->WaitForDisconnect(3000));
	EXPECT_TRUE(m_server.WaitForOutput("MARK:disconnect Bob Banned", 3000, sFrom)) << m_server.Output();
	// The 3600 seconds from the request appear in the log both as milliseconds (3600000) and as
	// seconds.
	EXPECT_NE(m_server.FindOutput("[ban] Serial BOBSERIAL (Bob) was banned by alice through the admin service, for "
	                              "3600000 ms (3600 seconds). Reason: cheating",
	                              sFrom),
	          std::string::npos)
	    << m_server.Output();
	// A ban's audit target is the serial rather than the name, because the ban applies to the
	// serial.
	EXPECT_EQ(LastAudit()["target"], "serial BOBSERIAL (id " + strId + ")");

	nlohmann::json bans = m_pHttp->Get("/api/bans").Json()["bans"];
	ASSERT_EQ(bans.size(), 1u);
	EXPECT_EQ(bans[0]["serial"], "BOBSERIAL");
	EXPECT_EQ(bans[0]["reason"], "cheating");
	EXPECT_EQ(bans[0]["who"], "alice");
	// expires minus when must be the 3600 seconds asked for; the 2-second tolerance allows for the
	// clock moving between the two values.
	EXPECT_NEAR(bans[0]["expires"].get<double>() - bans[0]["when"].get<double>(), 3600, 2);
	// The ban list's file has it, with the reason, by the end of the next pass.
	m_server.Console("uptime");
	// The file is read only after the "uptime" command has returned, which gives the server the
	// pass the comment above refers to.
	std::string strBans = m_server.ReadFile("bans.xml");
	EXPECT_NE(strBans.find("BOBSERIAL"), std::string::npos) << strBans;
	EXPECT_NE(strBans.find("cheating"), std::string::npos) << strBans;
	// Banned, the serial cannot join.
	EXPECT_FALSE(m_server.Join("Bob", "", "BOBSERIAL"));

	// Lifting the ban of a serial that has none gives 404; the real serial gives 200, an unban
	// line and its own audit action.
	EXPECT_EQ(m_pHttp->Delete("/api/bans/NOSUCH").iStatus, 404);
	ASSERT_EQ(m_pHttp->Delete("/api/bans/BOBSERIAL").iStatus, 200);
	EXPECT_TRUE(m_server.WaitForOutput("[unban] Serial BOBSERIAL was unbanned by admin 'alice'."));
	EXPECT_EQ(LastAudit()["action"], "DELETE /api/bans/{serial}");
	// As with the ban, a console command lets a pass run before the check that the serial can join
	// again.
	m_server.Console("uptime");
	EXPECT_TRUE(m_server.Join("Bob", "", "BOBSERIAL"));
}

TEST_F(AdminActionsTest, AWarningReachesThePlayerAndIsRecorded)
{
	std::unique_ptr<TestClient> pBob = m_server.Join("Bob", "", "BOBSERIAL");
	ASSERT_TRUE(pBob);
	std::string strId = std::to_string(pBob->GetPlayerId());
	// A warning without a message is refused with 400.
	EXPECT_EQ(m_pHttp->Post("/api/players/" + strId + "/warn").iStatus, 400);
	ASSERT_EQ(m_pHttp->Post("/api/players/" + strId + "/warn", {{"message", "mind the language"}}).iStatus, 200);
	TestClient::RPC message;
	ASSERT_TRUE(pBob->WaitForRPC("RPC_Script_SendPlayerMessage", 3000, &message));
	// The player sees the admin's text behind a fixed "Warning from the server: " prefix.
	EXPECT_EQ(message.Str("text"), "Warning from the server: mind the language");
	EXPECT_TRUE(m_server.WaitForOutput("[warn] Bob (id " + strId + ") was warned by admin 'alice': mind the language"));
	// The audit target holds the message as well as the player, so the record shows what was said.
	EXPECT_EQ(LastAudit()["target"], "Bob (id " + strId + "): mind the language");
	// Unlike a kick or a ban, a warning leaves the player connected.
	EXPECT_TRUE(pBob->IsConnected());
}

TEST_F(AdminActionsTest, ResourcesAreListedAndRestartedAsTheConsoleDoes)
{
	// Only the "watch" resource from SetUp is installed, and it runs.
	nlohmann::json resources = m_pHttp->Get("/api/resources").Json()["resources"];
	ASSERT_EQ(resources.size(), 1u);
	EXPECT_EQ(resources[0]["name"], "watch");
	EXPECT_EQ(resources[0]["state"], "running");

	size_t sFrom = m_server.OutputSize();
	AdminHttp::Response restart = m_pHttp->Post("/api/resources/watch/restart");
	ASSERT_EQ(restart.iStatus, 200) << restart.strBody;
	// The restart answer reports the new state and carries the same message the console prints.
	EXPECT_EQ(restart.Json()["state"], "running");
	EXPECT_NE(restart.strBody.find("Successfully restarted resource 'watch'."), std::string::npos) << restart.strBody;
	// The answer comes from the admin thread; the log line reaches us through the pipe.
	EXPECT_TRUE(m_server.WaitForOutput("MARK:loaded", 3000, sFrom)) << m_server.Output();

	// After a stop, the list shows "stopped" and a restart is refused with 409; only start brings
	// the resource back.
	ASSERT_EQ(m_pHttp->Post("/api/resources/watch/stop").iStatus, 200);
	EXPECT_EQ(m_pHttp->Get("/api/resources").Json()["resources"][0]["state"], "stopped");
	EXPECT_EQ(m_pHttp->Post("/api/resources/watch/restart").iStatus, 409);
	EXPECT_EQ(m_pHttp->Post("/api/resources/watch/start").iStatus, 200);
	// An encoded "../" in the name is answered like any unknown resource (404), and the failed
	// lookup is still audited with its reason.
	EXPECT_EQ(m_pHttp->Post("/api/resources/..%2Fetc/start").iStatus, 404);
	EXPECT_EQ(m_pHttp->Post("/api/resources/nosuch/start").iStatus, 404);
	EXPECT_EQ(LastAudit()["result"], "failed: no resource 'nosuch'");

	// An edit that does not compile: the restart is refused, the running version stays, and
	// the API must say so rather than report success.
	ASSERT_TRUE(m_server.WriteFile("resources/watch/server/main.nut", "log(\"MARK:broken\"\nfunction ("));
	// The mark is reset so the "MARK:broken" search covers only what happens after the refused
	// restart.
	sFrom = m_server.OutputSize();
	AdminHttp::Response refused = m_pHttp->Post("/api/resources/watch/restart");
	EXPECT_EQ(refused.iStatus, 409) << refused.strBody;
	EXPECT_EQ(refused.Json()["state"], "running");
	EXPECT_NE(refused.strBody.find("Restart of resource 'watch' refused"), std::string::npos) << refused.strBody;
	// The broken file's log line never appears, so its code never ran.
	EXPECT_EQ(m_server.FindOutput("MARK:broken", sFrom), std::string::npos);
}

TEST_F(AdminActionsTest, AConsoleLineAnswersWithWhatItLoggedAndTheLogStreamsLive)
{
	AdminHttp::Response say = m_pHttp->Post("/api/console", {{"line", "say hello there"}});
	ASSERT_EQ(say.iStatus, 200);
	// The console route answers with exactly the lines the command logged, here a single chat
	// line.
	EXPECT_EQ(say.Json()["lines"], nlohmann::json({"[chat] Server: hello there"}));
	EXPECT_EQ(LastAudit()["target"], "say hello there");
	// A line holding a newline is refused as a whole (400), so one request cannot carry a second
	// command.
	EXPECT_EQ(m_pHttp->Post("/api/console", {{"line", "say a\nexit"}}).iStatus, 400);
	// Accounts are not managed through the console right.
	EXPECT_EQ(m_pHttp->Post("/api/console", {{"line", "admin role alice owner"}}).iStatus, 403);

	// A second connection reuses alice's cookie, so the stream belongs to the same session that
	// later logs out.
	AdminHttp stream(m_server.AdminPort());
	stream.SetCookie(m_pHttp->Cookie());
	AdminHttp::Response head;
	// history=50 asks for up to 50 recent log lines before the live ones, which is why the earlier
	// "say" shows up first.
	ASSERT_TRUE(stream.OpenStream("/api/console/stream?history=50", &head));
	EXPECT_EQ(head.iStatus, 200);
	// The stream is served as server-sent events: each log line arrives as "data: ...", followed
	// by a blank line.
	EXPECT_EQ(head.Header("content-type"), "text/event-stream");
	std::string strRead;
	// Recent history first, then what is logged from now on.
	EXPECT_TRUE(stream.ReadUntil("data: [chat] Server: hello there\n\n", 5000, &strRead)) << strRead;
	ASSERT_EQ(m_pHttp->Post("/api/console", {{"line", "say live line"}}).iStatus, 200);
	EXPECT_TRUE(stream.ReadUntil("data: [chat] Server: live line\n\n", 5000, &strRead)) << strRead;
	// Logging out ends the stream.
	ASSERT_EQ(m_pHttp->Post("/api/logout").iStatus, 200);
	// The line is logged after the logout, and it must not reach the closed stream within 3
	// seconds.
	m_server.Console("say after logout");
	EXPECT_FALSE(stream.ReadUntil("after logout", 3000, &strRead));
}
