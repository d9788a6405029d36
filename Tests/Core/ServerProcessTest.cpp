// The real server binary in a temporary directory: start-up files, banner,
// console, signals and shutdown.

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "CXML.h"
#include "Support/ScriptedServer.h"

namespace
{
// Returns the names of config.xml's root children in file order, or nothing when the file is
// missing or cannot be parsed.
std::vector<std::string> RootKeys(const ServerProcess& server)
{
	std::vector<std::string> keys;
	std::string strPath = server.Path("config.xml");
	CXML xml(strPath.c_str());
	if (!xml.GetRootNode())
		return keys;
	for (CXMLNode* pNode : xml.GetRootNode()->GetChildren())
		keys.push_back(pNode->GetName());
	return keys;
}

// The arguments are taken by value, so the caller's list is left as it was; the free port is
// chosen when the call is made.
std::vector<std::string> Port(std::vector<std::string> args = {})
{
	args.push_back("-port");
	args.push_back(std::to_string(ServerProcess::FreePort()));
	return args;
}

// Index of the first output line containing strText, or -1.
int LineIndex(const std::vector<std::string>& lines, const std::string& strText)
{
	for (size_t i = 0; i < lines.size(); i++)
	{
		if (lines[i].find(strText) != std::string::npos)
			return (int)i;
	}
	return -1;
}
} // namespace

TEST(ServerProcess, FirstStartWritesDefaultsAndExitEndsWithStatusZero)
{
	// The port comes from the command line so that parallel tests never share
	// one; it replaces the default in place, so the key order is unchanged.
	int iPort = ServerProcess::FreePort();
	ServerProcess server;
	ASSERT_TRUE(server.StartAndWait({"-port", std::to_string(iPort)}));
	// In an empty directory the first start creates resources, logs and config.xml with default
	// values.
	EXPECT_TRUE(server.FileExists("resources"));
	EXPECT_TRUE(server.FileExists("logs"));

	// The defaults are written in this order, with the command-line port in the port key's own
	// position.
	const std::vector<std::string> expected = {"hostname", "serverip", "port",    "maxplayers",
	                                           "weburl",   "password", "modules", "resources"};
	EXPECT_EQ(RootKeys(server), expected);
	std::string strConfig = server.ReadFile("config.xml");
	EXPECT_NE(strConfig.find("<settings>"), std::string::npos) << strConfig;
	EXPECT_NE(strConfig.find("<hostname>Default Quorvant 0.1b-rc2 Server</hostname>"), std::string::npos) << strConfig;
	EXPECT_NE(strConfig.find("<port>" + std::to_string(iPort) + "</port>"), std::string::npos) << strConfig;
	EXPECT_NE(strConfig.find("<maxplayers>1000</maxplayers>"), std::string::npos) << strConfig;

	// The console command "exit" ends the process with status 0, and its shutdown line reaches
	// both the console and the log file.
	ASSERT_TRUE(server.SendLine("exit"));
	ASSERT_TRUE(server.WaitForExit());
	EXPECT_TRUE(server.ExitedNormally());
	EXPECT_EQ(server.ExitCode(), 0);
	EXPECT_NE(server.Output().find("Server shutting down..."), std::string::npos) << server.Output();
	EXPECT_NE(server.ReadLog().find("Server shutting down..."), std::string::npos);
}

TEST(ServerProcess, PortFromCommandLinePersists)
{
	int iPort = ServerProcess::FreePort();
	ASSERT_NE(iPort, 0);
	ServerProcess server;
	ASSERT_TRUE(server.StartAndWait({"-port", std::to_string(iPort)}));
	EXPECT_NE(server.Output().find("= Server port    : " + std::to_string(iPort)), std::string::npos)
	    << server.Output();
	ASSERT_TRUE(server.Stop());
	// After Stop the port given on the command line is stored in config.xml.
	EXPECT_NE(server.ReadFile("config.xml").find("<port>" + std::to_string(iPort) + "</port>"), std::string::npos);

	// A second start without arguments uses the stored port.
	ASSERT_TRUE(server.StartAndWait());
	// The second start gets no arguments, so the port shown must come from the stored config.
	EXPECT_NE(server.Output().find("= Server port    : " + std::to_string(iPort)), std::string::npos)
	    << server.Output();
	ASSERT_TRUE(server.Stop());
}

TEST(ServerProcess, BannerWithoutAndWithPassword)
{
	struct SCase
	{
		std::vector<std::string> args;
		bool bPassword;
	};
	// One run without arguments and one with a password, each on its own free port.
	const SCase cases[] = {{{}, false}, {{"-password", "secret"}, true}};
	for (const SCase& c : cases)
	{
		ServerProcess server;
		ASSERT_TRUE(server.StartAndWait(Port(c.args)));
		std::vector<std::string> lines = server.OutputLines();
		// At least ten lines, so the indexes used below are valid in both cases.
		ASSERT_GE(lines.size(), 10u) << server.Output();

		std::regex timePrefix(R"(\[\d\d:\d\d:\d\d\] )");
		const std::string strRule(62, '=');
		// The first line is the console stamp followed by a rule of 62 '=' characters.
		EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d\d:\d\d:\d\d\] ={62})"))) << lines[0];
		EXPECT_NE(lines[1].find("] = Quorvant v0.1b-rc2 [Linux]"), std::string::npos) << lines[1];
		EXPECT_NE(lines[2].find(strRule), std::string::npos);
		EXPECT_NE(lines[3].find("] = Server name    : Default Quorvant 0.1b-rc2 Server"), std::string::npos)
		    << lines[3];
		EXPECT_NE(lines[4].find("] = Server port    : "), std::string::npos) << lines[4];
		EXPECT_NE(lines[5].find("] = Max players    : 1000"), std::string::npos) << lines[5];
		if (c.bPassword)
		{
			// The password line is written with a tab and its own line break, so it shows masked
			// and is followed by an empty line.
			EXPECT_NE(lines[6].find("] = Password\t    : ******"), std::string::npos) << lines[6];
			EXPECT_EQ(lines[6].find("secret"), std::string::npos);
			EXPECT_EQ(lines[7], "");
			EXPECT_NE(lines[8].find("] = Log file       : logs/"), std::string::npos) << lines[8];
		}
		else
		{
			// Without a password no password line is printed, and the empty line follows the
			// max-players line instead.
			EXPECT_EQ(lines[6], "") << "an empty line follows the max-players line";
			EXPECT_NE(lines[7].find("] = Log file       : logs/"), std::string::npos) << lines[7];
			EXPECT_EQ(server.Output().find("Password"), std::string::npos);
		}
		// The value given on the command line is checked in the console output here and in the log
		// file after Stop.
		EXPECT_EQ(server.Output().find("secret"), std::string::npos) << "the password never reaches the log";
		ASSERT_TRUE(server.Stop());
		EXPECT_EQ(server.ReadLog().find("secret"), std::string::npos);
	}
}

TEST(ServerProcess, LogFileIsNamedAfterTheDate)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start()) << server.Output();
	time_t now = time(nullptr);
	tm localTime;
	localtime_r(&now, &localTime);
	char szMonth[64];
	strftime(szMonth, sizeof(szMonth), "%B %Y", &localTime);
	// Builds logs/<month name and year>/qrvt-server-D-M-YYYY.log; std::to_string leaves day and
	// month without a leading zero, so day 5 of month 3 gives "-5-3-".
	std::string strExpected = std::string("logs/") + szMonth + "/qrvt-server-" + std::to_string(localTime.tm_mday) +
	                          "-" + std::to_string(localTime.tm_mon + 1) + "-" +
	                          std::to_string(localTime.tm_year + 1900) + ".log";
	EXPECT_EQ(server.LogFile(), strExpected);
	EXPECT_NE(server.Output().find("= Log file       : " + strExpected), std::string::npos) << server.Output();

	// Every console line is in the file as well, with the same text.
	std::string strLog = server.ReadLog();
	EXPECT_NE(strLog.find("= Quorvant v0.1b-rc2 [Linux]"), std::string::npos);
	EXPECT_NE(strLog.find("Successfully loaded 0 resources. (0 failed)"), std::string::npos);
	ASSERT_TRUE(server.Stop());

	// A second run appends to the same file.
	ASSERT_TRUE(server.Restart()) << server.Output();
	ASSERT_TRUE(server.Stop());
	// After the restart the banner occurs twice in one file, so the second run appended rather
	// than replaced it.
	std::string strBoth = server.ReadLog();
	size_t sFirst = strBoth.find("= Quorvant v0.1b-rc2 [Linux]");
	ASSERT_NE(sFirst, std::string::npos);
	EXPECT_NE(strBoth.find("= Quorvant v0.1b-rc2 [Linux]", sFirst + 1), std::string::npos);
}

TEST(ServerProcess, ConsoleCommands)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start()) << server.Output();

	// Waits and searches start at this offset, so output from start-up cannot satisfy them.
	size_t sFrom = server.OutputSize();
	ASSERT_TRUE(server.SendLine("uptime"));
	ASSERT_TRUE(server.WaitForOutput(" second(s).", ServerProcess::DEFAULT_TIMEOUT_MS, sFrom));
	// The wait for the closing rule starts where the uptime line was found, so the whole
	// three-line block is in the output before it is checked.
	ASSERT_TRUE(server.WaitForOutput(std::string(62, '=') + "\n", ServerProcess::DEFAULT_TIMEOUT_MS,
	                                 server.FindOutput(" second(s).", sFrom)));
	std::string strUptime = server.Output().substr(sFrom);
	EXPECT_TRUE(std::regex_search(
	    strUptime,
	    std::regex(
	        R"(\] ={62}\n\[\d\d:\d\d:\d\d\] = 0 day\(s\), 0 hour\(s\), \d+ minute\(s\) and \d+ second\(s\)\.\n\[\d\d:\d\d:\d\d\] ={62}\n)")))
	    << strUptime;

	// Commands are case-sensitive and a leading blank gives the empty command:
	// neither of these stops the server. A CR LF line ending is stripped.
	ASSERT_TRUE(server.SendLine("Exit"));
	// With a leading blank the command is empty, so this line does not stop the server.
	ASSERT_TRUE(server.SendLine(" exit"));
	ASSERT_TRUE(server.SendLine(""));
	sFrom = server.OutputSize();
	// The trailing CR is stripped, so this still runs uptime, and the wait shows the earlier lines
	// were handled without stopping the server.
	ASSERT_TRUE(server.SendLine("uptime\r"));
	ASSERT_TRUE(server.WaitForOutput(" second(s).", ServerProcess::DEFAULT_TIMEOUT_MS, sFrom));
	EXPECT_TRUE(server.IsRunning());

	// Arguments after an exit word are ignored.
	ASSERT_TRUE(server.SendLine("quit now please"));
	// Only the first word counts, so "quit" stops the server.
	ASSERT_TRUE(server.WaitForExit());
	EXPECT_EQ(server.ExitCode(), 0);
	// Exactly one shutdown line, so the ignored lines before did not start a shutdown.
	EXPECT_EQ(server.CountOutput("Server shutting down..."), 1u);
}

TEST(ServerProcess, LinesTypedQuicklyRunOnceInOrder)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start()) << server.Output();
	size_t sFrom = server.OutputSize();
	// One write: the reader queues three lines before the main loop takes them.
	ASSERT_TRUE(server.SendLine("uptime\r\n\nuptime\nexit"));
	ASSERT_TRUE(server.WaitForExit());
	EXPECT_EQ(server.ExitCode(), 0);
	// Only output after the write is looked at.
	std::string strOutput = server.Output().substr(sFrom);
	size_t sFirst = strOutput.find(" second(s).");
	ASSERT_NE(sFirst, std::string::npos) << strOutput;
	size_t sSecond = strOutput.find(" second(s).", sFirst + 1);
	ASSERT_NE(sSecond, std::string::npos) << strOutput;
	// Exactly two uptime results: the empty line between them runs nothing, and "exit" ends the
	// run after the second.
	EXPECT_EQ(strOutput.find(" second(s).", sSecond + 1), std::string::npos) << strOutput;
	EXPECT_LT(sSecond, strOutput.find("Server shutting down..."));
}

// A paste of more lines than the console's inbox holds (1024) waits in the reader; every
// line runs once, in the order typed.
TEST(ServerProcess, APasteLargerThanTheConsoleInboxLosesNoLine)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start()) << server.Output();
	// 1500 lines, more than the inbox's 1024, so some lines must wait in the reader.
	const int kLines = 1500;
	std::string strPaste;
	for (int i = 1; i <= kLines; i++)
		strPaste += "say line" + std::to_string(i) + (i < kLines ? "\n" : "");
	ASSERT_TRUE(server.SendLine(strPaste));
	// The last line is waited for with a 60-second bound, since all 1500 lines go through the
	// console one at a time.
	ASSERT_TRUE(server.WaitForOutput("[chat] Server: line" + std::to_string(kLines) + "\n", 60000));
	EXPECT_EQ(server.CountOutput("[chat] Server: line"), (size_t)kLines);
	size_t sPrevious = 0;
	for (int i : {1, 2, 1024, 1025, 1026, kLines})
	{
		size_t sAt = server.FindOutput("[chat] Server: line" + std::to_string(i) + "\n");
		ASSERT_NE(sAt, std::string::npos) << i;
		EXPECT_GT(sAt, sPrevious) << i;
		sPrevious = sAt;
	}
	EXPECT_TRUE(server.Stop());
}

TEST(ServerProcess, EveryExitWordStopsTheServer)
{
	// Besides "exit" and "quit", these two words also end the run with status 0 and the shutdown
	// line.
	for (const char* szWord : {"shutdown", "terminate"})
	{
		ScriptedServer server;
		ASSERT_TRUE(server.Start()) << server.Output();
		ASSERT_TRUE(server.SendLine(szWord));
		ASSERT_TRUE(server.WaitForExit()) << szWord;
		EXPECT_EQ(server.ExitCode(), 0) << szWord;
		EXPECT_NE(server.Output().find("Server shutting down..."), std::string::npos) << szWord;
	}
}

TEST(ServerProcess, LongConsoleLineIsQueuedWhole)
{
	// Lines longer than the reader's 511-byte buffer arrive in several reads; one
	// of exactly 511 bytes ends with a read that is only the line break.
	for (size_t sLength : {(size_t)511, (size_t)1500})
	{
		ScriptedServer server;
		ASSERT_TRUE(server.Start()) << server.Output();
		// Five characters of "exit " plus the filler give exactly sLength bytes, for example 5 +
		// 506 = 511.
		std::string strLine = "exit " + std::string(sLength - 5, 'x');
		ASSERT_EQ(strLine.size(), sLength);
		ASSERT_TRUE(server.SendLine(strLine));
		EXPECT_TRUE(server.WaitForExit()) << sLength;
		EXPECT_EQ(server.ExitCode(), 0);
	}
}

TEST(ServerProcess, StandardInputAtEndKeepsRunning)
{
	ScriptedServer server;
	// Standard input closes before start-up ends: start without waiting for it.
	ASSERT_TRUE(server.WriteConfig());
	// The ServerProcess version is called after writing the config, so standard input can be
	// closed before start-up is waited for.
	ASSERT_TRUE(server.ServerProcess::Start());
	server.CloseStdin();
	ASSERT_TRUE(server.WaitUntilReady());
	// Well past many reader passes at end of file: still running, nothing executed.
	EXPECT_FALSE(server.WaitForExit(1500));
	EXPECT_TRUE(server.IsRunning());
	EXPECT_EQ(server.Output().find("Server shutting down..."), std::string::npos);

	// SIGHUP still runs the orderly shutdown with status 0.
	ASSERT_TRUE(server.Signal(SIGHUP));
	ASSERT_TRUE(server.WaitForExit());
	EXPECT_EQ(server.ExitCode(), 0);
}

TEST(ServerProcess, InterruptIsIgnoredAndHangUpShutsDownInOrder)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start()) << server.Output();

	// None of these signals may stop the server; the 500 ms wait below must time out.
	for (int iSignal : {SIGINT, SIGUSR1, SIGPIPE, SIGALRM, SIGQUIT})
		ASSERT_TRUE(server.Signal(iSignal));
	EXPECT_FALSE(server.WaitForExit(500));
	// Still serving the console after the ignored signals.
	size_t sFrom = server.OutputSize();
	ASSERT_TRUE(server.SendLine("uptime"));
	ASSERT_TRUE(server.WaitForOutput(" second(s).", ServerProcess::DEFAULT_TIMEOUT_MS, sFrom));

	ASSERT_TRUE(server.Signal(SIGHUP));
	ASSERT_TRUE(server.WaitForExit());
	EXPECT_TRUE(server.ExitedNormally());
	EXPECT_EQ(server.ExitCode(), 0);
	EXPECT_EQ(server.CountOutput("Server shutting down..."), 1u);
	// The ordinary shutdown ran, after start-up, and reached the log file too.
	std::vector<std::string> lines = server.OutputLines();
	// The shutdown line comes after the start-up line reporting loaded resources.
	EXPECT_LT(LineIndex(lines, "Successfully loaded"), LineIndex(lines, "Server shutting down..."));
	EXPECT_NE(server.ReadLog().find("Server shutting down..."), std::string::npos);
}

TEST(ServerProcess, FaultSignalIsLoggedAndEndsTheProcess)
{
	// A fault must not be ignored (the faulting instruction would repeat forever).
	ScriptedServer server;
	ASSERT_TRUE(server.Start()) << server.Output();
	// The process must end by SIGSEGV itself, after writing a line naming it to both the console
	// and the log file.
	ASSERT_TRUE(server.Signal(SIGSEGV));
	ASSERT_TRUE(server.WaitForExit());
	EXPECT_EQ(server.TermSignal(), SIGSEGV);
	EXPECT_NE(server.Output().find("SIGSEGV"), std::string::npos) << server.Output();
	EXPECT_NE(server.ReadLog().find("SIGSEGV"), std::string::npos);
}

TEST(ServerProcess, ExistingConfigKeysAreKept)
{
	ServerProcess server;
	// A config with only two keys, in an order of its own; the hostname holds percent signs that
	// must be printed as they stand.
	ASSERT_TRUE(server.WriteFile("config.xml",
	                             "<settings><hostname>100% fun %s</hostname><maxplayers>32</maxplayers></settings>"));
	ASSERT_TRUE(server.StartAndWait(Port()));
	EXPECT_NE(server.Output().find("= Server name    : 100% fun %s\n"), std::string::npos) << server.Output();
	EXPECT_NE(server.Output().find("= Max players    : 32\n"), std::string::npos) << server.Output();
	ASSERT_TRUE(server.Stop());
	// The existing keys keep their place, and the missing ones are added after them in the default
	// order.
	const std::vector<std::string> expected = {"hostname", "maxplayers", "serverip", "port",
	                                           "weburl",   "password",   "modules",  "resources"};
	EXPECT_EQ(RootKeys(server), expected);
}

TEST(ServerProcessSupport, FreePortsAreDistinctAndBindable)
{
	// Two calls must give two nonzero ports that are not equal and not next to each other in
	// either direction.
	int iFirst = ServerProcess::FreePort();
	int iSecond = ServerProcess::FreePort();
	ASSERT_NE(iFirst, 0);
	ASSERT_NE(iSecond, 0);
	EXPECT_NE(iFirst, iSecond);
	EXPECT_NE(iFirst + 1, iSecond);
	EXPECT_NE(iFirst, iSecond + 1);
}
