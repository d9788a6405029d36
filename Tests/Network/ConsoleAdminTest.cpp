// Administering the running server from its console: "players", "kick", "ban",
// "unban", "bans" and "help" typed on standard input, against real RakNet clients.
// The commands go through the same kick and ban paths as the script functions (the
// 500 ms grace, "Kicked"/"Banned" as the leaving reason, bans.xml) and are logged
// with "console" as their origin. They take precedence over "onConsoleInput" for
// these names only.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

namespace
{
// Reports every line the scripts are given and every departure.
const char* const WATCH_SCRIPT = R"nut(
addEventHandler("onConsoleInput", function(command, params)
{
	log("MARK:console " + command + "|" + params);
});

addEventHandler("onPlayerDisconnect", function(playerId, reason)
{
	log("MARK:disconnect " + getPlayerName(playerId) + " " + reason);
});
)nut";

const std::string RULE(62, '=');

class ConsoleAdminTest : public ::testing::Test
{
protected:
	ScriptedServer m_server;

	void Start(const std::string& strBans = "")
	{
		m_server.Set("maxplayers", "8");
		if (!strBans.empty())
		{
			ASSERT_TRUE(m_server.WriteFile("bans.xml", strBans));
		}
		ASSERT_TRUE(m_server.AddScript("watch", WATCH_SCRIPT));
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
	}

	// The lines a console line printed, without their time prefix (the marker line
	// of SendLineAndWait left out).
	std::vector<std::string> Run(const std::string& strLine)
	{
		std::string strOutput = m_server.Console(strLine);
		EXPECT_FALSE(strOutput.empty()) << m_server.Output();
		std::vector<std::string> lines;
		size_t sStart = 0;
		size_t sEnd;
		while ((sEnd = strOutput.find('\n', sStart)) != std::string::npos)
		{
			std::string strText = strOutput.substr(sStart, sEnd - sStart);
			sStart = sEnd + 1;
			if (std::regex_search(strText, std::regex(R"(^\[\d\d:\d\d:\d\d\] )")))
				strText = strText.substr(11);
			if (strText.find("__sync") == std::string::npos)
				lines.push_back(strText);
		}
		return lines;
	}
};
} // namespace

TEST_F(ConsoleAdminTest, PlayersListsEveryConnectedPlayer)
{
	Start();
	EXPECT_EQ(Run("players"), (std::vector<std::string>{RULE, "= Players online: 0 of 8", RULE}));

	std::unique_ptr<TestClient> pAlice = m_server.Join("Alice", "", "ALICESERIAL");
	ASSERT_TRUE(pAlice);
	std::unique_ptr<TestClient> pBob = m_server.Join("Bob", "", "BOB\x01SERIAL");
	ASSERT_TRUE(pBob);
	std::vector<std::string> lines = Run("players");
	ASSERT_EQ(lines.size(), 5u) << m_server.Output();
	EXPECT_EQ(lines[0], RULE);
	EXPECT_EQ(lines[1], "= Players online: 2 of 8");
	// The ping is whatever RakNet has measured so far; a serial's control byte shows as '?'.
	EXPECT_TRUE(
	    std::regex_match(lines[2], std::regex("= " + std::to_string(pAlice->GetPlayerId()) +
	                                          R"(: Alice \(IP 127\.0\.0\.1, ping (\d+|\?) ms, serial ALICESERIAL\))")))
	    << lines[2];
	EXPECT_TRUE(
	    std::regex_match(lines[3], std::regex("= " + std::to_string(pBob->GetPlayerId()) +
	                                          R"(: Bob \(IP 127\.0\.0\.1, ping (\d+|\?) ms, serial BOB\?SERIAL\))")))
	    << lines[3];
	EXPECT_EQ(lines[4], RULE);
}

// The built-in names never reach the scripts; any other line (names are case-sensitive)
// still does, unchanged.
TEST_F(ConsoleAdminTest, BuiltInNamesTakePrecedenceOverScripts)
{
	Start();
	std::vector<std::string> help = Run("help");
	ASSERT_GE(help.size(), 4u);
	EXPECT_EQ(help.front(), RULE);
	EXPECT_EQ(help[1], "= Console commands");
	EXPECT_EQ(help.back(), RULE);
	const char* const aszListed[] = {"help",
	                                 "players",
	                                 "kick <id> [reason]",
	                                 "ban <id|serial> [minutes] [reason]",
	                                 "unban <serial>",
	                                 "bans",
	                                 "say <message>",
	                                 "start <resource>",
	                                 "stop <resource>",
	                                 "restart <resource>",
	                                 "resources",
	                                 "uptime",
	                                 "perf",
	                                 "exit"};
	for (const char* szListed : aszListed)
	{
		bool bFound = false;
		for (const std::string& strLine : help)
			bFound = bFound || strLine.rfind(std::string("= ") + szListed + " ", 0) == 0;
		EXPECT_TRUE(bFound) << szListed;
	}

	for (const char* szLine : {"players", "kick", "ban", "unban", "bans", "kick 3 x", "ban X 1 y", "unban X"})
		Run(szLine);
	EXPECT_EQ(m_server.CountOutput("MARK:console"), 0u) << m_server.Output();

	EXPECT_EQ(Run("Kick 0 now"), (std::vector<std::string>{"MARK:console Kick|0 now"}));
	EXPECT_EQ(Run("kicks 0"), (std::vector<std::string>{"MARK:console kicks|0"}));
}

TEST_F(ConsoleAdminTest, KickClosesTheConnectionAfterTheGrace)
{
	Start();
	struct SCase
	{
		const char* szArguments; // after the id
		const char* szLogTail;   // after "was kicked by console"
	};
	const SCase cases[] = {
	    {"", "."},
	    {" spamming  the\x1b chat", ". Reason: spamming  the? chat"},
	};
	std::unique_ptr<TestClient> pAlice = m_server.Join("Alice", "", "ALICESERIAL");
	ASSERT_TRUE(pAlice);
	for (const SCase& c : cases)
	{
		SCOPED_TRACE(c.szArguments);
		std::unique_ptr<TestClient> pBob = m_server.Join("Bob", "", "BOBSERIAL");
		ASSERT_TRUE(pBob);
		std::string strId = std::to_string(pBob->GetPlayerId());
		size_t sFrom = m_server.OutputSize();

		EXPECT_EQ(Run("kick " + strId + c.szArguments),
		          (std::vector<std::string>{"[kick] Bob (id " + strId + ") was kicked by console" + c.szLogTail}));
		TestClient::RPC kicked;
		ASSERT_TRUE(pBob->WaitForRPC("RPC_KickPlayer", 3000, &kicked));
		EXPECT_TRUE(kicked.payload.empty());
		// The test client ignores the kick: only the server can end the connection.
		EXPECT_TRUE(pBob->WaitForDisconnect(3000)) << m_server.Output();
		ASSERT_TRUE(m_server.WaitForOutput("MARK:disconnect Bob Kicked", 3000, sFrom)) << m_server.Output();
		EXPECT_NE(m_server.FindOutput("[quit] Bob has left the server (Kicked).", sFrom), std::string::npos);
		EXPECT_EQ(Run("kick " + strId),
		          (std::vector<std::string>{"kick: no player with id '" + strId + "'. (see \"players\")"}));
	}
	EXPECT_TRUE(pAlice->IsConnected());
	EXPECT_EQ(pAlice->Count("RPC_KickPlayer"), 0u);
}

TEST_F(ConsoleAdminTest, BanListAndUnban)
{
	Start();
	std::unique_ptr<TestClient> pAlice = m_server.Join("Alice", "", "ALICESERIAL");
	ASSERT_TRUE(pAlice);
	std::unique_ptr<TestClient> pCarol = m_server.Join("Carol", "", "CAROLSERIAL");
	ASSERT_TRUE(pCarol);
	std::string strAlice = std::to_string(pAlice->GetPlayerId());
	size_t sFrom = m_server.OutputSize();

	// By id, for ten minutes, with a reason: the player leaves as banned.
	EXPECT_EQ(Run("ban " + strAlice + " 10 wall hack"),
	          (std::vector<std::string>{"[ban] Serial ALICESERIAL (Alice) was banned by Console through console, "
	                                    "for 600000 ms (10 minutes). Reason: wall hack"}));
	ASSERT_TRUE(pAlice->WaitForRPC("RPC_KickPlayer", 3000));
	EXPECT_TRUE(pAlice->WaitForDisconnect(3000)) << m_server.Output();
	ASSERT_TRUE(m_server.WaitForOutput("MARK:disconnect Alice Banned", 3000, sFrom)) << m_server.Output();

	// By a serial nobody connected has, for ever; a reason that starts with a number is
	// read as minutes, so one without minutes is any other text.
	EXPECT_EQ(Run("ban GHOSTSERIAL evading a ban"),
	          (std::vector<std::string>{"[ban] Serial GHOSTSERIAL was banned by Console through console, permanently. "
	                                    "Reason: evading a ban"}));
	EXPECT_EQ(Run("ban GHOSTSERIAL"), (std::vector<std::string>{"ban: Serial GHOSTSERIAL is already banned."}));

	std::string strFile = m_server.ReadFile("bans.xml");
	EXPECT_NE(strFile.find("banner=\"Console\""), std::string::npos) << strFile;
	EXPECT_NE(strFile.find("unban=\"600000\" reason=\"wall hack\">ALICESERIAL</ban>"), std::string::npos) << strFile;
	EXPECT_NE(strFile.find("unban=\"-1\" reason=\"evading a ban\">GHOSTSERIAL</ban>"), std::string::npos) << strFile;

	EXPECT_EQ(Run("bans"),
	          (std::vector<std::string>{RULE, "= Bans in force: 2",
	                                    "= Serial ALICESERIAL by Console, 10 minute(s) left. Reason: wall hack",
	                                    "= Serial GHOSTSERIAL by Console, permanent. Reason: evading a ban", RULE}));

	std::unique_ptr<TestClient> pAgain = m_server.Connect();
	ASSERT_TRUE(pAgain);
	EXPECT_FALSE(pAgain->Join("Alice", "ALICESERIAL"));
	TestClient::RPC rejected;
	ASSERT_TRUE(pAgain->WaitForRPC("RPC_ConnectionRejected", 3000, &rejected));
	EXPECT_EQ(rejected.U("reason"), 2u);

	// The ban is lifted at the next sweep, which "bans" runs first.
	std::vector<std::string> lines = Run("unban ALICESERIAL");
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines[0], "[unban] Serial ALICESERIAL was unbanned by console.");
	lines = Run("bans");
	ASSERT_GE(lines.size(), 4u);
	EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
	          (std::vector<std::string>{RULE, "= Bans in force: 1",
	                                    "= Serial GHOSTSERIAL by Console, permanent. Reason: evading a ban", RULE}));
	std::unique_ptr<TestClient> pBack = m_server.Join("Alice", "", "ALICESERIAL");
	EXPECT_TRUE(pBack);
	EXPECT_TRUE(pCarol->IsConnected());
}

// Wrong input gets one clear line and changes nothing.
TEST_F(ConsoleAdminTest, BadArgumentsAreRefused)
{
	Start("<bans><ban banner=\"Console\" time=\"0\" unban=\"-1\" reason=\"old\">OLDSERIAL</ban></bans>");
	std::unique_ptr<TestClient> pCarol = m_server.Join("Carol", "", "CAROLSERIAL");
	ASSERT_TRUE(pCarol);
	const std::string strNoPlayer = "'. (see \"players\")";
	struct SCase
	{
		std::string strLine;
		std::string strAnswer;
	};
	const SCase cases[] = {
	    {"kick", "USAGE: kick <id> [reason]"},
	    {"kick  ", "USAGE: kick <id> [reason]"},
	    {"kick 999", "kick: no player with id '999" + strNoPlayer},
	    {"kick -1", "kick: no player with id '-1" + strNoPlayer},
	    {"kick 4294967296", "kick: no player with id '4294967296" + strNoPlayer},
	    {"kick Carol", "kick: no player with id 'Carol" + strNoPlayer},
	    {"kick a\x1b[2Jb", "kick: no player with id 'a?[2Jb" + strNoPlayer},
	    {"ban", "USAGE: ban <id|serial> [minutes] [reason]"},
	    {"ban 7", "ban: no player with id '7" + strNoPlayer},
	    {"ban NEWSERIAL 71583", "ban: at most 71582 minutes; leave the minutes out for a ban without end."},
	    {"ban NEWSERIAL 123456789012 x", "ban: at most 71582 minutes; leave the minutes out for a ban without end."},
	    {"ban OLDSERIAL 5 again", "ban: Serial OLDSERIAL is already banned."},
	    {"unban", "USAGE: unban <serial>"},
	    {"unban A B", "USAGE: unban <serial>"},
	    {"unban NOSERIAL", "unban: Serial NOSERIAL is not banned."},
	};
	for (const SCase& c : cases)
		EXPECT_EQ(Run(c.strLine), (std::vector<std::string>{c.strAnswer})) << c.strLine;

	EXPECT_EQ(m_server.CountOutput("[kick]") + m_server.CountOutput("[ban]") + m_server.CountOutput("[unban]"), 0u);
	EXPECT_EQ(m_server.ReadFile("bans.xml").find("NEWSERIAL"), std::string::npos);
	EXPECT_TRUE(pCarol->IsConnected());
	EXPECT_EQ(pCarol->Count("RPC_KickPlayer"), 0u);
}
