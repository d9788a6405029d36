// The database class against a real MariaDB server (Tests/Support/MariaDbServer: Debian's
// mariadbd in a temporary data folder on a free loopback port) and the real qrvt-server.
//
// BM_MainLoopWhileQuerying/N: a script's timer asks N queries a second (a short SELECT
// with one bound value, 10 ms ticks) for 5 seconds; the main loop's pass time over that
// window is read from the admin metrics (qrvt_main_loop_pass_seconds): mean and the
// bucket holding the 99th percentile, with the queries answered a second. N = 0 runs the
// same timer without queries, the baseline.
//
// BM_QueryThroughput/<backend>/<kind>: a script runs 2000 statements and the time until
// the last result is in is taken. backend 0: the sqlite class (synchronous, in the main
// loop; PRAGMA synchronous = OFF, since the test database does not flush either);
// 1: one database object (one connection, in order); 2: four database objects (the four
// workers). kind 0: INSERT of one row; 1: SELECT of one row by primary key.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Support/AdminHttp.h"
#include "Support/MariaDbServer.h"
#include "Support/ScriptedServer.h"

namespace
{
typedef std::chrono::steady_clock Clock;

void Fail(benchmark::State& state, const std::string& strError)
{
	state.SkipWithError(strError.c_str());
	for (auto _ : state)
		break;
}

struct SPassHistogram
{
	double dSum = 0;
	double dCount = 0;
	std::vector<std::pair<double, double>> buckets; // (le, cumulative count), +Inf as a large number
};

SPassHistogram ReadPasses(const std::string& strMetrics)
{
	SPassHistogram passes;
	std::istringstream lines(strMetrics);
	std::string strLine;
	const std::string strBucket = "qrvt_main_loop_pass_seconds_bucket{le=\"";
	while (std::getline(lines, strLine))
	{
		if (strLine.rfind("qrvt_main_loop_pass_seconds_sum ", 0) == 0)
			passes.dSum = atof(strLine.c_str() + strLine.find(' ') + 1);
		else if (strLine.rfind("qrvt_main_loop_pass_seconds_count ", 0) == 0)
			passes.dCount = atof(strLine.c_str() + strLine.find(' ') + 1);
		else if (strLine.rfind(strBucket, 0) == 0)
		{
			std::string strLe =
			    strLine.substr(strBucket.size(), strLine.find('"', strBucket.size()) - strBucket.size());
			double dLe = strLe == "+Inf" ? 1e9 : atof(strLe.c_str());
			passes.buckets.emplace_back(dLe, atof(strLine.c_str() + strLine.rfind(' ') + 1));
		}
	}
	return passes;
}

double ReadCounter(const std::string& strMetrics, const std::string& strName)
{
	size_t sAt = strMetrics.find("\n" + strName + " ");
	return sAt == std::string::npos ? 0 : atof(strMetrics.c_str() + sAt + strName.size() + 2);
}

const char* s_szLoadScript = R"NUT(
db <- database(URI);
answered <- 0;
timer(function()
{
	for (local i = 0; i < RATE / 100; i++)
		db.query("SELECT ? + 1 AS v", i, function(rows) { answered++; });
}, 10, -1);
log("R:ready");
)NUT";

void BM_MainLoopWhileQuerying(benchmark::State& state)
{
	const int iRate = (int)state.range(0);
	MariaDbServer database;
	if (!database.Start() || !database.Exec("CREATE DATABASE bench"))
		return Fail(state, "the database did not start");
	ScriptedServer server;
	server.SetEnv("QRVT_DATABASE_PASSWORD", MariaDbServer::PASSWORD);
	server.AddScript("load", "URI <- \"" + database.Uri("bench") + "\";\nRATE <- " + std::to_string(iRate) + ";\n" +
	                             s_szLoadScript);
	std::string strPassword = server.AddAdmin("bench", "owner");
	if (strPassword.empty() || !server.Start() || !server.WaitForOutput("R:ready"))
		return Fail(state, "the server did not start");
	AdminHttp http(server.AdminPort());
	if (!http.LoginAndSetPassword("bench", strPassword, "bench password 123"))
		return Fail(state, "no login");

	for (auto _ : state)
	{
		// A second to settle, then five measured.
		std::this_thread::sleep_for(std::chrono::seconds(1));
		std::string strBefore = http.Get("/metrics").strBody;
		std::this_thread::sleep_for(std::chrono::seconds(5));
		std::string strAfter = http.Get("/metrics").strBody;

		SPassHistogram before = ReadPasses(strBefore);
		SPassHistogram after = ReadPasses(strAfter);
		double dPasses = after.dCount - before.dCount;
		if (dPasses <= 0 || before.buckets.size() != after.buckets.size())
			return Fail(state, "no passes measured");
		state.counters["passes"] = dPasses;
		state.counters["pass_mean_us"] = (after.dSum - before.dSum) / dPasses * 1e6;
		for (size_t i = 0; i < after.buckets.size(); i++)
		{
			if (after.buckets[i].second - before.buckets[i].second >= dPasses * 0.99)
			{
				state.counters["pass_p99_under_us"] = after.buckets[i].first * 1e6;
				break;
			}
		}
		state.counters["queries_per_s"] = (ReadCounter(strAfter, "qrvt_database_queries_total") -
		                                   ReadCounter(strBefore, "qrvt_database_queries_total")) /
		                                  5.0;
		state.counters["errors"] = ReadCounter(strAfter, "qrvt_database_errors_total");
	}
}
BENCHMARK(BM_MainLoopWhileQuerying)->Arg(0)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

const char* s_szThroughputScript = R"NUT(
lite <- sqlite("bench.db");
lite.query("PRAGMA synchronous = OFF");
lite.query("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v INTEGER)");
dbs <- [];
for (local i = 0; i < 4; i++)
	dbs.append(database(URI));
dbs[0].exec("CREATE TABLE IF NOT EXISTS t(id BIGINT AUTO_INCREMENT PRIMARY KEY, v BIGINT)",
	function(r, e) { log("R:ready"); });
left <- 0;
addEventHandler("onConsoleInput", function(command, arguments)
{
	if (command != "run")
		return;
	local words = split(arguments, " ");
	local backend = words[0].tointeger(), kind = words[1].tointeger(), n = words[2].tointeger(), tag = words[3];
	local sql = kind == 0 ? "INSERT INTO t(v) VALUES(?)" : "SELECT v FROM t WHERE id = ?";
	if (backend == 0)
	{
		for (local i = 1; i <= n; i++)
			lite.query(sql, i);
		log("R:done " + tag);
		return;
	}
	left = n;
	local objects = backend == 1 ? 1 : 4;
	for (local i = 1; i <= n; i++)
		dbs[i % objects].exec(sql, i, function(r, e)
		{
			if (--left == 0)
				log("R:done " + tag);
		});
});
)NUT";

void BM_QueryThroughput(benchmark::State& state)
{
	const int iBackend = (int)state.range(0);
	const int iKind = (int)state.range(1);
	const int iStatements = 2000;
	MariaDbServer database;
	if (!database.Start() || !database.Exec("CREATE DATABASE bench"))
		return Fail(state, "the database did not start");
	ScriptedServer server;
	server.SetEnv("QRVT_DATABASE_PASSWORD", MariaDbServer::PASSWORD);
	server.Set("databasequeue", "100000");
	server.AddScript("throughput", "URI <- \"" + database.Uri("bench") + "\";\n" + s_szThroughputScript);
	if (!server.Start() || !server.WaitForOutput("R:ready"))
		return Fail(state, "the server did not start");
	// Rows for the SELECTs to find.
	if (iKind == 1)
	{
		server.SendLine("run " + std::to_string(iBackend == 0 ? 0 : 1) + " 0 " + std::to_string(iStatements) + " fill");
		if (!server.WaitForOutput("R:done fill", 120000))
			return Fail(state, "the rows were not made");
	}

	int iRun = 0;
	for (auto _ : state)
	{
		std::string strTag = "t" + std::to_string(iRun++);
		size_t sFrom = server.OutputSize();
		Clock::time_point start = Clock::now();
		server.SendLine("run " + std::to_string(iBackend) + " " + std::to_string(iKind) + " " +
		                std::to_string(iStatements) + " " + strTag);
		if (!server.WaitForOutput("R:done " + strTag, 120000, sFrom))
			return Fail(state, "the statements did not finish");
		state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
	}
	state.SetItemsProcessed(state.iterations() * iStatements);
}
BENCHMARK(BM_QueryThroughput)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"backend", "kind"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace
