// Unknown settings and the log file's lines, in the real server: a mistyped key is named
// once with the nearest known key and never written from the command line, a module's own
// keys pass, every line of the log file carries the date and time, and an orderly stop
// ends the file with "Server stopped.".
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Support/ServerProcess.h"

namespace
{
size_t CountIn(const std::string& strText, const std::string& strWhat)
{
	size_t sCount = 0;
	for (size_t sPos = strText.find(strWhat); sPos != std::string::npos; sPos = strText.find(strWhat, sPos + 1))
		++sCount;
	return sCount;
}

struct SUnknownKey
{
	const char* szKey;
	const char* szWhere; // "config.xml" or "command line"
	const char* szWarning;
};

const SUnknownKey UNKNOWN[] = {
    {"prot", "command line",
     "WARNING: Unknown setting 'prot' on the command line (did you mean 'port'?); the server does not read it."},
    {"maxplayer", "config.xml",
     "WARNING: Unknown setting 'maxplayer' in 'config.xml' (did you mean 'maxplayers'?); the server does not read "
     "it."},
    {"colour", "config.xml", "WARNING: Unknown setting 'colour' in 'config.xml'; the server does not read it."},
};
} // namespace

TEST(UnknownSetting, NamedOnceWithTheNearestKeyAndNeverWrittenFromTheCommandLine)
{
	ServerProcess server;
	int iPort = ServerProcess::FreePort();
	ASSERT_NE(0, iPort);
	// "maxplayer" twice in the file and again on the command line: one warning.
	ASSERT_TRUE(server.WriteFile("config.xml", "<settings>\n\t<port>" + std::to_string(iPort) +
	                                               "</port>\n\t<maxplayer>5</maxplayer>\n\t<maxplayer>6</maxplayer>\n"
	                                               "\t<colour>red</colour>\n\t<modules>\n\t\t<module>mysql</module>\n"
	                                               "\t</modules>\n\t<mysql_host>db.local</mysql_host>\n</settings>\n"));
	ASSERT_TRUE(server.StartAndWait({"-prot", "7777", "-maxplayer", "7", "-mysql_user", "game"})) << server.Output();

	std::string strOutput = server.Output();
	for (const SUnknownKey& key : UNKNOWN)
		EXPECT_EQ(1u, CountIn(strOutput, key.szWarning)) << key.szKey << " in " << key.szWhere << "\n" << strOutput;
	// A module's keys are its own business.
	EXPECT_EQ(0u, CountIn(strOutput, "mysql_")) << strOutput;

	ASSERT_TRUE(server.Stop());
	std::string strConfig = server.ReadFile("config.xml");
	EXPECT_EQ(std::string::npos, strConfig.find("<prot>")) << strConfig;
	EXPECT_EQ(std::string::npos, strConfig.find("<maxplayer>7")) << strConfig;
	// A module's key from the command line is stored like any other.
	EXPECT_NE(std::string::npos, strConfig.find("<mysql_user>game</mysql_user>")) << strConfig;
	// The owner's own file keeps what it had.
	EXPECT_NE(std::string::npos, strConfig.find("<colour>red</colour>")) << strConfig;
}

// A line without its time cannot be placed; a file that ends without "Server stopped." was
// cut off.
TEST(LogFileLines, EveryLineCarriesItsTimeAndAnOrderlyStopSaysSo)
{
	ServerProcess server;
	ASSERT_TRUE(server.StartAndWait({"-port", std::to_string(ServerProcess::FreePort())})) << server.Output();
	ASSERT_TRUE(server.Stop());

	std::string strLog = server.ReadLog();
	ASSERT_FALSE(strLog.empty());
	// Start-up messages end in a line break of their own: the blank line that follows
	// carries the time too.
	const std::regex stamped("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] .*$");
	std::istringstream lines(strLog);
	std::string strLine;
	std::string strLast;
	size_t sBlank = 0;
	while (std::getline(lines, strLine))
	{
		EXPECT_TRUE(std::regex_match(strLine, stamped)) << "[" << strLine << "]";
		sBlank += strLine.size() == 22;
		strLast = strLine;
	}
	EXPECT_GT(sBlank, 0u) << strLog;
	EXPECT_EQ(22u, strLast.find("Server stopped.")) << strLast;
	EXPECT_EQ(strLast.size(), 22u + strlen("Server stopped.")) << strLast;
}
