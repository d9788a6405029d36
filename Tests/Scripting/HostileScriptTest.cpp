// Scripts that try to hang or crash the server, started in a real server next
// to a bystander script: each is stopped with one clear line, and the server and
// the bystander go on.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Support/ScriptedServer.h"

namespace
{
const char* const BYSTANDER =
    "addEventHandler(\"onConsoleInput\", function(cmd, args) { if(cmd == \"ping\") print(\"bystander pong\"); });\n";

class HostileScripts : public ::testing::Test
{
protected:
	ScriptedServer m_server;
	// The server's bound on one script call, in seconds.
	int m_iRunSeconds = 5;

	// Cases that wait for the time bound run with a shorter one. Call before Start.
	void ShortenRunBound() { SetRunBound(2); }

	// Cases whose scripts do heavy real work (filling the memory bound, freeing and
	// compiling megabytes) check what that work meets, not the clock: on a machine busy
	// with other work the five seconds run out first. They run with the longest bound a
	// test may set. Call before Start.
	void LiftRunBound() { SetRunBound(120); }

	void SetRunBound(int iSeconds)
	{
		m_iRunSeconds = iSeconds;
		m_server.SetEnv("QRVT_TEST_SCRIPT_SECONDS", std::to_string(m_iRunSeconds));
	}

	// The line that stops a script for running too long.
	std::string RanTooLong(const std::string& strScriptFile) const
	{
		return "Script Error: script '" + strScriptFile + "' ran for more than " + std::to_string(m_iRunSeconds) +
		       " seconds without returning and was stopped.";
	}

	void TearDown() override
	{
		if (HasFailure())
			printf("---- server output ----\n%s\n----\n", m_server.Output().c_str());
	}

	void Start()
	{
		ASSERT_TRUE(m_server.AddScript("bystander", BYSTANDER, "bystander.nut"));
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
	}

	// Sends the line and waits until everything it caused is in the output
	// (a hostile script may run for its whole time first, heavy work as long as a
	// busy machine takes: the wait is a bound, not a measure).
	std::string Console(const std::string& strLine)
	{
		std::string strCaused = m_server.Console(strLine, 150000);
		EXPECT_FALSE(strCaused.empty()) << "after: " << strLine;
		return strCaused;
	}

	// Starts a resource whose script file is <strName>.nut; returns what it wrote.
	std::string Run(const std::string& strName, const std::string& strSource)
	{
		EXPECT_TRUE(m_server.WriteScriptResource(strName, strSource, strName + ".nut"));
		return Console("start " + strName);
	}

	// The server still runs its main loop and the bystander's handlers.
	void ExpectServerGoesOn()
	{
		EXPECT_NE(std::string::npos, Console("ping").find("bystander pong"));
		EXPECT_TRUE(m_server.IsRunning());
	}

	void StopServer()
	{
		EXPECT_TRUE(m_server.Stop());
		EXPECT_TRUE(m_server.ExitedNormally());
		EXPECT_EQ(0, m_server.ExitCode());
	}
};

struct SEndlessLoop
{
	const char* szName;
	const char* szSource;
	const char* szExtraFile; // a second script file "loop.nut", or null
};

// Every loop here runs without a single call or line change, so without the
// loader's line breaks none of them would ever reach the debug hook.
const SEndlessLoop ENDLESS_LOOPS[] = {
    {"oneline", "while(true){}", nullptr},
    {"emptyfor", "for(;;);", nullptr},
    {"dowhile", "local i = 0; do i++ while(true)", nullptr},
    // A script cannot catch its own stop and carry on.
    {"catcher", "while(true) { try { while(true) {} } catch(e) {} }", nullptr},
    {"compiled", "compilestring(\"while(true){}\")();", nullptr},
    {"thread", "newthread(function() { foreach(i, v in [1]) { while(1); } }).call();", nullptr},
    {"included", "dofile(\"resources/included/server/loop.nut\");", "for(local i = 0; ; i++) {}"},
};

void PrintTo(const SEndlessLoop& loop, std::ostream* pStream)
{
	*pStream << loop.szName;
}

class EndlessLoop : public HostileScripts, public ::testing::WithParamInterface<SEndlessLoop>
{
};
} // namespace

TEST_P(EndlessLoop, IsStoppedAndTheServerGoesOn)
{
	const SEndlessLoop& loop = GetParam();
	// One case keeps the real bound, so the default and its line stay checked.
	if (std::string(loop.szName) != "oneline")
		ShortenRunBound();
	if (loop.szExtraFile)
	{
		ASSERT_TRUE(m_server.WriteFile(std::string("resources/") + loop.szName + "/server/loop.nut", loop.szExtraFile));
	}
	Start();

	std::string strOutput = Run(loop.szName, loop.szSource);
	EXPECT_NE(std::string::npos, strOutput.find(RanTooLong(std::string(loop.szName) + ".nut"))) << strOutput;
	ExpectServerGoesOn();
	StopServer();
}

INSTANTIATE_TEST_SUITE_P(Loops, EndlessLoop, ::testing::ValuesIn(ENDLESS_LOOPS),
                         [](const ::testing::TestParamInfo<SEndlessLoop>& info)
                         { return std::string(info.param.szName); });

TEST_F(HostileScripts, LoopsInHandlersAndTimersStopOnlyTheirScript)
{
	ShortenRunBound();
	Start();
	Run("spinner", "addEventHandler(\"onConsoleInput\", function(cmd, args) { if(cmd == \"spin\") { local n = 0; "
	               "while(n >= 0) { n++; } } });\n"
	               "print(\"spinner ready\");\n");
	Run("ticker", "timer(function() { print(\"tick\"); for(local i = 0; ; i++) {} }, 20, 1);\n");

	ASSERT_TRUE(m_server.WaitForOutput(RanTooLong("ticker.nut"), 20000));
	EXPECT_EQ(1u, m_server.CountOutput("tick\n"));

	size_t sMark = m_server.OutputSize();
	Console("spin");
	std::string strSpin = m_server.Output().substr(sMark);
	EXPECT_NE(std::string::npos, strSpin.find(RanTooLong("spinner.nut")));
	// The bystander's handler for the same event still ran.
	ExpectServerGoesOn();

	// The stopped script's handler is gone: a second "spin" returns at once.
	sMark = m_server.OutputSize();
	Console("spin");
	EXPECT_EQ(std::string::npos, m_server.Output().find("Script Error", sMark));
	StopServer();
}

// Scripts raising events into a runaway one: only machines the runaway's
// unwinding passes through are stopped.
TEST_F(HostileScripts, StoppingACalleeSparesItsCallers)
{
	ShortenRunBound();
	Start();
	Run("callee", "addEventHandler(\"onSpin\", function(x) { while(true) {} });\n");
	Run("caller", "addEventHandler(\"onConsoleInput\", function(cmd, args) {\n"
	              "  if(cmd != \"relay\") return;\n"
	              "  print(\"caller goes on \" + callEvent(\"onSpin\", 1));\n"
	              // The caller has its own time again: it is not stopped for the callee's.
	              "  for(local i = 0; i < 100000; i++) {}\n"
	              "  print(\"caller finished\");\n"
	              "});\n");
	size_t sMark = m_server.OutputSize();
	Console("relay");
	std::string strRelay = m_server.Output().substr(sMark);
	EXPECT_NE(std::string::npos, strRelay.find(RanTooLong("callee.nut")));
	EXPECT_NE(std::string::npos, strRelay.find("caller goes on"));
	EXPECT_NE(std::string::npos, strRelay.find("caller finished"));
	EXPECT_EQ(std::string::npos, strRelay.find("'caller.nut' was stopped"));

	// A machine between two calls of the runaway one is unwound through and stopped too.
	Run("ping", "addEventHandler(\"onConsoleInput\", function(cmd, args) { if(cmd == \"bounce\") callEvent(\"onPong\", "
	            "1); });\n"
	            "addEventHandler(\"onPingBack\", function(x) { while(true) {} });\n");
	Run("pong",
	    "addEventHandler(\"onPong\", function(x) { callEvent(\"onPingBack\", 1); print(\"pong survived\"); });\n");
	sMark = m_server.OutputSize();
	Console("bounce");
	std::string strBounce = m_server.Output().substr(sMark);
	EXPECT_NE(std::string::npos, strBounce.find(RanTooLong("ping.nut")));
	EXPECT_NE(
	    std::string::npos,
	    strBounce.find("Script Error: script 'pong.nut' was stopped because script 'ping.nut' it called was stopped."));
	EXPECT_EQ(std::string::npos, strBounce.find("pong survived"));
	ExpectServerGoesOn();
	StopServer();
}

TEST_F(HostileScripts, RecursionThatCatchesItsOwnStopIsStopped)
{
	Start();
	std::string strOutput = Run("regrow", "function g() { try { g(); } catch(e) {} g(); }\ng();\n");
	EXPECT_NE(
	    std::string::npos,
	    strOutput.find("Script Error: script 'regrow.nut' called more than 10000 functions deep and was stopped."));
	ExpectServerGoesOn();
	StopServer();
}

TEST_F(HostileScripts, OversizedRequestsStopTheScriptAndFreeItsMemory)
{
	LiftRunBound();
	struct SCase
	{
		const char* szName;
		const char* szSource;
	};
	const SCase cases[] = {
	    {"bigarray", "local a = array(0x7fffffffff);"},
	    {"bigblob", "local b = blob(0x7fffffffff);"},
	    {"resize", "local a = [1]; a.resize(0x7fffffff);"},
	    {"doubling", "local s = \"x\"; while(true) s += s;"},
	    {"blobresize", "local b = blob(1); b.resize(0x7fffffffff);"},
	};

	Start();
	for (const SCase& hostile : cases)
	{
		std::string strOutput = Run(hostile.szName, std::string(hostile.szSource) + "\nprint(\"survived\");");
		EXPECT_NE(std::string::npos,
		          strOutput.find(std::string("Script Error: script '") + hostile.szName + ".nut' asked for "))
		    << hostile.szName << ": " << strOutput;
		EXPECT_NE(std::string::npos, strOutput.find(" bytes of memory at once and was stopped.")) << hostile.szName;
		EXPECT_EQ(std::string::npos, strOutput.find("survived")) << hostile.szName;
	}
	ExpectServerGoesOn();

	// Large values within the bounds still work.
	std::string strOutput = Run("large", "local a = array(10000000, 0); local b = blob(64 * 1024 * 1024); "
	                                     "print(\"large \" + a.len() + \" \" + b.len());");
	EXPECT_NE(std::string::npos, strOutput.find("large 10000000 67108864"));
	StopServer();
}

TEST_F(HostileScripts, ScriptsTogetherHoldAtMostOneGibibyte)
{
	LiftRunBound();
	Start();
	std::string strOutput = Run("hoarder", "local a = []; while(true) a.append(array(1000));");
	EXPECT_NE(
	    std::string::npos,
	    strOutput.find("Script Error: script 'hoarder.nut' was stopped: scripts hold more than 1024 MiB of memory."));
	ExpectServerGoesOn();

	// A script that crosses the bound in its last line, with no line after it to
	// notice, is stopped as it returns: the bystander running next is not.
	strOutput = Run("grabber", "::a <- array(15000000); ::b <- array(15000000); ::c <- array(15000000); ::d <- "
	                           "array(15000000); ::e <- array(15000000);");
	EXPECT_NE(
	    std::string::npos,
	    strOutput.find("Script Error: script 'grabber.nut' was stopped: scripts hold more than 1024 MiB of memory."));
	ExpectServerGoesOn();

	// The stopped machine's memory was given back: the next script can use it.
	strOutput =
	    Run("after",
	        "local a = []; for(local i = 0; i < 50; i++) a.append(array(1000000)); print(\"after holds \" + a.len());");
	EXPECT_NE(std::string::npos, strOutput.find("after holds 50"));
	StopServer();
}

TEST_F(HostileScripts, DeepValuesAndDeepSourcesDoNotOverflowTheStack)
{
	LiftRunBound();
	Start();
	// Freeing and collecting a nested value recurses once per level.
	std::string strOutput = Run("nested", "local a = []; for(local i = 0; i < 1500000; i++) a = [a];\n"
	                                      "collectgarbage(); a = null; print(\"nested freed\");");
	EXPECT_NE(std::string::npos, strOutput.find("nested freed"));

	// The compiler recurses once per prefix operator.
	strOutput = Run("prefixes", "local u = \"!\"; while(u.len() < 2000000) u += u;\n"
	                            "print(\"prefixes compiled \" + compilestring(\"return \" + u + \"true\")());\n"
	                            "while(u.len() <= 4 * 1024 * 1024) u += u;\n"
	                            "try { compilestring(u + \"true\"); } catch(e) print(\"refused: \" + e);\n"
	                            "local b = \"[\"; while(b.len() < 300) b += b;\n"
	                            "try { compilestring(\"local x = \" + b); } catch(e) print(\"refused: \" + e);\n");
	EXPECT_NE(std::string::npos, strOutput.find("prefixes compiled true"));
	EXPECT_NE(std::string::npos, strOutput.find("refused: the script text is too large to compile"));
	EXPECT_NE(std::string::npos, strOutput.find("refused: brackets nested more than 256 deep"));
	ExpectServerGoesOn();
	StopServer();
}

TEST_F(HostileScripts, GuardsCannotBeSwitchedOffOrBypassed)
{
	Start();
	std::string strOutput = Run(
	    "switches",
	    "print(\"guards \" + (\"enabledebuginfo\" in getroottable()) + \" \" + (\"setdebughook\" in getroottable()));\n"
	    "try { suspend(1); } catch(e) print(\"suspend: \" + e);\n"
	    "local t = newthread(function(x) { local y = suspend(x + 1); return y * 2; });\n"
	    "print(\"thread \" + t.call(1) + \" \" + t.wakeup(21));\n"
	    "writeclosuretofile(\"compiled.cnut\", function() { print(\"compiled code ran\"); });\n"
	    "try { loadfile(\"compiled.cnut\"); } catch(e) print(\"loadfile: \" + e);\n"
	    "try { dofile(\"compiled.cnut\"); } catch(e) print(\"dofile: \" + e);\n");
	EXPECT_NE(std::string::npos, strOutput.find("guards false false"));
	EXPECT_NE(std::string::npos, strOutput.find("suspend: only a thread can be suspended"));
	EXPECT_NE(std::string::npos, strOutput.find("thread 2 42"));
	EXPECT_NE(std::string::npos, strOutput.find("loadfile: compiled script files are not loaded"));
	EXPECT_NE(std::string::npos, strOutput.find("dofile: compiled script files are not loaded"));
	EXPECT_EQ(std::string::npos, strOutput.find("compiled code ran"));

	// A resource whose script file is compiled code is not run either.
	ASSERT_TRUE(m_server.WriteScriptResource("precompiled", m_server.ReadFile("compiled.cnut")));
	strOutput = Console("start precompiled");
	EXPECT_NE(std::string::npos, strOutput.find("CompileError: compiled script files are not loaded"));
	EXPECT_EQ(std::string::npos, strOutput.find("compiled code ran"));
	ExpectServerGoesOn();
	StopServer();
}

TEST_F(HostileScripts, FunctionsThatCouldRunForeverEnd)
{
	ShortenRunBound();
	Start();
	// Devices are no files to hash or load: "/dev/zero" never ends, "/dev/stdin" blocks.
	std::string strOutput =
	    Run("devices", "print(\"md5 \" + md5_file(\"/dev/zero\") + \" crc \" + crc32(\"/dev/zero\"));\n"
	                   "try { loadfile(\"/dev/stdin\"); } catch(e) print(\"loadfile: \" + e);\n"
	                   "try { file(\"/dev/stdin\", \"r\"); } catch(e) print(\"file: \" + e);\n"
	                   "local out = file(\"written.txt\", \"w\"); out.writen(65, 'c'); out.close();\n"
	                   "print(\"file reads \" + file(\"written.txt\", \"r\").readn('c'));\n");
	EXPECT_NE(std::string::npos, strOutput.find("md5 false crc 0"));
	EXPECT_NE(std::string::npos, strOutput.find("loadfile: cannot open the file"));
	EXPECT_NE(std::string::npos, strOutput.find("file: only regular files can be opened"));
	EXPECT_NE(std::string::npos, strOutput.find("file reads 65"));

	// A file too large to hash within the script's time (sparse: no disk used).
	ASSERT_TRUE(m_server.WriteFile("huge.bin", ""));
	std::error_code error;
	std::filesystem::resize_file(m_server.Path("huge.bin"), (uintmax_t)1 << 40, error);
	ASSERT_FALSE(error) << error.message();
	strOutput = Run("hasher", "local digest = md5_file(\"huge.bin\");\n"
	                          "print(\"hashed \" + digest);\n");
	EXPECT_NE(std::string::npos, strOutput.find(RanTooLong("hasher.nut")));
	EXPECT_EQ(std::string::npos, strOutput.find("hashed"));

	// A statement without end is interrupted when the script's time is up.
	strOutput = Run("endless", "local db = sqlite(\"endless.db\");\n"
	                           "local result = db.query(\"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM "
	                           "c) SELECT count(*) AS n FROM c\");\n"
	                           "print(\"query returned\");\n");
	EXPECT_NE(std::string::npos, strOutput.find(RanTooLong("endless.nut")));
	EXPECT_EQ(std::string::npos, strOutput.find("query returned"));
	ExpectServerGoesOn();
	StopServer();
}

// Loop heads get a line break before compiling; what scripts and the log see
// still names the lines and columns of the files.
TEST_F(HostileScripts, ErrorsNameTheLinesOfTheFile)
{
	ASSERT_TRUE(m_server.WriteFile("resources/lines/server/broken.nut", "local ok = 1;\n"
	                                                                    "while(ok) { ok = 0; } local = 5;\n"));
	Start();
	std::string strOutput =
	    Run("lines", "for(local i = 0; i < 2; i++) {} while(false) {} foreach(v in [1]) {}\n"
	                 "print(\"stack line \" + getstackinfos(1).line);\n"
	                 "addEventHandler(\"onScriptCompileError\", function(error, source, line, column) { "
	                 "print(\"compile error \" + error + \" at \" + line + \":\" + column); });\n"
	                 "function fail() { do {} while(false); throw \"boom\"; }\n"
	                 "try { loadfile(\"resources/lines/server/broken.nut\", true); } catch(e) {}\n"
	                 "fail();\n");
	EXPECT_NE(std::string::npos, strOutput.find("stack line 2")) << strOutput;
	// Column 30 as Squirrel reports it for the file as written.
	EXPECT_NE(std::string::npos, strOutput.find("compile error expected 'IDENTIFIER' at 2:30"));
	EXPECT_NE(std::string::npos, strOutput.find("*FUNCTION [fail()] resources/lines/server/lines.nut line [4]"));
	EXPECT_NE(std::string::npos, strOutput.find("*FUNCTION [main()] resources/lines/server/lines.nut line [6]"));
	StopServer();
}
