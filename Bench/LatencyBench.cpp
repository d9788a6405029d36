// How long a sync record waits in the server: the real server is started in a
// temporary directory on free loopback ports, two test clients join, one sends
// on-foot records ("RPC_PlayerSync") one at a time and the other waits for each
// relay. Reported per record: the time from the send to the relay's arrival
// (mean, median, 90th and 99th percentile, in microseconds).
//
// The sender sends at IMMEDIATE_PRIORITY so its own network thread does not hold
// the record back; the server relays as it always does. Everything between the
// two clients' network threads is the server's: its network thread, its main
// loop (how soon it looks at what arrived) and its network thread again. The
// gaps between records vary, so each record meets the main loop at a different
// point of its cycle.
//
// Also reported: the server's CPU time over the run (percent of one core) and
// its thread count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CSyncLoad.h"
#include "Support/RawSession.h"
#include "Support/ServerProcess.h"
#include "TestClient/TestClient.h"

namespace
{
typedef std::chrono::steady_clock Clock;

// Argument: records to time.
void BM_SyncRecordLatency(benchmark::State& state)
{
	const int iRecords = (int)state.range(0);
	ServerProcess server;
	int iPort = ServerProcess::FreePort();
	TestClient sender, receiver;
	if (iPort <= 0 || !server.StartAndWait({"-port", std::to_string(iPort)}) ||
	    !sender.Connect("127.0.0.1", (unsigned short)iPort, "") || !sender.Join("latencyA", "LATA") ||
	    !receiver.Connect("127.0.0.1", (unsigned short)iPort, "") || !receiver.Join("latencyB", "LATB"))
	{
		state.SkipWithError("the server did not start or a client could not join");
		for (auto _ : state)
			break;
		return;
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	sender.ClearReceived();
	receiver.ClearReceived();

	std::mt19937 random(12345);
	std::uniform_int_distribution<int> gapUs(2000, 12000);
	std::vector<double> latencies;
	int iLost = 0;
	double dCpuBefore = CSyncLoad::ReadCpuSeconds(server.Pid());
	Clock::time_point runStart = Clock::now();
	for (auto _ : state)
	{
		for (int i = 0; i < iRecords; i++)
		{
			size_t uiBefore = receiver.Count("RPC_PlayerSync");
			Clock::time_point sent = Clock::now();
			sender.SendRPCBytes("RPC_PlayerSync",
			                    MakeOnFootRecord(CVector3(100.0f, (float)(i % 1000) * 0.1f, 20.0f), (uint64_t)i),
			                    UNRELIABLE_SEQUENCED, IMMEDIATE_PRIORITY);
			Clock::time_point deadline = sent + std::chrono::milliseconds(500);
			bool bArrived = false;
			while (Clock::now() < deadline)
			{
				receiver.Pump();
				if (receiver.Count("RPC_PlayerSync") > uiBefore)
				{
					latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
					bArrived = true;
					break;
				}
				std::this_thread::sleep_for(std::chrono::microseconds(50));
			}
			if (!bArrived)
				iLost++;
			sender.Pump();
			std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
		}
	}
	double dSeconds = std::chrono::duration<double>(Clock::now() - runStart).count();
	double dCpuAfter = CSyncLoad::ReadCpuSeconds(server.Pid());
	long lThreads = ProcessStatusKiB((int)server.Pid(), "Threads");
	sender.Disconnect();
	receiver.Disconnect();
	server.Stop();

	if (latencies.empty())
	{
		state.SkipWithError("no relay arrived");
		return;
	}
	std::sort(latencies.begin(), latencies.end());
	double dSum = 0.0;
	for (double d : latencies)
		dSum += d;
	auto percentile = [&latencies](double dShare)
	{ return latencies[std::min(latencies.size() - 1, (size_t)(dShare * (double)latencies.size()))]; };
	state.counters["mean_us"] = dSum / (double)latencies.size();
	state.counters["p50_us"] = percentile(0.5);
	state.counters["p90_us"] = percentile(0.9);
	state.counters["p99_us"] = percentile(0.99);
	state.counters["lost"] = iLost;
	state.counters["threads"] = (double)lThreads;
	if (dCpuBefore >= 0.0 && dCpuAfter >= 0.0 && dSeconds > 0.0)
		state.counters["server_cpu_pct"] = (dCpuAfter - dCpuBefore) / dSeconds * 100.0;
}
BENCHMARK(BM_SyncRecordLatency)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
