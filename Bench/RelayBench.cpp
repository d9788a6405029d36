// The real server under sync load: it is started in a temporary directory on free
// loopback ports, N test clients join, and each streams on-foot records
// ("RPC_PlayerSync") at a fixed rate for a few seconds. Reported: the relayed records
// the clients received per second, the share of the ideal N * (N - 1) relays that
// arrived (relays are unreliable by design, so a busy server may drop some), and the
// server's resident memory at start, after the joins and after the load, and the
// server's CPU use during the load (percent of one core).
//
// Every relay case also runs against bench_bare_relay, a bare RakNet relay of the same
// records (Bench/BareRelay.cpp), so each run shows the server next to that floor on the
// same machine under the same load.
//
// The case with one sender shows delivery when the receivers get no ping answers
// ("RPC_PlayerPing" goes back to every client that sends a record).
//
// BM_StreamedRelay places the clients in clusters of 25 and runs the server with and
// without streaming by distance; BM_StreamerRecord is the grid's own cost per record.
//
// QRVT_BENCH_SERVER=<path> runs another server binary (an older build, for before/after
// figures from one run).
//
// One iteration per case; the reported time is the length of the sending phase.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "CSyncLoad.h"
#include "Entities/CStreamer.h"
#include "Support/ServerProcess.h"

namespace
{
const int RELAY_SEND_MS = 3000;
const int WARM_UP_MS = 500;
const size_t CLUSTER_SIZE = 25;
const int STREAM_DISTANCE = 100;
const int FAR_SYNC_INTERVAL_MS = 1000;

enum eTarget
{
	TARGET_SERVER = 0,
	TARGET_BARE_RELAY = 1
};

const char* ServerBinary()
{
	const char* szBinary = getenv("QRVT_BENCH_SERVER");
	return (szBinary && *szBinary) ? szBinary : nullptr;
}

// Starts the server (with the extra settings) or the bare relay on a free port.
bool StartTarget(ServerProcess& process, eTarget target, size_t uiClients, const std::vector<std::string>& extraArgs,
                 int* piPort)
{
	*piPort = ServerProcess::FreePort();
	if (*piPort <= 0)
		return false;
	if (target == TARGET_BARE_RELAY)
		return process.Start({std::to_string(*piPort), std::to_string(uiClients + 8)}) &&
		       process.WaitForOutput("bare relay ready");
	// Every client joins from 127.0.0.1, so the per-address limits are raised to the count.
	std::vector<std::string> args = {"-port",
	                                 std::to_string(*piPort),
	                                 "-maxplayersperaddress",
	                                 std::to_string(uiClients),
	                                 "-halfopenperaddress",
	                                 std::to_string(uiClients)};
	args.insert(args.end(), extraArgs.begin(), extraArgs.end());
	return process.StartAndWait(args);
}

void Fail(benchmark::State& state, const std::string& strError)
{
	state.SkipWithError(strError.c_str());
	for (auto _ : state)
		break;
}

// Joins the clients, runs the load once and fills the counters every case shares.
bool RunLoad(benchmark::State& state, ServerProcess& process, int iPort, size_t uiClients, int iRate, size_t uiSenders,
             const SSyncLoadPlacement& placement, SSyncLoadResult* pResult)
{
	long lRssStart = CSyncLoad::ReadRssKiB(process.Pid());
	CSyncLoad load;
	load.SetPlacement(placement);
	// The target admits every client's handshake at once (its per-address limits are raised).
	load.SetJoinConcurrency(uiClients);
	if (!load.Connect("127.0.0.1", (unsigned short)iPort, uiClients, "", "bench"))
	{
		Fail(state, load.GetError());
		return false;
	}
	// Let the target finish what the joins started before measuring it.
	load.Pump(200);
	long lRssJoined = CSyncLoad::ReadRssKiB(process.Pid());
	// A short unmeasured run first: with streaming, the first records bring every pair
	// into range, and each of those sends one extra record that would count as near.
	load.Run(WARM_UP_MS, iRate, uiSenders);

	double dCpuBefore = CSyncLoad::ReadCpuSeconds(process.Pid());
	for (auto _ : state)
	{
		*pResult = load.Run(RELAY_SEND_MS, iRate, uiSenders);
		state.SetIterationTime(pResult->dSendSeconds);
	}
	double dCpuAfter = CSyncLoad::ReadCpuSeconds(process.Pid());
	long lRssLoaded = CSyncLoad::ReadRssKiB(process.Pid());
	load.Disconnect();

	const SSyncLoadResult& result = *pResult;
	state.counters["sent_per_s"] = result.SentPerSecond();
	state.counters["slowest_sender_per_s"] = result.dSlowestSenderRate;
	state.counters["relays_per_s"] = result.ReceivedPerSecond();
	state.counters["delivered_pct"] = result.DeliveredShare() * 100.0;
	state.counters["load_cpu_per_client_pct"] = result.ToolCpuPercentPerClient();
	state.counters["join_s"] = load.GetJoinSeconds();
	state.counters["rss_start_KiB"] = (double)lRssStart;
	state.counters["rss_joined_KiB"] = (double)lRssJoined;
	state.counters["rss_loaded_KiB"] = (double)lRssLoaded;
	if (dCpuBefore >= 0.0 && dCpuAfter >= 0.0 && result.dTotalSeconds > 0.0)
	{
		double dCpuPct = (dCpuAfter - dCpuBefore) / result.dTotalSeconds * 100.0;
		state.counters["server_cpu_pct"] = dCpuPct;
		state.counters["cpu_per_player_pct"] = uiClients ? dCpuPct / (double)uiClients : 0.0;
	}
	if (uiClients > 0 && lRssStart > 0 && lRssJoined > 0)
		state.counters["rss_per_join_KiB"] = (double)(lRssJoined - lRssStart) / (double)uiClients;
	return true;
}

// Arguments: client count, records per second per sending client, senders
// (0: every client sends), target (0: the server, 1: the bare relay).
void BM_SyncRelay(benchmark::State& state)
{
	const size_t uiClients = (size_t)state.range(0);
	const int iRate = (int)state.range(1);
	const size_t uiSenders = (size_t)state.range(2);
	const eTarget target = (eTarget)state.range(3);

	ServerProcess process(target == TARGET_BARE_RELAY ? QRVT_BARE_RELAY_BIN : ServerBinary());
	int iPort = 0;
	if (!StartTarget(process, target, uiClients, {}, &iPort))
		return Fail(state, "the relay did not start");
	SSyncLoadResult result;
	RunLoad(state, process, iPort, uiClients, iRate, uiSenders, SSyncLoadPlacement(), &result);
	process.Stop();
}
BENCHMARK(BM_SyncRelay)
    ->ArgNames({"clients", "rate", "senders", "bare"})
    ->Args({8, 30, 0, 0})
    ->Args({8, 30, 1, 0})
    ->Args({8, 200, 0, 0})
    ->Args({32, 30, 0, 0})
    ->Args({10, 30, 0, 0})
    ->Args({10, 30, 0, 1})
    ->Args({50, 30, 0, 0})
    ->Args({50, 30, 0, 1})
    ->Args({100, 30, 0, 0})
    ->Args({100, 30, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: client count (in clusters of 25, 1000 units apart, each client walking
// within 20 units of its cluster's centre), streaming (0: off; 1: "streamdistance" 100,
// "farsyncinterval" 1000). Every client sends 30 records a second. near_delivered_pct
// is the share of "every record to every other client of its cluster" that arrived;
// far_per_s the relays between clusters.
void BM_StreamedRelay(benchmark::State& state)
{
	const size_t uiClients = (size_t)state.range(0);
	const bool bStreaming = state.range(1) != 0;

	std::vector<std::string> args;
	if (bStreaming)
		args = {"-streamdistance", std::to_string(STREAM_DISTANCE), "-farsyncinterval",
		        std::to_string(FAR_SYNC_INTERVAL_MS)};
	ServerProcess process(ServerBinary());
	int iPort = 0;
	if (!StartTarget(process, TARGET_SERVER, uiClients, args, &iPort))
		return Fail(state, "the server did not start");

	SSyncLoadPlacement placement;
	placement.uiClusters = (uiClients + CLUSTER_SIZE - 1) / CLUSTER_SIZE;
	placement.fSpread = 20.0f;
	placement.fGap = 1000.0f;
	SSyncLoadResult result;
	if (RunLoad(state, process, iPort, uiClients, 30, 0, placement, &result))
	{
		state.counters["near_delivered_pct"] = result.NearDeliveredShare() * 100.0;
		state.counters["far_per_s"] = result.dSendSeconds > 0.0 ? result.ulReceivedFar / result.dSendSeconds : 0.0;
	}
	process.Stop();
}
BENCHMARK(BM_StreamedRelay)
    ->ArgNames({"clients", "streaming"})
    ->Args({50, 1})
    ->Args({100, 1})
    ->Args({200, 1})
    ->Args({300, 1})
    ->Args({50, 0})
    ->Args({100, 0})
    ->Args({150, 0})
    ->Args({200, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The grid's work for one record in the server's process: move the sender, find the
// players near it, update its pairs. Argument: players, in clusters of 25 as above.
void BM_StreamerRecord(benchmark::State& state)
{
	const size_t uiPlayers = (size_t)state.range(0);
	CStreamer streamer;
	streamer.Configure((float)STREAM_DISTANCE, FAR_SYNC_INTERVAL_MS);
	SSyncLoadPlacement placement;
	placement.uiClusters = (uiPlayers + CLUSTER_SIZE - 1) / CLUSTER_SIZE;
	for (size_t i = 0; i < uiPlayers; i++)
		streamer.SetPosition((EntityId)i, placement.PositionOf(i, 0));

	std::vector<EntityId> near, entered;
	uint64_t ulSequence = 0;
	size_t uiPlayer = 0;
	for (auto _ : state)
	{
		CVector3 vecPosition = placement.PositionOf(uiPlayer, ulSequence);
		near.clear();
		entered.clear();
		streamer.SetPosition((EntityId)uiPlayer, vecPosition);
		streamer.FindNear(vecPosition, (EntityId)uiPlayer, &near);
		streamer.UpdatePairs((EntityId)uiPlayer, near, &entered);
		benchmark::DoNotOptimize(near.data());
		if (++uiPlayer == uiPlayers)
		{
			uiPlayer = 0;
			ulSequence++;
		}
	}
	state.counters["near"] = (double)near.size();
	streamer.Configure(0.0f, CStreamer::DEFAULT_FAR_INTERVAL_MS);
}
BENCHMARK(BM_StreamerRecord)->Arg(50)->Arg(300)->Arg(1000);
} // namespace
