// Bans through the script functions, on disk across restarts, at the handshake and
// as kicks of connected players, in the real server.
#include <gtest/gtest.h>

#include <memory>

#include "CXML.h"
#include "LibraryServer.h"
#include "TestClient/TestClient.h"

namespace
{
struct SSavedBan
{
	std::string strSerial, strBanner, strTime, strUnban, strReason;
};

std::vector<SSavedBan> SavedBans(ServerProcess& server)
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
	server.WriteConfig();
	server.WriteResource(s_szBanScript);
	ASSERT_TRUE(server.Start()) << server.Process().Output();
	ASSERT_TRUE(server.WaitForLine("R:done=true")) << server.Process().Output();
	auto results = server.Results();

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

	ServerProcess& process = server.Process();
	EXPECT_EQ(process.CountOutput("Failed to add ban to file. (Serial is already banned!)"), 1u);
	EXPECT_EQ(process.CountOutput("REMOVED NODE: S0"), 1u);
	EXPECT_EQ(process.CountOutput("REMOVED NODE: S1"), 1u);
	EXPECT_NE(process.FindOutput("Successfully purged"), std::string::npos);

	auto bans = SavedBans(process);
	ASSERT_EQ(bans.size(), 2u) << process.ReadFile("bans.xml");
	EXPECT_EQ(bans[0].strSerial, "S2");
	EXPECT_EQ(bans[0].strBanner, "Console");
	EXPECT_EQ(bans[0].strUnban, "-1");
	EXPECT_EQ(bans[0].strReason, "perm");
	EXPECT_EQ(bans[1].strSerial, "S3");
	EXPECT_EQ(bans[1].strUnban, "3600000");

	// The list survives a restart.
	ASSERT_TRUE(process.Stop());
	server.WriteResource("R(\"S2\", isSerialBanned(\"S2\"));\nR(\"S3\", isSerialBanned(\"S3\"));\n");
	ASSERT_TRUE(server.Start()) << process.Output();
	EXPECT_TRUE(process.WaitForOutput("Successfully loaded 2 bans. (0 purged)")) << process.Output();
	EXPECT_TRUE(process.WaitForOutput("R:S3=true")) << process.Output();
	EXPECT_NE(process.FindOutput("R:S2=true"), std::string::npos);
}

TEST(BanScript, NewFileAtFirstStartAndBrokenFileRefused)
{
	{
		LibraryServer server;
		server.WriteConfig({});
		ASSERT_TRUE(server.Start()) << server.Process().Output();
		CXML created(server.Process().Path("bans.xml").c_str());
		ASSERT_NE(created.GetRootNode(), nullptr);
		EXPECT_STREQ(created.GetRootNode()->GetName(), "bans");
		EXPECT_EQ(created.GetRootNode()->GetChildCount(), 0u);
	}

	// Starting with an empty list would lift every ban in the file: the server stops and
	// leaves the file for the operator.
	LibraryServer server;
	server.WriteConfig({});
	const std::string strBroken = "<bans><ban time=\"1\" unban=\"-1\">KEEP";
	server.Process().WriteFile("bans.xml", strBroken);
	ASSERT_TRUE(server.Process().Start({"-port", std::to_string(ServerProcess::FreePort())}));
	ASSERT_TRUE(server.Process().WaitForExit());
	EXPECT_EQ(server.Process().ExitCode(), 1);
	EXPECT_NE(
	    server.Process().FindOutput("[error] The ban file bans.xml could not be read (line 1, at the end of the file"),
	    std::string::npos)
	    << server.Process().Output();
	EXPECT_EQ(server.Process().ReadFile("bans.xml"), strBroken);
	EXPECT_FALSE(server.Process().FileExists("bans.xml.bad"));
}

TEST(BanScript, HandshakeRefusesAndBansKick)
{
	LibraryServer server;
	server.WriteConfig();
	server.Process().WriteFile(
	    "bans.xml", "<bans><ban banner=\"Console\" time=\"0\" unban=\"-1\" reason=\"old\">BANNEDSERIAL</ban></bans>");
	// Console lines drive the script: "sban <player> <banner>" and "names".
	server.WriteResource(R"NUT(
addEventHandler("onConsoleInput", function(command, params) {
	local words = split(params, " ");
	if(command == "sban")
		R("ban_" + words[0], banPlayer(words[0].tointeger(), words[1].tointeger(), -1, "bye"));
	else if(command == "names")
		R("names", getPlayerIdFromName("Alice") + " " + getPlayerIdFromName("alice") + " " + getPlayerIdFromName("Carol"));
});
)NUT");
	ASSERT_TRUE(server.Start()) << server.Process().Output();
	ServerProcess& process = server.Process();
	EXPECT_NE(process.FindOutput("Successfully loaded 1 bans. (0 purged)"), std::string::npos);

	TestClient banned;
	ASSERT_TRUE(banned.Connect("127.0.0.1", (unsigned short)server.GamePort()));
	EXPECT_FALSE(banned.Join("Bob", "BANNEDSERIAL"));
	TestClient::RPC rejected;
	ASSERT_TRUE(banned.WaitForRPC("RPC_ConnectionRejected", 5000, &rejected));
	EXPECT_EQ(rejected.U("reason"), 2u);

	TestClient alice, carol;
	ASSERT_TRUE(alice.Connect("127.0.0.1", (unsigned short)server.GamePort()));
	ASSERT_TRUE(alice.Join("Alice", "ALICESERIAL"));
	ASSERT_TRUE(carol.Connect("127.0.0.1", (unsigned short)server.GamePort()));
	ASSERT_TRUE(carol.Join("Carol", "CAROLSERIAL"));
	std::string strAlice = std::to_string(alice.GetPlayerId());
	std::string strCarol = std::to_string(carol.GetPlayerId());

	ASSERT_TRUE(process.SendLine("names"));
	ASSERT_TRUE(server.WaitForLine("R:names=")) << process.Output();
	EXPECT_EQ(server.Results()["names"], strAlice + " 1001 " + strCarol);

	// Carol bans Alice: Alice is kicked and Carol is recorded as the banner.
	ASSERT_TRUE(process.SendLine("sban " + strAlice + " " + strCarol));
	ASSERT_TRUE(server.WaitForLine("R:ban_" + strAlice + "=true")) << process.Output();
	EXPECT_TRUE(alice.WaitForRPC("RPC_KickPlayer"));

	// The console (1001) bans Carol.
	ASSERT_TRUE(process.SendLine("sban " + strCarol + " 1001"));
	ASSERT_TRUE(server.WaitForLine("R:ban_" + strCarol + "=true")) << process.Output();
	EXPECT_TRUE(carol.WaitForRPC("RPC_KickPlayer"));

	// A ban made by a console line is written by the next pass's pulse, before the next line runs.
	ASSERT_TRUE(process.SendLineAndWait(""));
	auto bans = SavedBans(process);
	ASSERT_EQ(bans.size(), 3u) << process.ReadFile("bans.xml");
	EXPECT_EQ(bans[1].strSerial, "ALICESERIAL");
	EXPECT_EQ(bans[1].strBanner, "Carol");
	EXPECT_EQ(bans[1].strReason, "bye");
	EXPECT_EQ(bans[2].strSerial, "CAROLSERIAL");
	EXPECT_EQ(bans[2].strBanner, "Console");

	// A fresh connection with the newly banned serial is refused.
	TestClient again;
	ASSERT_TRUE(again.Connect("127.0.0.1", (unsigned short)server.GamePort()));
	EXPECT_FALSE(again.Join("Alice2", "ALICESERIAL"));
	EXPECT_EQ(again.Count("RPC_ConnectionRejected"), 1u);
}
