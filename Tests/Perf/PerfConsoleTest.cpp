// The console command "perf" of the real server: resources sorted by their script CPU,
// with every call into them counted.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Support/ScriptedServer.h"

namespace
{
// Both handle every console line; only "busy" works for it.
const char* const QUIET_SCRIPT = R"nut(
addEventHandler("onConsoleInput", function(command, arguments) { });
)nut";

const char* const BUSY_SCRIPT = R"nut(
addEventHandler("onConsoleInput", function(command, arguments)
{
	if(command != "spin")
		return;
	local sum = 0;
	for(local i = 0; i < 3000000; i++)
		sum += i % 7;
	print("spun " + sum);
});
)nut";

struct SPerfLine
{
	std::string strName;
	double dShare[3];
	unsigned long long ullCalls[3];
	double dSlowestMs[3];
};

// The resource lines of the command's output, in the order printed.
std::vector<SPerfLine> ParsePerf(const std::string& strOutput)
{
	static const std::regex line(R"(= (\S+): CPU ([\d.]+)% / ([\d.]+)% / ([\d.]+)%, calls (\d+) / (\d+) / (\d+), )"
	                             R"(slowest ([\d.]+) / ([\d.]+) / ([\d.]+) ms)");
	std::vector<SPerfLine> lines;
	for (std::sregex_iterator it(strOutput.begin(), strOutput.end(), line), end; it != end; ++it)
	{
		const std::smatch& match = *it;
		SPerfLine perf;
		perf.strName = match[1];
		for (int i = 0; i < 3; ++i)
		{
			perf.dShare[i] = std::stod(match[2 + i]);
			perf.ullCalls[i] = std::stoull(match[5 + i]);
			perf.dSlowestMs[i] = std::stod(match[8 + i]);
		}
		lines.push_back(perf);
	}
	return lines;
}
} // namespace

TEST(PerfConsoleTest, ListsTheBusyResourceFirstWithEveryCallCounted)
{
	ScriptedServer server;
	// Started first, so only its time can put "busy" ahead of it.
	ASSERT_TRUE(server.AddScript("quiet", QUIET_SCRIPT));
	ASSERT_TRUE(server.AddScript("busy", BUSY_SCRIPT));
	ASSERT_TRUE(server.Start()) << server.Output();

	for (int i = 0; i < 3; ++i)
		ASSERT_NE(std::string::npos, server.Console("spin").find("spun")) << server.Output();
	std::string strPerf = server.Console("perf");

	std::vector<SPerfLine> lines = ParsePerf(strPerf);
	ASSERT_EQ(2u, lines.size()) << strPerf;
	EXPECT_EQ("busy", lines[0].strName) << strPerf;
	EXPECT_EQ("quiet", lines[1].strName) << strPerf;
	// Each ran its main body once and handled the three console lines; "perf" itself is
	// the server's own command and reaches no script.
	for (const SPerfLine& perf : lines)
		EXPECT_EQ(4u, perf.ullCalls[2]) << perf.strName << "\n" << strPerf;
	EXPECT_GT(lines[0].dShare[2], 0) << strPerf;
	EXPECT_GT(lines[0].dSlowestMs[2], 0) << strPerf;
	EXPECT_NE(std::string::npos, strPerf.find("= Main-loop pass over 60 s: p50 ")) << strPerf;
}

TEST(PerfConsoleTest, WithoutScriptsListsOnlyThePassTimes)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start()) << server.Output();
	std::string strPerf = server.Console("perf");
	EXPECT_TRUE(ParsePerf(strPerf).empty()) << strPerf;
	EXPECT_NE(std::string::npos, strPerf.find("= Main-loop pass over 60 s: p50 ")) << strPerf;
}
