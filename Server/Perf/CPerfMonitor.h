// CPerfMonitor: the server's own telemetry. Owned by the core (created first, destroyed
// last) and handed to what feeds it. It keeps
// - the time spent in each resource's scripts (CScriptProfiler: every call into a script
//   machine, measured where the machine is entered), with windows of 5, 60 and 300 s;
// - the time of each main-loop pass and its distribution (CPassHistogram);
// - counters of what the server did (ePerfCounter), bumped from any thread;
// - UDP datagrams and bytes in and out of the game port (CTrafficCounter, a RakNet plug-in);
// - a history of one sample a second for the last hour (CPerfHistory).
// It reads everything else (players, resources, CPU time, resident memory) where it
// already exists, once a second.
//
// Every member is for the main thread, except Count (any thread).
//
// JSON shapes (times in seconds, shares as fractions of one core, 0.25 = 25 %):
//
// PerfJson():
//   {"resources": [{"name": "race",
//                   "windows": {"5": {"share": 0.012, "calls": 410, "slowest": 0.0031},
//                               "60": {...}, "300": {...}}}, ...],   by 5 s share, then 60 s, 300 s
//    "pass": {"p50": 0.00004, "p99": 0.0009, "max": 0.0021, "passes": 123456},  last 60 s
//    "uptime": 3600.5}
//
// HistoryJson(uiSeconds): the last uiSeconds samples (at most 3600), oldest first; every
// array has one element per sample, in the order of "time":
//   {"interval": 1,
//    "time": [1765650000, ...],                  unix seconds of each sample
//    "players": [...],
//    "passP50": [...], "passP99": [...], "passMax": [...],     seconds, over that second
//    "cpu": [...],                               process CPU over that second, fraction of one core
//    "memory": [...],                            resident bytes
//    "bytesIn": [...], "bytesOut": [...],        game-port UDP bytes in that second
//    "packetsIn": [...], "packetsOut": [...],    game-port UDP datagrams in that second
//    "relays": [...],                            sync records relayed in that second
//    "resources": {"race": [...], ...}}          script CPU share of each resource (0 where
//                                                it did not run)
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Perf/PerfCounters.h"

class CPassHistogram;
class CPerfHistory;
class CPlayerManager;
class CResourceManager;
class CScriptProfiler;
class CDatabasePool;
class CTrafficCounter;

namespace RakNet
{
class RakPeerInterface;
}

class CPerfMonitor
{
public:
	CPerfMonitor();
	~CPerfMonitor();

	// Wiring by the core. AttachTo installs the traffic counter on the peer; call it before
	// the peer starts (RakNet's plug-in list is not thread-safe). The peer must be destroyed
	// before this monitor. Bind hands the managers whose state is sampled and the database
	// workers whose figures the metrics include (any may be null).
	void AttachTo(RakNet::RakPeerInterface* pPeer);
	void Bind(CPlayerManager* pPlayers, CResourceManager* pResources, CDatabasePool* pDatabase);

	// Any thread: one more (or uiAmount more) of that event.
	void Count(ePerfCounter counter, uint64_t uiAmount = 1)
	{
		m_counters[(size_t)counter].fetch_add(uiAmount, std::memory_order_relaxed);
	}
	uint64_t GetCount(ePerfCounter counter) const
	{
		return m_counters[(size_t)counter].load(std::memory_order_relaxed);
	}

	// A main-loop pass (a pulse and the console line after it): BeginPass at its start,
	// EndPass at its end. EndPass also takes the once-a-second sample when one is due, so
	// the history has no samples while no pass ends (a hung main loop).
	void BeginPass();
	void EndPass();

	// The script time of every resource; handed to the scripting manager.
	CScriptProfiler* GetScriptProfiler() { return m_pScripts.get(); }

	// Prometheus text exposition format (version 0.0.4), appended to strOut. Series:
	//   qrvt_players_online, qrvt_players_max, qrvt_resources_running (gauges)
	//   qrvt_main_loop_pass_seconds (histogram: _bucket{le=...}, _sum, _count)
	//   qrvt_process_cpu_seconds_total, qrvt_process_resident_memory_bytes,
	//   qrvt_process_start_time_seconds
	//   qrvt_network_receive_bytes_total, qrvt_network_transmit_bytes_total,
	//   qrvt_network_receive_packets_total, qrvt_network_transmit_packets_total
	//   qrvt_relays_total, qrvt_relays_per_second (over the last full second)
	//   qrvt_script_errors_total, qrvt_web_downloads_total, qrvt_query_replies_total
	//   qrvt_connections_refused_total{limit="maxplayersperaddress"|"halfopenperaddress"|
	//                                  "passwordattempts"|"webconnectionlimit"|"queryratelimit"}
	//   qrvt_resource_script_seconds_total{resource=...}, qrvt_resource_script_calls_total{resource=...}
	//   qrvt_resource_cpu_share{resource=...,window="5s"|"60s"|"300s"}
	//   the database workers' series (CDatabasePool::WritePrometheus)
	void WritePrometheus(std::string& strOut) const;
	// The shapes are documented at the top of this file.
	nlohmann::json PerfJson() const;
	nlohmann::json HistoryJson(unsigned int uiSeconds) const;

	// The console command "perf": the resources by their 5 s share, as lines for the log.
	void LogPerf() const;

private:
	std::atomic<uint64_t> m_counters[(size_t)ePerfCounter::Count];
	std::unique_ptr<CScriptProfiler> m_pScripts;
	std::unique_ptr<CPassHistogram> m_pPasses;
	std::unique_ptr<CTrafficCounter> m_pTraffic;
	std::unique_ptr<CPerfHistory> m_pHistory;
	CPlayerManager* m_pPlayers;
	CResourceManager* m_pResources;
	CDatabasePool* m_pDatabase = nullptr;
	std::chrono::steady_clock::time_point m_started;
	std::chrono::steady_clock::time_point m_passStart;
	std::chrono::steady_clock::time_point m_nextSample;
	std::chrono::steady_clock::time_point m_lastSample;
	// What the last sample read, for the per-second differences.
	double m_dLastCpuSeconds;
	uint64_t m_uiLastRelays;
	uint64_t m_uiRelaysLastSecond;
	std::array<uint64_t, 4> m_lastTraffic{}; // bytes in, bytes out, packets in, packets out
	time_t m_startedUnix;

	void TakeSample();
	unsigned int GetPlayerCount() const;
	unsigned int GetResourcesRunning() const;
	// Owner indexes of the script profiler, the largest 5 s share first.
	std::vector<size_t> OwnersByShare() const;
};
