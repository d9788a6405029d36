// Resources, events, timers and console commands in the real server: fixture
// resources are written into the server's directory, started from the console
// (or named in config.xml), and their printed lines are read back from the
// server's output.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "Support/ScriptedServer.h"

namespace
{
class ServerScripts : public ::testing::Test
{
protected:
	ScriptedServer m_server;

	// On failure, prints the whole server output so the cause can be seen in the test log.
	void TearDown() override
	{
		if (HasFailure())
			printf("---- server output ----\n%s\n----\n", m_server.Output().c_str());
	}

	// Sends the line; returns everything it caused.
	std::string Console(const std::string& strLine)
	{
		// Any console line is expected to produce some output; an empty reply counts as a failure.
		std::string strCaused = m_server.Console(strLine);
		EXPECT_FALSE(strCaused.empty()) << "after: " << strLine;
		return strCaused;
	}

	// Output produced from here on.
	size_t Mark() const { return m_server.OutputSize(); }
	// Offsets come from Mark(), so the text returned is what the server printed after that point.
	std::string Since(size_t sMark) const { return m_server.Output().substr(sMark); }

	bool Has(const std::string& strText) const { return m_server.FindOutput(strText) != std::string::npos; }
	size_t Count(const std::string& strText) const { return m_server.CountOutput(strText); }

	void StopServer()
	{
		EXPECT_TRUE(m_server.Stop());
		EXPECT_TRUE(m_server.ExitedNormally());
		EXPECT_EQ(0, m_server.ExitCode());
	}
};

// Counts matches that do not overlap: each search starts after the end of the previous match.
size_t CountIn(const std::string& strText, const std::string& strWhat)
{
	size_t sCount = 0;
	for (size_t sPos = strText.find(strWhat); sPos != std::string::npos;
	     sPos = strText.find(strWhat, sPos + strWhat.size()))
		++sCount;
	return sCount;
}

// Prints the command and the argument text of every console line that reaches the scripts. The
// tests use it to see which lines were passed on.
const char* const CONSOLE_PROBE = "addEventHandler(\"onConsoleInput\", function(cmd, args) { print(\"console [\" + cmd "
                                  "+ \"] [\" + args + \"]\"); });\n";
} // namespace

TEST_F(ServerScripts, ResourceDescriptionListingAndConsoleCommands)
{
	// Mixes valid and faulty elements. A shared script, a script without a type, empty script and
	// file elements, and a config element. The last valid script comes after all of them.
	ASSERT_TRUE(ScriptedServer::WriteResource(
	    m_server, "full",
	    "<meta>\n"
	    "  <script type=\"server\">main.nut</script>\n"
	    "  <script type=\"client\">client.nut</script>\n"
	    "  <file>data.txt</file>\n"
	    "  <script type=\"shared\">odd.nut</script>\n"
	    "  <script>notype.nut</script>\n"
	    "  <script type=\"server\"></script>\n"
	    "  <file/>\n"
	    "  <config type=\"server\">ignored.nut</config>\n"
	    "  <script type=\"server\">second.nut</script>\n"
	    "</meta>\n",
	    {
	        {"server/main.nut",
	         std::string(CONSOLE_PROBE) + "print(\"full main \" + SCRIPT_NAME + \" \" + SCRIPT_PATH);"},
	        {"server/ignored.nut", "print(\"ignored element ran\");"},
	        {"server/second.nut", "print(\"second ran\");"},
	        {"client/client.nut", "function clientSide() {}"},
	        {"files/data.txt", "data"},
	    }));
	ASSERT_TRUE(m_server.Start());

	Console("resources");
	EXPECT_TRUE(Has("= List of running resources"));

	Console("start full");
	EXPECT_TRUE(Has("full main main.nut resources/full/server/main.nut"));
	EXPECT_TRUE(Has("WARNING: Unknown script type 'shared' in resource 'full'."));
	EXPECT_EQ(1u, Count("has no type in resource 'full'."));
	EXPECT_EQ(1u, Count("Script element without a file name in resource 'full'."));
	EXPECT_EQ(1u, Count("File element without a file name in resource 'full'."));
	EXPECT_FALSE(Has("ignored element ran"));
	// The elements after the faulty ones are still processed.
	EXPECT_TRUE(Has("second ran"));
	EXPECT_TRUE(Has("Successfully started resource 'full'."));

	Console("resources");
	// 3 scripts are main.nut, client.nut and second.nut; the shared, untyped, empty and config
	// elements do not count. The 1 file is data.txt.
	EXPECT_TRUE(Has("= full (3 scripts, 1 files, 0 entities)"));

	EXPECT_NE(std::string::npos,
	          Console("start full").find("Failed to start resource 'full'. (Resource is already running)"));
	// Resources are looked up by their exact name, so "Full" does not find "full".
	EXPECT_NE(std::string::npos, Console("start Full").find("Failed to load resource 'Full'. (Path doesn't exist)"));
	EXPECT_NE(std::string::npos, Console("stop race").find("Failed to stop resource 'race'. (Resource isn't running)"));

	// Restart of a resource that is not running starts nothing and says so in one line.
	size_t sMark = Mark();
	// Sent without waiting. The blank line that follows goes through Console, and the output from
	// both is then read as one block.
	ASSERT_TRUE(m_server.SendLine("restart race"));
	Console("");
	std::string strRestart = Since(sMark);
	EXPECT_EQ(1u, CountIn(strRestart, "Failed to restart resource 'race'. (Resource isn't running)")) << strRestart;
	// Two lines in total for the restart and the blank line together, so the failed restart prints
	// exactly one line.
	EXPECT_EQ(2u, CountIn(strRestart, "\n")) << strRestart;

	// The restarted resource gets its scripts again, and its file, placed anew, is
	// counted again.
	std::string strRestarted = Console("restart full");
	EXPECT_NE(std::string::npos, strRestarted.find("Successfully restarted resource 'full'."));
	EXPECT_NE(std::string::npos, strRestarted.find("full main main.nut"));
	EXPECT_NE(std::string::npos, Console("resources").find("= full (3 scripts, 1 files, 0 entities)"));

	// Console commands: usage lines, "say", and everything else to the scripts.
	sMark = Mark();
	// "say" with no text, or with only a space, prints usage. None of these five lines reach the
	// scripts, so no "console [" appears.
	Console("say");
	Console("say ");
	Console("start");
	Console("stop");
	Console("restart");
	std::string strUsage = Since(sMark);
	EXPECT_EQ(2u, CountIn(strUsage, "USAGE: say <message>"));
	EXPECT_EQ(1u, CountIn(strUsage, "USAGE: start <resource>"));
	EXPECT_EQ(1u, CountIn(strUsage, "USAGE: stop <resource>"));
	EXPECT_EQ(1u, CountIn(strUsage, "USAGE: restart <resource>"));
	EXPECT_EQ(std::string::npos, strUsage.find("console ["));

	// The '%' is printed as text and not used as a format.
	Console("say 100% done");
	EXPECT_TRUE(Has("[chat] Server: 100% done"));
	// Not handled by the server here. It goes to the scripts with empty arguments, and the server
	// keeps running.
	Console("Exit");
	EXPECT_TRUE(Has("console [Exit] []"));
	// A leading space makes the command empty, and the rest becomes the argument text.
	Console(" start race");
	EXPECT_TRUE(Has("console [] [start race]"));
	// The command ends at the first space. Everything after it, spaces included, is the argument
	// text.
	Console("mycommand  two words ");
	EXPECT_TRUE(Has("console [mycommand] [ two words ]"));
	EXPECT_TRUE(m_server.IsRunning());

	EXPECT_NE(std::string::npos, Console("stop full").find("Successfully stopped resource 'full'."));
	// Its console handler is gone with it.
	EXPECT_EQ(std::string::npos, Console("anything").find("console ["));

	StopServer();
}

TEST_F(ServerScripts, ResourcesNamedInTheConfigurationStartAtStartUp)
{
	// Prints each registered constant and the types of the registered classes, to show they exist
	// before a configured resource's first line runs.
	ASSERT_TRUE(m_server.AddScript(
	    "boot", "print(\"boot script ran, INVALID_ENTITY_ID=\" + INVALID_ENTITY_ID + \" ENTITY_ID_CONSOLE=\" + "
	            "ENTITY_ID_CONSOLE"
	            " + \" MAX_PLAYERS=\" + MAX_PLAYERS + \" UNBAN_NEVER=\" + UNBAN_NEVER + \" DISCONNECT_BANNED=\" "
	            "+ DISCONNECT_BANNED"
	            " + \" REJECT_REASON_BANNED=\" + REJECT_REASON_BANNED + \" HTTP_TYPE_POST=\" + HTTP_TYPE_POST);"
	            "print(\"classes \" + typeof timer + \" \" + typeof xml + \" \" + typeof sqlite + \" \" + typeof "
	            "addEventHandler);"));
	// A configured resource that cannot be loaded is counted as failed. Start-up still goes on and
	// loads the others.
	m_server.StartResource("missing");
	ASSERT_TRUE(m_server.Start());
	EXPECT_TRUE(Has("boot script ran, INVALID_ENTITY_ID=1001 ENTITY_ID_CONSOLE=1001 MAX_PLAYERS=1000 UNBAN_NEVER=-1"
	                " DISCONNECT_BANNED=3 REJECT_REASON_BANNED=2 HTTP_TYPE_POST=1"));
	EXPECT_TRUE(Has("classes class class class function"));
	EXPECT_TRUE(Has("Failed to load resource 'missing'. (Path doesn't exist)"));
	EXPECT_TRUE(Has("Successfully loaded 1 resources. (1 failed)"));
	StopServer();
}

TEST_F(ServerScripts, EventsAcrossScripts)
{
	// alpha defines the handlers and raises the events from its console handler. beta only
	// answers, so each callEvent result shows how the answers of several scripts are combined.
	ASSERT_TRUE(m_server.WriteScriptResource(
	    "alpha", "class Thing {}\n"
	             "addEventHandler(\"onScriptInit\", function() { print(\"alpha init\"); });\n"
	             "addEventHandler(\"onScriptExit\", function() { print(\"alpha exit\"); });\n"
	             "addEventHandler(\"onScriptError\", function(e) { print(\"alpha saw error [\" + e + \"]\"); });\n"
	             "function alphaHandler(a) { print(\"alpha handler \" + a); return \"alpha\"; }\n"
	             "print(\"alpha add1 \" + addEventHandler(\"onTest\", alphaHandler));\n"
	             "print(\"alpha add2 \" + addEventHandler(\"onTest\", alphaHandler));\n"
	             "addEventHandler(\"onTakeFunction\", function(f) { print(\"alpha got \" + typeof f); });\n"
	             "addEventHandler(\"onRecurse\", function(n) { return callEvent(\"onRecurse\", n + 1); });\n"
	             "addEventHandler(\"onConsoleInput\", function(cmd, args) {\n"
	             "  if(cmd == \"fire\") {\n"
	             "    print(\"result \" + callEvent(\"onTest\", 1));\n"
	             "    print(\"noargs \" + callEvent(\"onTest\"));\n"
	             "    print(\"nohandler \" + callEvent(\"onNobody\", 5));\n"
	             "    print(\"text \" + callEvent(\"onText\", 1));\n"
	             "    print(\"nothing \" + typeof callEvent(\"onNothing\", 1));\n"
	             "    print(\"instance \" + typeof callEvent(\"onTest\", Thing()));\n"
	             "    callEvent(\"ontest\", 1);\n"
	             "    print(\"onlybeta \" + callEvent(\"onlyBeta\", 1));\n"
	             "    callEvent(\"onTakeFunction\", alphaHandler);\n"
	             "  }\n"
	             "  else if(cmd == \"alphaerror\") error(\"  word \\n\");\n"
	             "  else if(cmd == \"long\") { local s = \"\"; for(local i = 0; i < 600; i++) s += (i < 510 ? \"x\" : "
	             "\"y\"); print(s); print(\"100% sure %s %d\"); }\n"
	             "  else if(cmd == \"recurse\") print(\"recursion result \" + callEvent(\"onRecurse\", 1));\n"
	             "});\n"));
	ASSERT_TRUE(m_server.WriteScriptResource(
	    "beta", "addEventHandler(\"onScriptInit\", function() { print(\"beta init\"); });\n"
	            "addEventHandler(\"onScriptError\", function(e) { print(\"beta saw error [\" + e + \"]\"); });\n"
	            "addEventHandler(\"onTest\", function(a) { print(\"beta handler \" + a); return \"beta\"; });\n"
	            "addEventHandler(\"onText\", function(a) { return \"some text\"; });\n"
	            "addEventHandler(\"onNothing\", function(a) { });\n"
	            "addEventHandler(\"ontest\", function(a) { print(\"lowercase handler ran\"); });\n"
	            "addEventHandler(\"onlyBeta\", function(a) { return 42; });\n"
	            "addEventHandler(\"onTakeFunction\", function(f) { print(\"beta got \" + typeof f); });\n"));
	ASSERT_TRUE(m_server.Start());
	Console("start alpha");
	Console("start beta");
	EXPECT_TRUE(Has("alpha add1 true"));
	// The same function added a second time for the same event is refused, so alpha's handler runs
	// once per raise.
	EXPECT_TRUE(Has("alpha add2 false"));
	// "onScriptInit" only reaches the loading script's own handlers.
	EXPECT_EQ(1u, Count("alpha init"));
	EXPECT_EQ(1u, Count("beta init"));

	std::string strFire = Console("fire");
	size_t sAlpha = strFire.find("alpha handler 1");
	size_t sBeta = strFire.find("beta handler 1");
	ASSERT_NE(std::string::npos, sAlpha);
	ASSERT_NE(std::string::npos, sBeta);
	// Handlers run in load order: alpha's before beta's.
	EXPECT_LT(sAlpha, sBeta);
	EXPECT_EQ(1u, CountIn(strFire, "alpha handler"));
	// The result is the value of the last handler that returned one, here beta's.
	EXPECT_NE(std::string::npos, strFire.find("result beta"));
	// Raised with no argument, the event returns false and runs no handler; alpha's handler is
	// still counted only once.
	EXPECT_NE(std::string::npos, strFire.find("noargs false"));
	// With no handler, the first argument comes back unchanged. The same holds for "onlyBeta" once
	// beta is stopped.
	EXPECT_NE(std::string::npos, strFire.find("nohandler 1"));
	EXPECT_NE(std::string::npos, strFire.find("text some text"));
	EXPECT_NE(std::string::npos, strFire.find("nothing null"));
	// A class instance as argument gives null, and no handler runs, since the count of "alpha
	// handler" stays at 1.
	EXPECT_NE(std::string::npos, strFire.find("instance null"));
	// Event names are case-sensitive: "ontest" reaches only the handler added under that exact
	// name.
	EXPECT_EQ(1u, CountIn(strFire, "lowercase handler ran"));
	EXPECT_NE(std::string::npos, strFire.find("onlybeta 42"));
	// A function reaches its own machine as itself and any other as null.
	EXPECT_NE(std::string::npos, strFire.find("alpha got function"));
	EXPECT_NE(std::string::npos, strFire.find("beta got null"));

	// Errors: trimmed, and "onScriptError" only to the failing script's handlers.
	std::string strError = Console("alphaerror");
	// The message "  word \n" loses its spaces and the newline before it is printed and passed to
	// the handlers.
	EXPECT_NE(std::string::npos, strError.find("Script Error: word\n"));
	EXPECT_NE(std::string::npos, strError.find("alpha saw error [word]"));
	EXPECT_EQ(std::string::npos, strError.find("beta saw error"));

	// print: one line of at most 511 characters; "%" is text.
	Console("long");
	// The script prints 510 'x' and then 90 'y'; only 511 characters come out, so the line ends
	// after the first 'y'.
	EXPECT_TRUE(Has(std::string(510, 'x') + "y\n"));
	EXPECT_FALSE(Has(std::string(510, 'x') + "yy"));
	EXPECT_TRUE(Has("100% sure %s %d"));

	// Events raised from handlers back into themselves are cut off.
	std::string strRecurse = Console("recurse");
	// The handler raises onRecurse from inside onRecurse. Past the depth limit the raise is
	// refused and returns false; the refusal is reported once.
	EXPECT_NE(std::string::npos, strRecurse.find("recursion result false"));
	EXPECT_EQ(1u, CountIn(strRecurse, "levels deep; the raise was refused."));

	// After beta is gone its handlers are too. Both scripts are called main.nut:
	// stopping beta stops beta's script, not the first one of that name.
	EXPECT_EQ(std::string::npos, Console("stop beta").find("alpha exit"));
	strFire = Console("fire");
	EXPECT_NE(std::string::npos, strFire.find("result alpha"));
	EXPECT_NE(std::string::npos, strFire.find("onlybeta 1"));
	EXPECT_EQ(std::string::npos, strFire.find("beta handler"));

	EXPECT_NE(std::string::npos, Console("stop alpha").find("alpha exit"));
	StopServer();
}

TEST_F(ServerScripts, FailedScriptsLeaveNothingBehind)
{
	ASSERT_TRUE(ScriptedServer::WriteResource(
	    m_server, "broken",
	    "<meta>"
	    "<script type=\"server\">syntax.nut</script>"
	    "<script type=\"server\">runtime.nut</script>"
	    "<script type=\"server\">good.nut</script>"
	    "</meta>",
	    {
	        {"server/syntax.nut",
	         "addEventHandler(\"onScriptInit\", function() { print(\"syntax init\"); }); function ( {"},
	        {"server/runtime.nut",
	         "addEventHandler(\"onScriptInit\", function() { print(\"runtime init\"); });\n"
	         "addEventHandler(\"onConsoleInput\", function(c, a) { print(\"ghost handler\"); });\n"
	         "addCommandHandler(\"ghost\", function(p) { print(\"ghost command\"); });\n"
	         "timer(function() { print(\"ghost timer\"); }, 10, -1);\n"
	         "undefinedFunction();\n"},
	        {"server/good.nut", "addEventHandler(\"onScriptInit\", function() { print(\"good init\"); });"},
	    }));
	ASSERT_TRUE(m_server.Start());
	Console("start broken");
	EXPECT_TRUE(Has("CompileError: "));
	EXPECT_TRUE(Has("Script Error: "));
	// good.nut is loaded even after the two scripts before it have failed.
	EXPECT_TRUE(Has("good init"));
	EXPECT_FALSE(Has("syntax init"));
	EXPECT_FALSE(Has("runtime init"));
	Console("resources");
	// Only good.nut is counted, so neither failed script stays listed.
	EXPECT_TRUE(Has("= broken (1 scripts, 0 files, 0 entities)"));

	// What the failing top-level code set up before it failed is gone: its
	// console handler and its timer never run.
	Console("something");
	Console("resources");
	EXPECT_FALSE(Has("ghost handler"));
	EXPECT_FALSE(Has("ghost timer"));
	StopServer();
}

TEST_F(ServerScripts, TimersFromScripts)
{
	// Each "timers" line creates new timers. "dropped" is kept in no variable, "kept" is killed at
	// once, and reps and once are stored in the root table so "check" can read them.
	ASSERT_TRUE(m_server.WriteScriptResource(
	    "timers",
	    "addEventHandler(\"onConsoleInput\", function(cmd, args) {\n"
	    "  if(cmd != \"timers\") return;\n"
	    "  local kept = timer(function() { print(\"kept timer ran\"); }, 50, 1);\n"
	    "  timer(function() { print(\"dropped timer ran\"); }, 50, 1);\n"
	    "  print(\"type \" + typeof kept);\n"
	    "  print(\"active before \" + kept.IsActive());\n"
	    "  print(\"kill1 \" + kept.Kill() + \" kill2 \" + kept.Kill() + \" active \" + kept.IsActive());\n"
	    "  reps <- timer(function(x, y) { print(\"rep \" + x + y); }, 20, 3, \"z\", 9);\n"
	    "  once <- timer(function() { print(\"once ran\"); }, 30, 1);\n"
	    "  print(\"refused \" + timer(function() {}, 100.0, 1).IsActive() + \" \" + timer(function() {}, 100, "
	    "0).IsActive()"
	    " + \" \" + timer(function() {}, 100, -2).Kill() + \" \" + timer(\"text\", 100, 1).IsActive() + \" \" + "
	    "timer(function() {}, 100).IsActive());\n"
	    "});\n"
	    "addEventHandler(\"onConsoleInput\", function(cmd, args) { if(cmd == \"check\") print(\"once active \" + "
	    "once.IsActive() + \" reps active \" + reps.IsActive()); });\n"));
	ASSERT_TRUE(m_server.Start());
	Console("start timers");
	Console("timers");
	EXPECT_TRUE(Has("type timer"));
	EXPECT_TRUE(Has("active before true"));
	EXPECT_TRUE(Has("kill1 true kill2 false active false"));
	// All five are given something invalid: a float interval, a count of 0, a count of -2, a
	// string in place of a function, and no count. Each gives a timer that is not active, and Kill
	// on it returns false.
	EXPECT_TRUE(Has("refused false false false false false"));
	// A timer that the script kept no reference to still runs.
	ASSERT_TRUE(m_server.WaitForOutput("dropped timer ran"));
	ASSERT_TRUE(m_server.WaitForOutput("once ran"));
	// The third repetition is due 60 ms after the command: wait in time, not in console
	// round trips, which can be faster than that.
	for (int i = 0; i < 250 && Count("rep z9") < 3; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	Console("check");
	// reps runs exactly 3 times with its extra arguments "z" and 9. After that, both reps and once
	// report inactive.
	EXPECT_EQ(3u, Count("rep z9"));
	EXPECT_EQ(1u, Count("once ran"));
	EXPECT_EQ(1u, Count("dropped timer ran"));
	EXPECT_FALSE(Has("kept timer ran"));
	EXPECT_TRUE(Has("once active false reps active false"));
	StopServer();
}

TEST_F(ServerScripts, HostileScriptsNeverTakeTheServerDown)
{
	// Invalid calls, a handler that throws, an error handler that throws, a table that contains
	// itself, and endless recursion. A second resource, bystander, shows that other scripts keep
	// working.
	ASSERT_TRUE(m_server.WriteScriptResource(
	    "hostile", "function deep(n) { return 1 + deep(n + 1); }\n"
	               "addCommandHandler(\"noop\", function(p) {});\n"
	               "addEventHandler(\"onScriptError\", function(e) { throw \"error in the error handler\"; });\n"
	               "addEventHandler(\"onConsoleInput\", function(cmd, args) {\n"
	               "  if(cmd == \"hostile\") {\n"
	               "    print(\"h1 \" + addEventHandler(1, 2) + \" \" + addEventHandler(\"x\") + \" \" + "
	               "addEventHandler(\"x\", 5));\n"
	               "    print(\"h2 \" + addCommandHandler(null, 5) + \" \" + addCommandHandler(\"c\") + \" \" + "
	               "callEvent() + \" \" + callEvent(1, 2));\n"
	               "    print(\"h3 \" + removeEventHandler(\"x\"));\n"
	               "  }\n"
	               "  else if(cmd == \"wrongtypes\") { removeEventHandler(1, 2); }\n"
	               "  else if(cmd == \"boom\") { throw \"handler failed\"; }\n"
	               "  else if(cmd == \"selfref\") { local t = {}; t.me <- t; print(\"selfref \" + typeof "
	               "callEvent(\"onSelf\", t)); }\n"
	               "  else if(cmd == \"deep\") { deep(0); }\n"
	               "});\n"
	               "addEventHandler(\"onServerPulse\", function() { if(!(\"pulsed\" in getroottable())) { "
	               "::pulsed <- true; print(\"pulse seen\"); } });\n"));
	ASSERT_TRUE(m_server.WriteScriptResource("bystander", CONSOLE_PROBE));
	ASSERT_TRUE(m_server.Start());
	Console("start hostile");
	Console("start bystander");
	EXPECT_TRUE(m_server.WaitForOutput("pulse seen"));

	Console("hostile");
	// Wrong argument types or counts make these functions return false; they raise no error.
	EXPECT_TRUE(Has("h1 false false false"));
	EXPECT_TRUE(Has("h2 false false false false"));
	EXPECT_TRUE(Has("h3 false"));

	Console("wrongtypes");
	// removeEventHandler raises a type error for these arguments.
	EXPECT_TRUE(Has("parameter 1 has an invalid type"));
	Console("boom");
	// The error from the throwing handler is printed even though the onScriptError handler throws
	// too.
	EXPECT_TRUE(Has("handler failed"));
	// The failing handler did not stop the other scripts' handlers.
	EXPECT_TRUE(Has("console [boom] []"));

	// A self-containing table has no captured form: it is left out (so nothing
	// is raised) instead of being followed forever.
	Console("selfref");
	EXPECT_TRUE(Has("selfref null"));

	EXPECT_NE(
	    std::string::npos,
	    Console("deep").find("Script Error: script 'main.nut' called more than 10000 functions deep and was stopped."));
	// The runaway script is stopped; the others go on.
	std::string strAfter = Console("hostile");
	// The stopped script no longer handles console lines; bystander's probe still does.
	EXPECT_EQ(std::string::npos, strAfter.find("h1 "));
	EXPECT_NE(std::string::npos, strAfter.find("console [hostile] []"));
	Console("stop hostile");
	// The resource can still be stopped after its script was halted.
	EXPECT_TRUE(Has("Successfully stopped resource 'hostile'."));
	EXPECT_TRUE(m_server.IsRunning());
	StopServer();
}
