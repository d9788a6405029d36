// qrvt-testclient as an owner's bot against a real server: a script of steps whose
// transcript shows the server's answers, what other clients see of the bot, and
// failures in words.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"
#include "ToolRunner.h"

using namespace ToolTest;

namespace
{
// Server script of the "bot" resource. /hello answers with a player message and a "greet" event
// carrying an integer, a negative, a float, a text, a bool, null, an array and a table. /kickme
// kicks the caller. botEvent prints its value count, its first three values and the type of the
// third. /where prints the caller's position. The vehicle created at load is the one entered as id
// 0. The banned serial is the one a FailuresInWords case joins with.
const char* BOT_RESOURCE =
    "addCommandHandler(\"/hello\", function(playerid, ...) {\n"
    "\tsendPlayerMessage(playerid, \"Hello \" + getPlayerName(playerid), 255, 128, 0);\n"
    "\ttriggerClientEvent(playerid, \"greet\", 5, -300, 1.5, \"two words\", true, null, [1, 2], {a = 1});\n"
    "\treturn 1;\n"
    "});\n"
    "addCommandHandler(\"/kickme\", function(playerid, ...) { kickPlayer(playerid); return 1; });\n"
    "addEventHandler(\"botEvent\", function(id, ...) {\n"
    "\tprint(\"botEvent from \" + id + \": \" + vargv.len() + \" values \" + vargv[0] + \"|\" + vargv[1] + \"|\" + "
    "vargv[2]\n"
    "\t\t+ \" \" + typeof vargv[2]);\n"
    "});\n"
    "addCommandHandler(\"/where\", function(playerid, ...) {\n"
    "\tlocal p = getPlayerPosition(playerid);\n"
    "\tprint(\"bot is at \" + p[0] + \" \" + p[1] + \" \" + p[2]);\n"
    "});\n"
    "createVehicle(90, 1.0, 2.0, 3.0, 0.0, 0.0, 0.0);\n"
    "banSerial(\"BANNED-SERIAL\", 1001, -1, \"test\");\n";

class BotTest : public ::testing::Test
{
protected:
	std::unique_ptr<ScriptedServer> m_pServer;
	std::string m_strTarget;

	// The server named "Bot Test" with the "bot" resource and the given settings.
	void StartServer(const ScriptedServer::Files& settings)
	{
		m_pServer.reset(new ScriptedServer());
		m_strTarget = "127.0.0.1:" + std::to_string(m_pServer->Port());
		m_pServer->Set("hostname", "Bot Test");
		for (const auto& setting : settings)
			m_pServer->Set(setting.first, setting.second);
		// A failed ASSERT here returns only from StartServer, not from the test body that called
		// it.
		ASSERT_TRUE(m_pServer->AddScript("bot", BOT_RESOURCE));
		ASSERT_TRUE(m_pServer->Start()) << m_pServer->Output();
	}

	void TearDown() override
	{
		// m_pServer stays null in tests that never start a server, such as
		// NoServerAndBadScriptsAreToldBeforeAnythingIsSent.
		if (m_pServer)
			m_pServer->Stop();
	}
};

// Index of the first line equal to strLine, or of the first line starting with it
// when bPrefix; lines.size() when none.
size_t FindLine(const std::vector<std::string>& lines, const std::string& strLine, bool bPrefix = false)
{
	for (size_t i = 0; i < lines.size(); i++)
	{
		// compare(0, n, s) on a line shorter than strLine compares only the characters that exist,
		// so such a line is unequal and causes no range error. An empty strLine with bPrefix
		// matches the first line.
		if (bPrefix ? lines[i].compare(0, strLine.size(), strLine) == 0 : lines[i] == strLine)
			return i;
	}
	return lines.size();
}
} // namespace

TEST_F(BotTest, ScriptOfStepsShowsTheServersAnswers)
{
	StartServer({{"maxplayers", "4"}});
	// The watcher joins first and gets player id 0, so the bot becomes id 1. The expected
	// transcript and the RPC checks below depend on that.
	std::unique_ptr<TestClient> watcher = m_pServer->Join("Watcher", "", "SERIAL-Watcher");
	ASSERT_TRUE(watcher);

	// The quoted "two words" reaches the server as one value, giving three values in all. The
	// server prints this as "3 values 7|two words|2.5 float".
	ASSERT_TRUE(m_pServer->WriteFile("bot.txt", "# an owner's first check of a game mode\n"
	                                            "join\n"
	                                            "\n"
	                                            "say hello everyone\n"
	                                            "command /hello\n"
	                                            "expect RPC_Script_EventCall\n"
	                                            "event botEvent 7 \"two words\" 2.5\n"
	                                            "spawn\n"
	                                            "enter 0 0\n"
	                                            "exit 0 0 quickly\n"
	                                            "die\n"
	                                            "leave\n"));
	SToolResult result = RunTool("qrvt-testclient", {m_strTarget, "-nick", "Alice", "-script",
	                                                 m_pServer->Path("bot.txt"), "-hide", "RPC_PlayerPing"});
	ASSERT_EQ(result.iExitCode, 0) << result.strOutput;
	EXPECT_EQ(result.strStderr, "");

	// Every step in order, each answer under the step that caused it.
	std::vector<std::string> lines = result.Lines();
	// Entries are matched as prefixes and in this order, with any other lines allowed between
	// them. That lets an RPC line carry its decoded fields after the name.
	std::vector<std::string> expected = {
	    "> join",
	    "= connected to " + m_strTarget,
	    "<- RPC_NewPlayer",
	    "<- RPC_NewVehicle",
	    "<- RPC_InitialData",
	    "= joined as player 1",
	    "> say hello everyone",
	    "> command /hello",
	    "<- RPC_Script_SendPlayerMessage (23 bytes) text=\"Hello Alice\" red=255 green=128 blue=0",
	    "<- RPC_Script_EventCall",
	    "> expect RPC_Script_EventCall",
	    "> event botEvent 7 \"two words\" 2.5",
	    "= raised \"botEvent\" with [7, \"two words\", 2.5]",
	    "> spawn",
	    "> enter 0 0",
	    "> exit 0 0 quickly",
	    "> die",
	    "> leave",
	    "= left the server",
	};
	// sAt is the index just past the previous match. Example: "> join" found at 0 and "=
	// connected" at 1 move sAt from 0 to 1 to 2.
	size_t sAt = 0;
	for (const std::string& strLine : expected)
	{
		// The search runs on a copy of the remaining lines, so sFound is relative to sAt.
		size_t sFound = FindLine(std::vector<std::string>(lines.begin() + (long)sAt, lines.end()), strLine, true);
		// When a line is missing, sFound equals the tail's size, so sAt + sFound is exactly
		// lines.size().
		ASSERT_LT(sAt + sFound, lines.size()) << "missing after line " << sAt << ": " << strLine << "\n"
		                                      << result.strStdout;
		sAt += sFound + 1;
	}

	// Fields decoded, script event values decoded with their kinds.
	EXPECT_NE(FindLine(lines, "<- RPC_NewPlayer (16 bytes) playerId=0 nick=\"Watcher\" colour=", true), lines.size())
	    << result.strStdout;
	EXPECT_NE(FindLine(lines, "<- RPC_InitialData (45 bytes) playerId=1 colour=0x", true), lines.size())
	    << result.strStdout;
	// Searched anywhere in stdout because this text sits inside the RPC_InitialData line. webPort
	// must be the server's own HTTP port.
	EXPECT_NE(result.strStdout.find(" serverName=\"Bot Test\" maxPlayers=4 httpServer=\"\" webPort=" +
	                                std::to_string(m_pServer->HttpPort()) + " summer=1 weather=\""),
	          std::string::npos)
	    << result.strStdout;
	// Matched whole, not as a prefix. The greet values keep their order and kinds, and the table
	// is shown as {"a": 1}.
	EXPECT_NE(FindLine(lines,
	                   "<- RPC_Script_EventCall (40 bytes) event=\"greet\" args=[5, -300, 1.5, \"two words\", true, "
	                   "null, [1, 2], {\"a\": 1}]"),
	          lines.size())
	    << result.strStdout;

	// The server heard each step.
	EXPECT_TRUE(m_pServer->WaitForOutput("[chat] Alice: hello everyone"));
	EXPECT_TRUE(m_pServer->WaitForOutput("botEvent from 1: 3 values 7|two words|2.5 float"));
	EXPECT_TRUE(m_pServer->WaitForOutput("[spawn] Alice has spawned."));
	EXPECT_TRUE(m_pServer->WaitForOutput("[death] Alice has died!"));
	EXPECT_TRUE(m_pServer->WaitForOutput("[quit] Alice has left the server (Quit)."));

	// And another player saw the bot as a game client.
	TestClient::RPC rpc;
	// Each wait allows 5000 ms. Every playerId of 1 ties the message to the bot, not to the
	// watcher.
	ASSERT_TRUE(watcher->WaitForRPC("RPC_PlayerChat", 5000, &rpc));
	EXPECT_EQ(rpc.U("playerId"), 1u);
	EXPECT_EQ(rpc.Str("text"), "hello everyone");
	ASSERT_TRUE(watcher->WaitForRPC("RPC_EnterVehicle", 5000, &rpc));
	EXPECT_EQ(rpc.U("playerId"), 1u);
	EXPECT_EQ(rpc.U("vehicleId"), 0u);
	EXPECT_EQ(rpc.U("seat"), 0u);
	ASSERT_TRUE(watcher->WaitForRPC("RPC_ExitVehicle", 5000, &rpc));
	// The "quickly" word of the exit step arrives as a set bit.
	EXPECT_TRUE(rpc.Bit("quickly"));
	ASSERT_TRUE(watcher->WaitForRPC("RPC_PlayerDeath", 5000, &rpc));
	EXPECT_EQ(rpc.U("playerId"), 1u);
	ASSERT_TRUE(watcher->WaitForRPC("RPC_RemovePlayer", 5000, &rpc));
	EXPECT_EQ(rpc.U("playerId"), 1u);
}

TEST_F(BotTest, FailuresInWords)
{
	// Refused connection attempts hold their slot for a while: room for all of them.
	StartServer({{"maxplayers", "16"}, {"halfopenperaddress", "0"}, {"password", "secret"}});
	// Taken holds the nickname that the "join Taken" case is refused for.
	std::unique_ptr<TestClient> taken = m_pServer->Join("Taken", "secret", "SERIAL-Taken");
	ASSERT_TRUE(taken);

	struct SCase
	{
		std::vector<std::string> args;
		std::string strFailure; // the transcript's last line
	};
	// Every case runs with the target and "-linger 0" placed before its own arguments. It must
	// exit with 1 and end its transcript with strFailure, which names the step that failed.
	const SCase cases[] = {
	    {{"join"},
	     "! step 1: cannot connect to " + m_strTarget + ": the server has a password: give it with -password"},
	    {{"-password", "guess", "join"},
	     "! step 1: cannot connect to " + m_strTarget +
	         ": wrong password (or too many wrong passwords from this address: wait and retry)"},
	    {{"-password", "secret", "join Taken"},
	     "! step 1: rejected: REJECT_REASON_NICKNAME (nickname taken or not allowed)"},
	    {{"-password", "secret", "-nick", "Outlaw", "-serial", "BANNED-SERIAL", "join"},
	     "! step 1: rejected: REJECT_REASON_BANNED (banned, or not taken here: too many players from this address)"},
	    {{"-password", "secret", "join Waiter", "expect RPC_KickPlayer 300"},
	     "! step 2: RPC_KickPlayer did not arrive within 300 ms"},
	    // A kick ends the connection; the next step that needs it says so.
	    {{"-password", "secret", "join Kicked", "command /kickme", "wait 1500", "say still here?"},
	     "! step 4: not connected (join first)"},
	};
	for (const SCase& test : cases)
	{
		SCOPED_TRACE(test.strFailure);
		std::vector<std::string> args = {m_strTarget, "-linger", "0"};
		args.insert(args.end(), test.args.begin(), test.args.end());
		SToolResult result = RunTool("qrvt-testclient", args);
		EXPECT_EQ(result.iExitCode, 1) << result.strOutput;
		std::vector<std::string> lines = result.Lines();
		ASSERT_FALSE(lines.empty()) << result.strOutput;
		// Only the last line is compared; the echoed steps before it are not checked.
		EXPECT_EQ(lines.back(), test.strFailure) << result.strStdout;
	}

	// The kicked bot told what happened when it happened.
	SToolResult kicked = RunTool("qrvt-testclient",
	                             {m_strTarget, "-password", "secret", "join Kicked2", "command /kickme", "wait 1500"});
	// No step needs the connection after the kick, so this run exits 0, unlike the case that says
	// something after being kicked.
	EXPECT_EQ(kicked.iExitCode, 0) << kicked.strOutput;
	std::vector<std::string> lines = kicked.Lines();
	// Both lines are searched for in the whole transcript. sKick < sClosed < lines.size() proves
	// both were found and that the kick came first.
	size_t sKick = FindLine(lines, "<- RPC_KickPlayer (0 bytes) [the server kicks this client]");
	size_t sClosed = FindLine(lines, "= the server closed the connection (kicked)");
	EXPECT_LT(sKick, sClosed) << kicked.strStdout;
	EXPECT_LT(sClosed, lines.size()) << kicked.strStdout;
}

TEST_F(BotTest, FullServer)
{
	StartServer({{"maxplayers", "1"}});
	std::unique_ptr<TestClient> first = m_pServer->Join("First", "", "SERIAL-First");
	ASSERT_TRUE(first);
	// maxplayers 1 is already filled by First, so this join is refused.
	SToolResult full = RunTool("qrvt-testclient", {m_strTarget, "-linger", "0", "join"});
	EXPECT_EQ(full.iExitCode, 1) << full.strOutput;
	// Compared exactly: the echoed step and then the failure, with nothing received between them.
	EXPECT_EQ(full.strStdout, "> join\n! step 1: cannot connect to " + m_strTarget + ": server full\n");
}

TEST_F(BotTest, NoServerAndBadScriptsAreToldBeforeAnythingIsSent)
{
	// A free port with no server on it. "-timeout 500" bounds how long the join waits before the
	// "no answer" failure.
	int iPort = ServerProcess::FreePort();
	ASSERT_NE(iPort, 0);
	std::string strTarget = "127.0.0.1:" + std::to_string(iPort);
	SToolResult result = RunTool("qrvt-testclient", {strTarget, "-timeout", "500", "-linger", "0", "join"});
	EXPECT_EQ(result.iExitCode, 1);
	EXPECT_EQ(result.strStdout, "> join\n! step 1: cannot connect to " + strTarget +
	                                ": no answer from the server in time (is it running, on this port?)\n");

	struct SCase
	{
		std::vector<std::string> args;
		const char* szError;
	};
	// In the "wait soon" case, step 2 is faulty and step 1 is never echoed. So the whole script is
	// checked before any step runs, and stdout stays empty. 4294967296 is one past the largest
	// unsigned 32-bit value.
	const SCase cases[] = {
	    {{"jion"}, "qrvt-testclient: step 1: unknown step \"jion\"\n"},
	    {{"join", "wait soon"}, "qrvt-testclient: step 2: wait takes milliseconds (0-3600000), got \"soon\"\n"},
	    {{"event"}, "qrvt-testclient: step 1: event takes at least 1 arguments, got 0\n"},
	    {{"event e \"open"}, "qrvt-testclient: step 1: a quoted text is not closed\n"},
	    {{"event e 4294967296"},
	     "qrvt-testclient: step 1: integer 4294967296 is outside the 32-bit range the message carries\n"},
	    {{"enter car"}, "qrvt-testclient: step 1: enter takes ids and seats as numbers, got \"car\"\n"},
	    {{"exit 1 0 slowly"}, "qrvt-testclient: step 1: the third argument of exit is \"quickly\" or nothing\n"},
	    {{"say"}, "qrvt-testclient: step 1: say needs a text\n"},
	    {{"at 1 2"}, "qrvt-testclient: step 1: at takes 3 arguments, got 2\n"},
	    {{"at 1 nan 3"},
	     "qrvt-testclient: step 1: at takes a position X Y Z in world units (finite, at most 100000 "
	     "from the centre), got \"nan\"\n"},
	    {{"move 1 2 3 soon"},
	     "qrvt-testclient: step 1: move takes milliseconds (0-3600000) after the position, got "
	     "\"soon\"\n"},
	    {{"-script", "/nonexistent/bot.txt"}, "qrvt-testclient: cannot read script /nonexistent/bot.txt\n"},
	    {{"-timeout", "soon", "join"}, "qrvt-testclient: bad value for -timeout: \"soon\"\n"},
	};
	for (const SCase& test : cases)
	{
		SCOPED_TRACE(test.szError);
		std::vector<std::string> args = {strTarget};
		args.insert(args.end(), test.args.begin(), test.args.end());
		result = RunTool("qrvt-testclient", args);
		// Exit code 2 marks a bad script or option, apart from 1 for a failed step.
		EXPECT_EQ(result.iExitCode, 2);
		EXPECT_EQ(result.strStdout, "");
		EXPECT_EQ(result.strStderr, test.szError);
	}
}

// On-foot records put the bot where a position-based script sees it: "at" places it, "move"
// walks it there in records 100 ms apart.
TEST_F(BotTest, OnFootRecordsPlaceAndMoveTheBot)
{
	StartServer({});
	// "-hide RPC_PlayerSync" keeps the relayed sync records out of the transcript.
	SToolResult result =
	    RunTool("qrvt-testclient", {m_strTarget, "-linger", "0", "-hide", "RPC_PlayerSync", "join Walker", "spawn",
	                                "at 10 20 3", "command /where", "move 30 -20 3.5 300", "command /where", "leave"});
	EXPECT_EQ(result.iExitCode, 0) << result.strOutput;
	std::vector<std::string> lines = result.Lines();
	EXPECT_LT(FindLine(lines, "= at 10.00 20.00 3.00"), lines.size()) << result.strStdout;
	// 300 ms at one record per 100 ms gives the 3 records reported.
	EXPECT_LT(FindLine(lines, "= moved to 30.00 -20.00 3.50 in 3 records"), lines.size()) << result.strStdout;
	// The server's print shows numbers without trailing zeros (3.5, 10), while the tool's
	// transcript prints two decimals.
	EXPECT_TRUE(m_pServer->WaitForOutput("bot is at 10 20 3")) << m_pServer->Output();
	EXPECT_TRUE(m_pServer->WaitForOutput("bot is at 30 -20 3.5")) << m_pServer->Output();
}

// A run in which the server refused a bot fails, so a script driving the bot notices; the
// help names the serial a bot joins with.
TEST_F(BotTest, RefusedClientFailsTheRunAndHelpNamesTheSerial)
{
	StartServer({});
	std::unique_ptr<TestClient> taken = m_pServer->Join("Taken1", "", "SERIAL-Taken");
	ASSERT_TRUE(taken);
	// Client 1 is expected to join as Taken1, the nickname held above, so it alone is refused and
	// the run reports 1 of 2.
	SToolResult result = RunTool("qrvt-testclient", {m_strTarget, "-nick", "Taken", "-clients", "2", "-seconds", "0"});
	EXPECT_EQ(result.iExitCode, 1) << result.strOutput;
	EXPECT_NE(result.strStdout.find("! client 1: not admitted as Taken1\n"), std::string::npos) << result.strStdout;
	EXPECT_NE(result.strStdout.find("! 1 of 2 clients were not admitted\n"), std::string::npos) << result.strStdout;

	// With a nickname nobody holds, both clients are admitted and the run exits 0.
	SToolResult all = RunTool("qrvt-testclient", {m_strTarget, "-nick", "Free", "-clients", "2", "-seconds", "0"});
	EXPECT_EQ(all.iExitCode, 0) << all.strOutput;

	SToolResult help = RunTool("qrvt-testclient", {"-h"});
	EXPECT_EQ(help.iExitCode, 0);
	EXPECT_NE(help.strStdout.find("serial for join (default TESTCLIENT)"), std::string::npos) << help.strStdout;
}
