// The real server under sync load: it is started in a temporary directory on free
// loopback ports, N test clients join, and each streams on-foot records
// ("RPC_PlayerSync") at a fixed rate for a few seconds. Reported: the relayed records
// the clients received per second, the share of the ideal N * (N - 1) relays that
// arrived (relays are unreliable by design, so a busy server may drop some), and the
// server's resident memory at start, after the joins and after the load, and the
// server's CPU use during the load (percent of one core).
//
// The case with one sender shows delivery when the receivers get no ping answers
// ("RPC_PlayerPing" goes back to every client that sends a record).
//
// One iteration per case; the reported time is the length of the sending phase.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "CSyncLoad.h"
#include "Support/ServerProcess.h"

namespace
{
	const int RELAY_SEND_MS = 3000;

	// Arguments: client count, records per second per sending client, senders
	// (0: every client sends).
	void BM_SyncRelay(benchmark::State& state)
	{
		const size_t uiClients = (size_t)state.range(0);
		const int iRate = (int)state.range(1);
		const size_t uiSenders = (size_t)state.range(2);

		// Every client joins from 127.0.0.1, so the per-address limit is raised to the count.
		ServerProcess server;
		int iPort = ServerProcess::FreePort();
		if(iPort <= 0 || !server.StartAndWait({ "-port", std::to_string(iPort), "-maxplayersperaddress", std::to_string(uiClients) }))
		{
			state.SkipWithError("the server did not start");
			for(auto _ : state)
				break;
			return;
		}
		long lRssStart = CSyncLoad::ReadRssKiB(server.Pid());

		CSyncLoad load;
		if(!load.Connect("127.0.0.1", (unsigned short)iPort, uiClients, "", "bench"))
		{
			state.SkipWithError(load.GetError().c_str());
			for(auto _ : state)
				break;
			return;
		}
		// Let the server finish what the joins started before measuring it.
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		long lRssJoined = CSyncLoad::ReadRssKiB(server.Pid());

		SSyncLoadResult result;
		double dCpuBefore = CSyncLoad::ReadCpuSeconds(server.Pid());
		for(auto _ : state)
		{
			result = load.Run(RELAY_SEND_MS, iRate, uiSenders);
			state.SetIterationTime(result.dSendSeconds);
		}
		double dCpuAfter = CSyncLoad::ReadCpuSeconds(server.Pid());
		long lRssLoaded = CSyncLoad::ReadRssKiB(server.Pid());
		load.Disconnect();
		server.Stop();

		state.counters["sent_per_s"] = result.SentPerSecond();
		state.counters["relays_per_s"] = result.ReceivedPerSecond();
		state.counters["delivered_pct"] = result.DeliveredShare() * 100.0;
		state.counters["rss_start_KiB"] = (double)lRssStart;
		state.counters["rss_joined_KiB"] = (double)lRssJoined;
		state.counters["rss_loaded_KiB"] = (double)lRssLoaded;
		if(dCpuBefore >= 0.0 && dCpuAfter >= 0.0 && result.dTotalSeconds > 0.0)
			state.counters["server_cpu_pct"] = (dCpuAfter - dCpuBefore) / result.dTotalSeconds * 100.0;
		if(uiClients > 0 && lRssStart > 0 && lRssJoined > 0)
			state.counters["rss_per_join_KiB"] = (double)(lRssJoined - lRssStart) / (double)uiClients;
	}
	BENCHMARK(BM_SyncRelay)
		->ArgNames({ "clients", "rate", "senders" })
		->Args({ 8, 30, 0 })
		->Args({ 8, 30, 1 })
		->Args({ 8, 200, 0 })
		->Args({ 32, 30, 0 })
		->Iterations(1)
		->UseManualTime()
		->Unit(benchmark::kMillisecond);
}
