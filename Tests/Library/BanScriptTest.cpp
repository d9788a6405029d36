// Bans through the script functions, on disk across restarts, at the handshake and
// as kicks of connected players, in the real server.
#include <gtest/gtest.h>

#include <memory>

#include "CXML.h"
#include "LibraryServer.h"
#include "TestClient/TestClient.h"

namespace
{
// One "ban" element read back from bans.xml, every field kept as text so that the tests compare
// exactly what the server wrote.
struct SSavedBan
{
	std::string strSerial, strBanner, strTime, strUnban, strReason;
};

// Parses the file afresh on each call and returns every child of the root in document order, which
// is the order the bans were added; a file that does not parse gives an empty vector.
std::vector<SSavedBan> SavedBans(const ServerProcess& server)
{
	std::vector<SSavedBan> bans;
	CXML xml(server.Path("bans.xml").c_str());
	if (!xml.GetRootNode())
		return bans;
	for (CXMLNode* pNode : xml.GetRootNode()->GetChildren())
	{
		auto text = [](const char* sz) { return std::string(sz ? sz : "<none>"); };
		bans.push_back({text(pNode->GetValue()), text(pNode->GetAttribute("banner")), text(pNode->GetAttribute("time")),
		                text(pNode->GetAttribute("unban")), text(pNode->GetAttribute("reason"))});
	}
	return bans;
}

// The calls run in order at load: "ban_dup" meets S1 already banned, and "zero_before_sweep" still
// sees S0 because a zero-length ban lapses only at a sweep. The timer fires once after 300 ms, by
// which time the tests expect the sweep to have dropped S0 and the lifted S1.
const char* s_szBanScript = R"NUT(
R("ban_new", banSerial("S1", ENTITY_ID_CONSOLE, UNBAN_NEVER, "cheat"));
R("ban_dup", banSerial("S1", 1001, 60000, "again"));
R("banned", isSerialBanned("S1"));
R("banned_case", isSerialBanned("s1"));
R("ban_zero", banSerial("S0", 5, 0, "zero"));
R("zero_before_sweep", isSerialBanned("S0"));
R("unban", unbanSerial("S1"));
R("unban_absent", unbanSerial("nope"));
R("ban_player_absent", banPlayer(3, 1001, -1, "x"));
R("ban_player_huge_id", banPlayer(4294967296, 1001, -1, "x"));
R("ban_forever", banSerial("S2", 1001, -1, "perm"));
R("ban_hour", banSerial("S3", 1001, 3600000, "hour"));
timer(function() {
	R("after_S0", isSerialBanned("S0"));
	R("after_S1", isSerialBanned("S1"));
	R("after_S2", isSerialBanned("S2"));
	R("after_S3", isSerialBanned("S3"));
	R("done", true);
}, 300, 1);
)NUT";
} // namespace

TEST(BanScript, ScriptBansSweepAndPersist)
{
	LibraryServer server;
	ASSERT_TRUE(server.AddScript("lib", LibraryServer::Reporting(s_szBanScript)));
	ASSERT_TRUE(server.Start()) << server.Output();
	// "done" is the last key reported, so every other result is in the output once it appears.
	ASSERT_TRUE(server.WaitForOutput("R:done=true")) << server.Output();
	auto results = server.Results();

	// No player holds id 3, so banning it fails, and an id of 2^32 is refused too.
	const std::pair<const char*, const char*> expected[] = {
	    {"ban_new", "true"},
	    {"ban_dup", "false"},
	    {"banned", "true"},
	    {"banned_case", "false"},
	    {"ban_zero", "true"},
	    {"zero_before_sweep", "true"},
	    {"unban", "true"},
	    {"unban_absent", "false"},
	    {"ban_player_absent", "false"},
	    {"ban_player_huge_id", "false"},
	    {"ban_forever", "true"},
	    {"ban_hour", "true"},
	    // The server started without "bans.xml"; lifts and lapses still take effect.
	    {"after_S0", "false"},
	    {"after_S1", "false"},
	    {"after_S2", "true"},
	    {"after_S3", "true"},
	};

	for (const auto& e : expected)
		EXPECT_EQ(results[e.first], e.second) << "key " << e.first;

	// The duplicate S1 is refused exactly once, and only the first ban's details reach the file.
	EXPECT_EQ(server.CountOutput("Failed to add ban to file. (Serial is already banned!)"), 1u);
	EXPECT_EQ(server.CountOutput("REMOVED NODE: S0"), 1u);
	EXPECT_EQ(server.CountOutput("REMOVED NODE: S1"), 1u);
	EXPECT_NE(server.FindOutput("Successfully purged"), std::string::npos);

	// Of S1, S0, S2 and S3, only S2 and S3 remain: S1 was lifted and S0 lapsed. Banner 1001 is
	// written as "Console", and -1 is written as "-1".
	auto bans = SavedBans(server);
	ASSERT_EQ(bans.size(), 2u) << server.ReadFile("bans.xml");
	EXPECT_EQ(bans[0].strSerial, "S2");
	EXPECT_EQ(bans[0].strBanner, "Console");
	EXPECT_EQ(bans[0].strUnban, "-1");
	EXPECT_EQ(bans[0].strReason, "perm");
	EXPECT_EQ(bans[1].strSerial, "S3");
	EXPECT_EQ(bans[1].strUnban, "3600000");

	// The list survives a restart.
	ASSERT_TRUE(server.Stop());
	// The new script only asks, so a true answer can come only from the list loaded off disk.
	ASSERT_TRUE(server.WriteScriptResource(
	    "lib", LibraryServer::Reporting("R(\"S2\", isSerialBanned(\"S2\"));\nR(\"S3\", isSerialBanned(\"S3\"));\n")));
	ASSERT_TRUE(server.Restart()) << server.Output();
	// Neither S2 (never ends) nor S3 (an hour) has lapsed, hence "(0 purged)".
	EXPECT_TRUE(server.WaitForOutput("Successfully loaded 2 bans. (0 purged)")) << server.Output();
	EXPECT_TRUE(server.WaitForOutput("R:S3=true")) << server.Output();
	EXPECT_NE(server.FindOutput("R:S2=true"), std::string::npos);
}

TEST(BanScript, NewFileAtFirstStartAndBrokenFileRefused)
{
	{
		LibraryServer server;
		ASSERT_TRUE(server.Start()) << server.Output();
		// With no file at start, an empty "bans" root is written at once.
		CXML created(server.Path("bans.xml").c_str());
		ASSERT_NE(created.GetRootNode(), nullptr);
		EXPECT_STREQ(created.GetRootNode()->GetName(), "bans");
		EXPECT_EQ(created.GetRootNode()->GetChildCount(), 0u);
	}

	// Starting with an empty list would lift every ban in the file: the server stops and
	// leaves the file for the operator.
	LibraryServer server;
	const std::string strBroken = "<bans><ban time=\"1\" unban=\"-1\">KEEP";
	ASSERT_TRUE(server.WriteFile("bans.xml", strBroken));
	// A refused start never gets ready: start without waiting for it.
	ASSERT_TRUE(server.WriteConfig());
	// Calls the base Start, since the refused server never reaches the ready state that
	// LibraryServer's Start waits for; the config must be written by hand first.
	ASSERT_TRUE(server.ServerProcess::Start());
	ASSERT_TRUE(server.WaitForExit());
	EXPECT_EQ(server.ExitCode(), 1);
	EXPECT_NE(server.FindOutput("[error] The ban file bans.xml could not be read (line 1, at the end of the file"),
	          std::string::npos)
	    << server.Output();
	// The refused file stays byte for byte as it was, and no ".bad" copy is made of it.
	EXPECT_EQ(server.ReadFile("bans.xml"), strBroken);
	EXPECT_FALSE(server.FileExists("bans.xml.bad"));
}

TEST(BanScript, HandshakeRefusesAndBansKick)
{
	LibraryServer server;
	// A ban stamped at time 0 with unban -1 never lapses, so it is loaded and in force at the
	// handshake.
	ASSERT_TRUE(server.WriteFile(
	    "bans.xml", "<bans><ban banner=\"Console\" time=\"0\" unban=\"-1\" reason=\"old\">BANNEDSERIAL</ban></bans>"));
	// Console lines drive the script: "sban <player> <banner>" and "names".
	ASSERT_TRUE(server.AddScript("lib", LibraryServer::Reporting(R"NUT(
addEventHandler("onConsoleInput", function(command, params) {
	local words = split(params, " ");
	if(command == "sban")
		R("ban_" + words[0], banPlayer(words[0].tointeger(), words[1].tointeger(), -1, "bye"));
	else if(command == "names")
		R("names", getPlayerIdFromName("Alice") + " " + getPlayerIdFromName("alice") + " " + getPlayerIdFromName("Carol"));
});
)NUT")));
	ASSERT_TRUE(server.Start()) << server.Output();
	EXPECT_NE(server.FindOutput("Successfully loaded 1 bans. (0 purged)"), std::string::npos);

	std::unique_ptr<TestClient> banned = server.Connect();
	ASSERT_TRUE(banned);
	EXPECT_FALSE(banned->Join("Bob", "BANNEDSERIAL"));
	TestClient::RPC rejected;
	ASSERT_TRUE(banned->WaitForRPC("RPC_ConnectionRejected", 5000, &rejected));
	EXPECT_EQ(rejected.U("reason"), 2u);

	std::unique_ptr<TestClient> alice = server.Join("Alice", "", "ALICESERIAL");
	ASSERT_TRUE(alice);
	std::unique_ptr<TestClient> carol = server.Join("Carol", "", "CAROLSERIAL");
	ASSERT_TRUE(carol);
	std::string strAlice = std::to_string(alice->GetPlayerId());
	std::string strCarol = std::to_string(carol->GetPlayerId());

	ASSERT_TRUE(server.SendLine("names"));
	ASSERT_TRUE(server.WaitForOutput("R:names=")) << server.Output();
	// Looking up "alice" gives 1001, the console's id, so a name lookup is case-sensitive and a
	// miss answers 1001.
	EXPECT_EQ(server.Results()["names"], strAlice + " 1001 " + strCarol);

	// Carol bans Alice: Alice is kicked and Carol is recorded as the banner.
	ASSERT_TRUE(server.SendLine("sban " + strAlice + " " + strCarol));
	ASSERT_TRUE(server.WaitForOutput("R:ban_" + strAlice + "=true")) << server.Output();
	EXPECT_TRUE(alice->WaitForRPC("RPC_KickPlayer"));

	// The console (1001) bans Carol.
	ASSERT_TRUE(server.SendLine("sban " + strCarol + " 1001"));
	ASSERT_TRUE(server.WaitForOutput("R:ban_" + strCarol + "=true")) << server.Output();
	EXPECT_TRUE(carol->WaitForRPC("RPC_KickPlayer"));

	// A ban made by a console line is written by the next pass's pulse, before the next line runs.
	ASSERT_TRUE(server.SendLineAndWait(""));
	auto bans = SavedBans(server);
	// The first element is the seeded BANNEDSERIAL, so the two new bans follow it at indices 1 and
	// 2.
	ASSERT_EQ(bans.size(), 3u) << server.ReadFile("bans.xml");
	EXPECT_EQ(bans[1].strSerial, "ALICESERIAL");
	EXPECT_EQ(bans[1].strBanner, "Carol");
	EXPECT_EQ(bans[1].strReason, "bye");
	EXPECT_EQ(bans[2].strSerial, "CAROLSERIAL");
	EXPECT_EQ(bans[2].strBanner, "Console");

	// A fresh connection with the newly banned serial is refused.
	std::unique_ptr<TestClient> again = server.Connect();
	ASSERT_TRUE(again);
	EXPECT_FALSE(again->Join("Alice2", "ALICESERIAL"));
	// Exactly one rejection is counted, so the refusal is sent once per attempt.
	EXPECT_EQ(again->Count("RPC_ConnectionRejected"), 1u);
}
