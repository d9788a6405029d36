// The admin service's costs: the Argon2id hash and check behind every login and password
// change (libsodium's interactive cost), a whole login over HTTP against the real server,
// and the latency of API requests while N players (the argument) stream on-foot records
// at 30 a second, through the main thread's hand-over. Reported per request: mean,
// median and 99th percentile in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Admin/CAdminSecrets.h"
#include "CSyncLoad.h"
#include "Support/AdminHttp.h"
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

void BM_PasswordHash(benchmark::State& state)
{
	CAdminSecrets::Initialise();
	for (auto _ : state)
		benchmark::DoNotOptimize(CAdminSecrets::HashPassword("correct horse battery staple"));
}
BENCHMARK(BM_PasswordHash)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PasswordVerify(benchmark::State& state)
{
	CAdminSecrets::Initialise();
	std::string strHash = CAdminSecrets::HashPassword("correct horse battery staple");
	for (auto _ : state)
		benchmark::DoNotOptimize(CAdminSecrets::VerifyPassword(strHash, "correct horse battery staple"));
}
BENCHMARK(BM_PasswordVerify)->Unit(benchmark::kMillisecond)->Iterations(10);

void Report(benchmark::State& state, std::vector<double>& times)
{
	if (times.empty())
		return;
	std::sort(times.begin(), times.end());
	double dSum = 0;
	for (double d : times)
		dSum += d;
	state.counters["mean_us"] = dSum / times.size();
	state.counters["median_us"] = times[times.size() / 2];
	state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

// Argument: players streaming sync records while the requests are timed.
void BM_ApiLatency(benchmark::State& state, const char* szPath)
{
	const size_t uiPlayers = (size_t)state.range(0);
	ScriptedServer server;
	server.Set("maxplayers", std::to_string(uiPlayers + 8));
	server.Set("maxplayersperaddress", "0");
	server.Set("halfopenperaddress", "0");
	std::string strPassword = server.AddAdmin("bench", "owner");
	if (strPassword.empty() || !server.Start() || !server.WaitForOutput("Admin service listening"))
		return Fail(state, "the server did not start");
	AdminHttp http(server.AdminPort());
	if (!http.LoginAndSetPassword("bench", strPassword, "bench password 123"))
		return Fail(state, "no login");
	AdminHttp::Response token =
	    http.Post("/api/tokens", {{"name", "bench"}, {"rights", {"status.read", "players.read"}}});
	AdminHttp bot(server.AdminPort());
	bot.SetBearer(token.Json()["token"]);

	// The crowd lives on the thread that runs it (its sockets are served from one thread).
	std::atomic<bool> bRunning(true);
	std::promise<std::string> joined;
	std::thread loader(
	    [&]
	    {
		    CSyncLoad load;
		    bool bJoined = uiPlayers == 0 || load.Connect("127.0.0.1", (unsigned short)server.Port(), uiPlayers);
		    joined.set_value(bJoined ? "" : load.GetError());
		    while (bJoined && uiPlayers > 0 && bRunning)
			    load.Run(1000, 30, 0, 0);
	    });
	std::string strJoinError = joined.get_future().get();
	if (!strJoinError.empty())
	{
		loader.join();
		return Fail(state, "the players did not join: " + strJoinError);
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(500));

	std::vector<double> times;
	for (auto _ : state)
	{
		Clock::time_point start = Clock::now();
		AdminHttp::Response response = bot.Get(szPath);
		double dUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
		if (response.iStatus != 200)
		{
			state.SkipWithError("a request failed");
			break;
		}
		times.push_back(dUs);
		state.SetIterationTime(dUs / 1e6);
	}
	bRunning = false;
	loader.join();
	Report(state, times);
}
BENCHMARK_CAPTURE(BM_ApiLatency, status, "/api/status")
    ->Arg(0)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(BM_ApiLatency, players, "/api/players")
    ->Arg(0)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

// A whole login over HTTP: request, Argon2id check, session, answer.
void BM_Login(benchmark::State& state)
{
	ScriptedServer server;
	std::string strPassword = server.AddAdmin("bench", "owner");
	if (strPassword.empty() || !server.Start() || !server.WaitForOutput("Admin service listening"))
		return Fail(state, "the server did not start");
	std::vector<double> times;
	for (auto _ : state)
	{
		AdminHttp http(server.AdminPort());
		Clock::time_point start = Clock::now();
		int iStatus = http.Login("bench", strPassword).iStatus;
		double dUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
		if (iStatus != 200)
		{
			state.SkipWithError("the login failed");
			break;
		}
		times.push_back(dUs);
		state.SetIterationTime(dUs / 1e6);
	}
	Report(state, times);
}
BENCHMARK(BM_Login)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace
