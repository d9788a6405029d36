/*
 * Gathers the server's performance figures and reports them as Prometheus text, JSON and log
 * lines. The constructor makes this instance the process-wide target of CountPerf, and the
 * destructor removes it only if it is still the target. The main loop brackets each pass with
 * BeginPass and EndPass. EndPass adds the pass time to the histogram and, about once a second,
 * calls TakeSample, which turns the totals kept from the previous sample into per-second
 * differences and appends the result to the history. The reporting methods read cumulative totals
 * and the script profiler's windows, ordering resources through OwnersByShare.
 */
#include "Perf/CPerfMonitor.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ctime>
#include <unistd.h>

#include "CLogFile.h"
#include "CSettings.h"
#include "Database/CDatabasePool.h"
#include "Entities/CPlayerManager.h"
#include "Perf/CPassHistogram.h"
#include "Perf/CPerfHistory.h"
#include "Perf/CScriptProfiler.h"
#include "Perf/CTrafficCounter.h"
#include "RakPeerInterface.h"
#include "Resources/CResourceManager.h"

namespace
{
// Window lengths in seconds. OwnersByShare and LogPerf index exactly three entries, so entry 0 is
// the 5 s column and the primary sort key.
const unsigned int WINDOWS[] = {5, 60, 300};
const char* const PERF_SEPARATOR = "==============================================================";

// CPU time of the whole process, all threads, in seconds.
double ProcessCpuSeconds()
{
	timespec cpu;
	// On failure the CPU time reads as 0 rather than failing the caller.
	if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) != 0)
		return 0;
	// For example, 12 s and 500000000 ns give 12.5.
	return (double)cpu.tv_sec + (double)cpu.tv_nsec / 1e9;
}

// Resident memory in bytes (the second field of /proc/self/statm, in pages).
uint64_t ResidentBytes()
{
	FILE* pFile = fopen("/proc/self/statm", "r");
	if (!pFile)
		return 0;
	unsigned long long ullSize = 0, ullResident = 0;
	// statm holds page counts, and only the second one (resident) is used.
	int iRead = fscanf(pFile, "%llu %llu", &ullSize, &ullResident);
	fclose(pFile);
	if (iRead != 2)
		return 0;
	// For example, 25000 resident pages of 4096 bytes give 102400000 bytes.
	return (uint64_t)ullResident * (uint64_t)sysconf(_SC_PAGESIZE);
}

// A label value in the text format: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& strValue)
{
	std::string strOut;
	for (char c : strValue)
	{
		// A name a"b comes out as a\"b, so it cannot end the quoted label early; every other
		// character passes through unchanged.
		if (c == '\\')
			strOut += "\\\\";
		else if (c == '"')
			strOut += "\\\"";
		else if (c == '\n')
			strOut += "\\n";
		else
			strOut += c;
	}
	return strOut;
}

std::string Number(double dValue)
{
	// Prometheus spells infinity +Inf, while printf would write inf.
	if (dValue == std::numeric_limits<double>::infinity())
		return "+Inf";
	// The shortest text that reads back as the same number ("0.1", not "0.10000000000000001").
	char szBuffer[64];
	// Tries 15, 16 and then 17 significant digits and stops at the first that reads back equal. If
	// none matches, the buffer keeps the 17-digit text.
	for (int iPrecision = 15; iPrecision <= 17; ++iPrecision)
	{
		snprintf(szBuffer, sizeof(szBuffer), "%.*g", iPrecision, dValue);
		if (strtod(szBuffer, nullptr) == dValue)
			break;
	}
	return szBuffer;
}

// Counters and byte counts print as plain decimals with no exponent.
std::string Number(uint64_t uiValue)
{
	return std::to_string(uiValue);
}

// "# HELP" and "# TYPE" of one metric family.
void Family(std::string& strOut, const char* szName, const char* szType, const char* szHelp)
{
	// The HELP and TYPE lines must come before the family's samples, which is why every family is
	// written first.
	strOut += std::string("# HELP ") + szName + " " + szHelp + "\n# TYPE " + szName + " " + szType + "\n";
}

// Picks the Number overload by the type of value. An unsigned int would match both overloads
// equally, so callers cast such values to uint64_t.
template <typename T> void Sample(std::string& strOut, const std::string& strName, T value)
{
	strOut += strName + " " + Number(value) + "\n";
}
} // namespace

namespace
{
// The monitor events are counted into: the core's, from its creation to its destruction.
// Process-wide, as the log is: counts come from every thread and from code that is handed
// nothing (script errors, the web and query threads, RakNet's plug-ins).
std::atomic<CPerfMonitor*> s_pCountingMonitor{nullptr};
} // namespace

void CountPerf(ePerfCounter counter, uint64_t uiAmount)
{
	// This acquire pairs with the constructor's release store, so a thread that sees the pointer
	// also sees the zeroed counters. With no monitor, the event is dropped.
	if (CPerfMonitor* pMonitor = s_pCountingMonitor.load(std::memory_order_acquire))
		pMonitor->Count(counter, uiAmount);
}

// The CPU reading is seeded here, so the first sample's CPU share covers only the time since
// construction. The first sample falls due one second after start.
CPerfMonitor::CPerfMonitor()
    : m_pScripts(std::make_unique<CScriptProfiler>()), m_pPasses(std::make_unique<CPassHistogram>()),
      m_pTraffic(std::make_unique<CTrafficCounter>()), m_pHistory(std::make_unique<CPerfHistory>()),
      m_pPlayers(nullptr), m_pResources(nullptr), m_started(std::chrono::steady_clock::now()), m_passStart(m_started),
      m_nextSample(m_started + std::chrono::seconds(1)), m_dLastCpuSeconds(ProcessCpuSeconds()), m_uiLastRelays(0),
      m_uiRelaysLastSecond(0), m_startedUnix(time(nullptr))
{
	// The counters are zeroed before the pointer is published at the end of the constructor.
	for (auto& counter : m_counters)
		counter.store(0, std::memory_order_relaxed);
	// A later monitor replaces an earlier one as the counting target.
	s_pCountingMonitor.store(this, std::memory_order_release);
}

CPerfMonitor::~CPerfMonitor()
{
	CPerfMonitor* pThis = this;
	// The pointer is cleared only while it still points here, so destroying an older monitor
	// leaves a newer one's registration in place. pThis is the lvalue that compare_exchange
	// requires.
	s_pCountingMonitor.compare_exchange_strong(pThis, nullptr);
}

void CPerfMonitor::AttachTo(RakNet::RakPeerInterface* pPeer)
{
	// A null peer is ignored. The plug-in object stays owned by m_pTraffic.
	if (pPeer)
		pPeer->AttachPlugin(m_pTraffic.get());
}

void CPerfMonitor::Bind(CPlayerManager* pPlayers, CResourceManager* pResources, CDatabasePool* pDatabase)
{
	// Any of these may be null. The player and resource figures then read 0, and the database
	// series are left out.
	m_pPlayers = pPlayers;
	m_pResources = pResources;
	m_pDatabase = pDatabase;
}

void CPerfMonitor::BeginPass()
{
	// EndPass measures from this stamp. Without a BeginPass it measures from construction or from
	// the last BeginPass.
	m_passStart = std::chrono::steady_clock::now();
}

void CPerfMonitor::EndPass()
{
	std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
	// Every pass lands in the histogram, whether or not a sample is due.
	m_pPasses->Add(std::chrono::duration<double>(now - m_passStart).count());
	if (now < m_nextSample)
		return;

	// A pass that ran past several due samples takes one; the history has a gap there
	// rather than copies of one second.
	m_nextSample += std::chrono::seconds(1);
	// For example, with a sample due at 10 s: a pass ending at 10.2 s moves the next due time to
	// 11 s and keeps the grid. A pass ending at 13.4 s gets 11 s, which is already past, so the
	// next due time becomes 14.4 s.
	if (m_nextSample <= now)
		m_nextSample = now + std::chrono::seconds(1);
	TakeSample();
}

void CPerfMonitor::TakeSample()
{
	std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
	double dElapsed = std::chrono::duration<double>(now - m_lastSample).count();
	// A default time_point means no sample has been taken yet, and the first interval is then
	// measured from construction.
	if (m_lastSample == std::chrono::steady_clock::time_point())
		dElapsed = std::chrono::duration<double>(now - m_started).count();
	m_lastSample = now;

	SPerfSample sample;
	// The wall-clock unix time is what the history lists as each sample's time.
	sample.iTime = (int64_t)time(nullptr);
	sample.uiPlayers = GetPlayerCount();
	// The pass percentiles come from the summary that CloseSecond returns.
	SPassSummary passes = m_pPasses->CloseSecond();
	sample.dPassP50 = passes.dP50;
	sample.dPassP99 = passes.dP99;
	sample.dPassMax = passes.dMax;

	double dCpuSeconds = ProcessCpuSeconds();
	// For example, 0.3 s of CPU over 1.2 s elapsed gives 0.25, a quarter of one core. With several
	// busy threads the value can exceed 1, and a zero interval gives 0.
	sample.dCpu = dElapsed > 0 ? (dCpuSeconds - m_dLastCpuSeconds) / dElapsed : 0;
	m_dLastCpuSeconds = dCpuSeconds;
	sample.uiMemory = ResidentBytes();

	// Each value is the difference from the totals stored by the last sample. m_lastTraffic starts
	// at zero, so the first sample holds everything counted since start-up.
	sample.uiBytesIn = m_pTraffic->GetBytesIn() - m_lastTraffic[0];
	sample.uiBytesOut = m_pTraffic->GetBytesOut() - m_lastTraffic[1];
	sample.uiPacketsIn = m_pTraffic->GetPacketsIn() - m_lastTraffic[2];
	sample.uiPacketsOut = m_pTraffic->GetPacketsOut() - m_lastTraffic[3];
	m_lastTraffic = {m_pTraffic->GetBytesIn(), m_pTraffic->GetBytesOut(), m_pTraffic->GetPacketsIn(),
	                 m_pTraffic->GetPacketsOut()};

	uint64_t uiRelays = GetCount(ePerfCounter::Relays);
	sample.uiRelays = uiRelays - m_uiLastRelays;
	m_uiLastRelays = uiRelays;
	// This is kept so the relays_per_second gauge can report the last full second between samples.
	m_uiRelaysLastSecond = sample.uiRelays;

	// The elapsed time is passed as nanoseconds (1.2 s is 1200000000). The profiler writes each
	// resource's share into the sample.
	m_pScripts->CloseSecond((uint64_t)(dElapsed * 1e9), &sample.resourceShares);
	m_pHistory->Add(std::move(sample));
}

unsigned int CPerfMonitor::GetPlayerCount() const
{
	// Until Bind supplies a manager, the count is 0.
	return m_pPlayers ? m_pPlayers->GetCount() : 0;
}

unsigned int CPerfMonitor::GetResourcesRunning() const
{
	return m_pResources ? (unsigned int)m_pResources->GetResources().size() : 0;
}

// Compares the three shares as arrays with >, which sorts by the 5 s share, then 60 s, then 300 s,
// largest first. For example, {0, 0.2, 0} comes before {0, 0.1, 0.3}. stable_sort keeps the
// profiler's order for full ties.
std::vector<size_t> CPerfMonitor::OwnersByShare() const
{
	// Ties (idle resources) by the longer windows, then in the order they first ran.
	std::vector<size_t> owners(m_pScripts->GetOwnerCount());
	std::vector<std::array<double, 3>> shares(owners.size());
	for (size_t i = 0; i < owners.size(); ++i)
	{
		owners[i] = i;
		for (size_t w = 0; w < 3; ++w)
			shares[i][w] = m_pScripts->Window(i, WINDOWS[w]).dShare;
	}
	std::stable_sort(owners.begin(), owners.end(), [&](size_t a, size_t b) { return shares[a] > shares[b]; });
	return owners;
}

void CPerfMonitor::WritePrometheus(std::string& strOut) const
{
	Family(strOut, "qrvt_players_online", "gauge", "Players in the game.");
	Sample(strOut, "qrvt_players_online", (uint64_t)GetPlayerCount());
	Family(strOut, "qrvt_players_max", "gauge", "Player limit (maxplayers).");
	// A missing or negative maxplayers is reported as 0.
	Sample(strOut, "qrvt_players_max", (uint64_t)std::max(CSettings::GetInteger("maxplayers", 0), 0));
	Family(strOut, "qrvt_resources_running", "gauge", "Resources running.");
	Sample(strOut, "qrvt_resources_running", (uint64_t)GetResourcesRunning());

	Family(strOut, "qrvt_main_loop_pass_seconds", "histogram", "Time of one main-loop pass.");
	const std::vector<double>& bounds = CPassHistogram::Bounds();
	// The counts are already cumulative, and entry i belongs to bound i.
	std::vector<uint64_t> cumulative = m_pPasses->CumulativeCounts();
	for (size_t i = 0; i < bounds.size(); ++i)
		Sample(strOut, "qrvt_main_loop_pass_seconds_bucket{le=\"" + Number(bounds[i]) + "\"}", cumulative[i]);
	Sample(strOut, "qrvt_main_loop_pass_seconds_sum", m_pPasses->GetSum());
	Sample(strOut, "qrvt_main_loop_pass_seconds_count", m_pPasses->GetCount());

	Family(strOut, "qrvt_process_cpu_seconds_total", "counter", "CPU time of the server process, all threads.");
	// CPU and memory are read fresh at each scrape rather than taken from the last sample.
	Sample(strOut, "qrvt_process_cpu_seconds_total", ProcessCpuSeconds());
	Family(strOut, "qrvt_process_resident_memory_bytes", "gauge", "Resident memory of the server process.");
	Sample(strOut, "qrvt_process_resident_memory_bytes", ResidentBytes());
	Family(strOut, "qrvt_process_start_time_seconds", "gauge", "Start of the server, unix time.");
	Sample(strOut, "qrvt_process_start_time_seconds", (uint64_t)m_startedUnix);

	Family(strOut, "qrvt_network_receive_bytes_total", "counter", "UDP bytes received on the game port.");
	Sample(strOut, "qrvt_network_receive_bytes_total", m_pTraffic->GetBytesIn());
	Family(strOut, "qrvt_network_transmit_bytes_total", "counter", "UDP bytes sent from the game port.");
	Sample(strOut, "qrvt_network_transmit_bytes_total", m_pTraffic->GetBytesOut());
	Family(strOut, "qrvt_network_receive_packets_total", "counter", "UDP datagrams received on the game port.");
	Sample(strOut, "qrvt_network_receive_packets_total", m_pTraffic->GetPacketsIn());
	Family(strOut, "qrvt_network_transmit_packets_total", "counter", "UDP datagrams sent from the game port.");
	Sample(strOut, "qrvt_network_transmit_packets_total", m_pTraffic->GetPacketsOut());

	Family(strOut, "qrvt_relays_total", "counter", "Sync records relayed to other clients.");
	Sample(strOut, "qrvt_relays_total", GetCount(ePerfCounter::Relays));
	Family(strOut, "qrvt_relays_per_second", "gauge", "Sync records relayed in the last full second.");
	// This is 0 until the first sample.
	Sample(strOut, "qrvt_relays_per_second", m_uiRelaysLastSecond);
	Family(strOut, "qrvt_script_errors_total", "counter", "Errors raised by server scripts.");
	Sample(strOut, "qrvt_script_errors_total", GetCount(ePerfCounter::ScriptErrors));
	Family(strOut, "qrvt_web_downloads_total", "counter",
	       "Requests for files of the web root (client scripts and files).");
	Sample(strOut, "qrvt_web_downloads_total", GetCount(ePerfCounter::WebDownloads));
	Family(strOut, "qrvt_query_replies_total", "counter", "Replies of the query responder.");
	Sample(strOut, "qrvt_query_replies_total", GetCount(ePerfCounter::QueryReplies));

	Family(strOut, "qrvt_impossible_sync_records_total", "counter",
	       "Sync records dropped for a position or health that cannot be true.");
	Sample(strOut, "qrvt_impossible_sync_records_total", GetCount(ePerfCounter::ImpossibleSyncRecords));

	Family(strOut, "qrvt_connections_refused_total", "counter",
	       "Connections or requests refused, by the limit that refused them.");
	// The label values are fixed names, and this list sets the order of the series.
	const std::pair<const char*, ePerfCounter> limits[] = {
	    {"maxplayersperaddress", ePerfCounter::RefusedPlayersPerAddress},
	    {"halfopenperaddress", ePerfCounter::RefusedHalfOpenPerAddress},
	    {"passwordattempts", ePerfCounter::RefusedPasswordAttempts},
	    {"webconnectionlimit", ePerfCounter::RefusedWebConnections},
	    {"queryratelimit", ePerfCounter::RefusedQueries},
	    {"chatfloodlimit", ePerfCounter::RefusedChatFlood},
	    {"commandfloodlimit", ePerfCounter::RefusedCommandFlood},
	    {"eventfloodlimit", ePerfCounter::RefusedEventFlood}};
	for (const auto& limit : limits)
		Sample(strOut, std::string("qrvt_connections_refused_total{limit=\"") + limit.first + "\"}",
		       GetCount(limit.second));

	Family(strOut, "qrvt_resource_script_seconds_total", "counter", "Time spent in the resource's scripts.");
	for (size_t i = 0; i < m_pScripts->GetOwnerCount(); ++i)
	{
		const SScriptTimes& times = m_pScripts->GetOwner(i);
		Sample(strOut, "qrvt_resource_script_seconds_total{resource=\"" + LabelValue(times.strName) + "\"}",
		       (double)times.uiNs / 1e9);
	}
	Family(strOut, "qrvt_resource_script_calls_total", "counter", "Calls into the resource's scripts.");
	for (size_t i = 0; i < m_pScripts->GetOwnerCount(); ++i)
	{
		const SScriptTimes& times = m_pScripts->GetOwner(i);
		Sample(strOut, "qrvt_resource_script_calls_total{resource=\"" + LabelValue(times.strName) + "\"}",
		       times.uiCalls);
	}
	Family(strOut, "qrvt_resource_cpu_share", "gauge",
	       "Share of one core the resource's scripts took over the window.");
	for (size_t i = 0; i < m_pScripts->GetOwnerCount(); ++i)
	{
		// The name is escaped once and reused for all three windows.
		std::string strResource = LabelValue(m_pScripts->GetOwner(i).strName);
		for (unsigned int uiWindow : WINDOWS)
			Sample(strOut,
			       "qrvt_resource_cpu_share{resource=\"" + strResource + "\",window=\"" + std::to_string(uiWindow) +
			           "s\"}",
			       m_pScripts->Window(i, uiWindow).dShare);
	}
	// The database workers' queries, errors, queue and latency.
	if (m_pDatabase)
		m_pDatabase->WritePrometheus(strOut);
}

nlohmann::json CPerfMonitor::PerfJson() const
{
	nlohmann::json resources = nlohmann::json::array();
	// The resources come in OwnersByShare order, each with its windows keyed "5", "60" and "300".
	for (size_t sOwner : OwnersByShare())
	{
		nlohmann::json windows = nlohmann::json::object();
		for (unsigned int uiWindow : WINDOWS)
		{
			SScriptWindow window = m_pScripts->Window(sOwner, uiWindow);
			windows[std::to_string(uiWindow)] = {
			    {"share", window.dShare}, {"calls", window.uiCalls}, {"slowest", window.dSlowest}};
		}
		resources.push_back({{"name", m_pScripts->GetOwner(sOwner).strName}, {"windows", windows}});
	}

	SPassSummary passes = m_pPasses->Summary(PERF_PASS_SECONDS_KEPT);
	nlohmann::json pass = {
	    {"p50", passes.dP50}, {"p99", passes.dP99}, {"max", passes.dMax}, {"passes", passes.uiPasses}};
	// The steady clock keeps uptime unaffected by changes to the wall clock.
	double dUptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
	return {{"resources", resources}, {"pass", pass}, {"uptime", dUptime}};
}

nlohmann::json CPerfMonitor::HistoryJson(unsigned int uiSeconds) const
{
	std::vector<std::string> names;
	// The names are passed in the profiler's owner-index order.
	for (size_t i = 0; i < m_pScripts->GetOwnerCount(); ++i)
		names.push_back(m_pScripts->GetOwner(i).strName);
	return m_pHistory->ToJson(uiSeconds, names);
}

void CPerfMonitor::LogPerf() const
{
	CLogFile::Printf("%s", PERF_SEPARATOR);
	// %% prints a literal percent sign.
	CLogFile::Printf("= Script CPU by resource, over 5 s / 60 s / 300 s (100%% is one core)");
	for (size_t sOwner : OwnersByShare())
	{
		SScriptWindow windows[3];
		for (size_t i = 0; i < 3; ++i)
			windows[i] = m_pScripts->Window(sOwner, WINDOWS[i]);
		// Shares are multiplied by 100 to give percent, and slowest call times by 1000 to give
		// milliseconds.
		CLogFile::Printf("= %s: CPU %.2f%% / %.2f%% / %.2f%%, calls %" PRIu64 " / %" PRIu64 " / %" PRIu64
		                 ", slowest %.1f / %.1f / %.1f ms",
		                 m_pScripts->GetOwner(sOwner).strName.c_str(), windows[0].dShare * 100, windows[1].dShare * 100,
		                 windows[2].dShare * 100, windows[0].uiCalls, windows[1].uiCalls, windows[2].uiCalls,
		                 windows[0].dSlowest * 1000, windows[1].dSlowest * 1000, windows[2].dSlowest * 1000);
	}
	SPassSummary passes = m_pPasses->Summary(PERF_PASS_SECONDS_KEPT);
	CLogFile::Printf("= Main-loop pass over 60 s: p50 %.3f ms, p99 %.3f ms, max %.3f ms (%" PRIu64 " passes)",
	                 passes.dP50 * 1000, passes.dP99 * 1000, passes.dMax * 1000, passes.uiPasses);
	CLogFile::Printf("%s", PERF_SEPARATOR);
}
