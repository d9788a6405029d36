// The monitor of a core run in the test process, with a real RakNet client joined: its
// Prometheus text parses and carries every series the admin service publishes, its JSON
// has the documented shapes, and its history fills with a point a second.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CCore.h"
#include "Perf/CPerfMonitor.h"
#include "Perf/CScriptProfiler.h"
#include "Resources/CResourceManager.h"
#include "Support/InProcessCore.h"
#include "TestClient/TestClient.h"

namespace
{
// Every join raises a script error.
const char* const METERED_SCRIPT = R"nut(
addEventHandler("onPlayerConnect", function(playerId, nick, address, serial)
{
	local nothing = null;
	nothing.call();
});
)nut";

// One sample line of the text format.
struct SSample
{
	// The metric name with any histogram suffix kept, so "qrvt_main_loop_pass_seconds_bucket"
	// stays distinct from its "_count" and "_sum" series.
	std::string strName;
	// Label values are stored as written between the quotes, with escapes left in place, so a
	// value holding a quote reads back as backslash and quote.
	std::map<std::string, std::string> labels;
	double dValue;
};

// A small parser of the Prometheus text exposition format (0.0.4): "# HELP" and "# TYPE"
// lines, and samples "name{label="value",...} value". False, with the line at fault,
// on anything else.
struct SExposition
{
	// Family name to its declared type, filled from TYPE lines; a sample is accepted only once its
	// family is here.
	std::map<std::string, std::string> types;
	std::vector<SSample> samples;

	// Reads the text line by line, succeeding only if every line is a HELP, a TYPE or a sample;
	// types and samples keep whatever was read before a failure.
	bool Parse(const std::string& strText, std::string& strError)
	{
		static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*)");
		static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
		static const std::regex sample(R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+))");
		// One label at a time: a quoted value may hold escaped characters but no bare quote, and
		// must be followed by a comma or the end of the label list.
		static const std::regex label(R"(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)\"(,|$))");
		size_t sStart = 0;
		// The check that the text ends in a line break also means the find below always returns a
		// position, so sEnd is never npos inside the loop.
		if (strText.empty() || strText.back() != '\n')
		{
			strError = "the text does not end with a line break";
			return false;
		}
		while (sStart < strText.size())
		{
			size_t sEnd = strText.find('\n', sStart);
			std::string strLine = strText.substr(sStart, sEnd - sStart);
			sStart = sEnd + 1;
			std::smatch match;
			// HELP lines carry nothing the tests check, so they are only recognised and skipped.
			if (std::regex_match(strLine, match, help))
				continue;
			if (std::regex_match(strLine, match, type))
			{
				// Each family may be typed once; a repeated TYPE for the same name fails the whole
				// parse.
				if (types.count(match[1]))
				{
					strError = "a second TYPE: " + strLine;
					return false;
				}
				types[match[1]] = match[2];
				continue;
			}
			if (!std::regex_match(strLine, match, sample))
			{
				strError = "not a sample: " + strLine;
				return false;
			}
			SSample parsed;
			parsed.strName = match[1];
			std::string strLabels = match[3];
			// With no braces match[3] is empty and the loop adds no labels.
			for (std::sregex_iterator it(strLabels.begin(), strLabels.end(), label), end; it != end; ++it)
				parsed.labels[(*it)[1]] = (*it)[2];
			std::string strValue = match[4];
			char* szEnd = nullptr;
			// strtod does not read "+Inf" here, so it is mapped by hand; any other value must be
			// consumed to its end, so "12x" fails with szEnd pointing at the x.
			parsed.dValue = strValue == "+Inf" ? INFINITY : strtod(strValue.c_str(), &szEnd);
			if (strValue != "+Inf" && (!szEnd || *szEnd != '\0'))
			{
				strError = "not a number: " + strLine;
				return false;
			}
			// Family folds histogram series back to their base name, so
			// "qrvt_main_loop_pass_seconds_count" passes once "qrvt_main_loop_pass_seconds" is
			// typed as a histogram.
			if (!types.count(Family(parsed.strName)))
			{
				strError = "a sample before its TYPE: " + strLine;
				return false;
			}
			samples.push_back(parsed);
		}
		return true;
	}

	// The family of a histogram's series is the name without its suffix.
	std::string Family(const std::string& strName) const
	{
		for (const char* szSuffix : {"_bucket", "_sum", "_count"})
		{
			std::string strSuffix = szSuffix;
			// The base must be non-empty, so a bare "_count" stays as it is; a suffix is also kept
			// when the base is not typed as a histogram, which makes an ordinary counter ending in
			// "_count" its own family.
			if (strName.size() > strSuffix.size() &&
			    strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0)
			{
				std::string strBase = strName.substr(0, strName.size() - strSuffix.size());
				if (types.count(strBase) && types.at(strBase) == "histogram")
					return strBase;
			}
		}
		return strName;
	}

	// Labels must match exactly, so the default empty map finds only an unlabelled sample, and a
	// labelled series needs every label given; the first match in output order is returned.
	const SSample* Find(const std::string& strName, const std::map<std::string, std::string>& labels = {}) const
	{
		for (const SSample& sample : samples)
		{
			if (sample.strName == strName && sample.labels == labels)
				return &sample;
		}
		return nullptr;
	}
};

// Sends a query datagram to the query responder on usPort.
void SendQuery(unsigned short usPort)
{
	// Fire and forget: the send result is not checked, and the reply, if any, is never read.
	int iSocket = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(usPort);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	sendto(iSocket, "QRVT", 4, 0, (const sockaddr*)&address, sizeof(address));
	close(iSocket);
}

// Asks the web server on usPort for strPath and reads the answer to its end; false when
// no connection could be made.
bool WebRequest(unsigned short usPort, const std::string& strPath)
{
	int iSocket = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(usPort);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(iSocket, (const sockaddr*)&address, sizeof(address)) != 0)
	{
		close(iSocket);
		return false;
	}
	std::string strRequest = "GET " + strPath + " HTTP/1.0\r\n\r\n";
	send(iSocket, strRequest.data(), strRequest.size(), MSG_NOSIGNAL);
	char szBuffer[1024];
	// Waits at most 100 polls of 100 ms, stopping once recv reports the peer closed or an error;
	// true is returned whether or not any answer came.
	for (int i = 0; i < 100; ++i)
	{
		pollfd fd = {iSocket, POLLIN, 0};
		if (poll(&fd, 1, 100) > 0 && recv(iSocket, szBuffer, sizeof(szBuffer), 0) <= 0)
			break;
	}
	close(iSocket);
	return true;
}

class PerfMetricsTest : public ::testing::Test
{
protected:
	InProcessCore m_core{"qrvt-perf"};

	// One pass of the main loop as the server's own loop runs it.
	void Pass()
	{
		// BeginPass and EndPass bracket Pulse so the monitor times the pass the same way the
		// server's loop does, feeding the pass histogram and percentiles.
		m_core.Core()->GetPerfMonitor()->BeginPass();
		m_core.Core()->Pulse();
		m_core.Core()->GetPerfMonitor()->EndPass();
	}

	std::unique_ptr<TestClient> Join(const std::string& strNick)
	{
		std::unique_ptr<TestClient> pClient(new TestClient());
		// The core advances only when Pass is called from this thread, so the hook lets it keep
		// serving while the client waits to connect and join.
		pClient->SetIdleHook([this]() { Pass(); });
		if (!pClient->Connect("127.0.0.1", m_core.Port()) || !pClient->Join(strNick))
			return nullptr;
		return pClient;
	}

	// Passes until fnDone answers true; false after 30 s.
	template <typename T> bool PassUntil(T fnDone)
	{
		// The deadline is checked before each pass, so fnDone is tried at least once even if it is
		// already true.
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while (!fnDone())
		{
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			Pass();
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return true;
	}

	// Passes (pumping the client) until the history holds uiPoints samples; false after 60 s.
	bool RunUntilHistory(size_t sPoints, TestClient* pClient)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		// A window of 3600 s covers the whole run, so the size of "time" is every history point
		// recorded so far.
		while (m_core.Core()->GetPerfMonitor()->HistoryJson(3600)["time"].size() < sPoints)
		{
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			Pass();
			// The client is pumped alongside the core so its traffic keeps flowing while history
			// fills.
			pClient->Pump();
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return true;
	}
};
} // namespace

TEST_F(PerfMetricsTest, HistoryPrometheusAndPerfJsonDescribeTheRunningServer)
{
	// The limit of 12 given here is what qrvt_players_max must report below.
	ASSERT_TRUE(m_core.Start({"-maxplayers", "12"}));
	ASSERT_TRUE(m_core.WriteScriptResource("metered", METERED_SCRIPT));
	ASSERT_TRUE(m_core.Core()->GetResourceManager()->StartResource("metered"));
	std::unique_ptr<TestClient> pClient = Join("Metered");
	ASSERT_TRUE(pClient);
	// Three points at one a second means the core has run at least about three seconds with the
	// client joined.
	ASSERT_TRUE(RunUntilHistory(3, pClient.get()));
	CPerfMonitor* pMonitor = m_core.Core()->GetPerfMonitor();

	// History: one point a second, every series as long as the time line.
	nlohmann::json history = pMonitor->HistoryJson(3600);
	const nlohmann::json& time = history["time"];
	ASSERT_GE(time.size(), 3u);
	EXPECT_EQ(1, history["interval"]);
	// Time stamps must strictly increase, so no second is recorded twice.
	for (size_t i = 1; i < time.size(); ++i)
		EXPECT_LT(time[i - 1].get<int64_t>(), time[i].get<int64_t>());
	for (const char* szSeries : {"players", "passP50", "passP99", "passMax", "cpu", "memory", "bytesIn", "bytesOut",
	                             "packetsIn", "packetsOut", "relays"})
		EXPECT_EQ(time.size(), history[szSeries].size()) << szSeries;
	ASSERT_TRUE(history["resources"].contains("metered")) << history.dump();
	EXPECT_EQ(time.size(), history["resources"]["metered"].size());
	EXPECT_EQ(1, history["players"].back());
	EXPECT_GT(history["memory"].back().get<uint64_t>(), 0u);
	// Packets are summed over all points because any single second may have seen none.
	uint64_t uiPacketsIn = 0;
	for (const nlohmann::json& packets : history["packetsIn"])
		uiPacketsIn += packets.get<uint64_t>();
	EXPECT_GT(uiPacketsIn, 0u);
	// A 2 s window keeps only the last two one-second points even though at least three exist.
	EXPECT_EQ(2u, pMonitor->HistoryJson(2)["time"].size());

	// Prometheus text.
	std::string strText;
	pMonitor->WritePrometheus(strText);
	SExposition exposition;
	std::string strError;
	ASSERT_TRUE(exposition.Parse(strText, strError)) << strError << "\n" << strText;
	const std::map<std::string, std::string> expectedTypes = {{"qrvt_players_online", "gauge"},
	                                                          {"qrvt_players_max", "gauge"},
	                                                          {"qrvt_resources_running", "gauge"},
	                                                          {"qrvt_main_loop_pass_seconds", "histogram"},
	                                                          {"qrvt_process_cpu_seconds_total", "counter"},
	                                                          {"qrvt_process_resident_memory_bytes", "gauge"},
	                                                          {"qrvt_network_receive_bytes_total", "counter"},
	                                                          {"qrvt_network_transmit_bytes_total", "counter"},
	                                                          {"qrvt_network_receive_packets_total", "counter"},
	                                                          {"qrvt_network_transmit_packets_total", "counter"},
	                                                          {"qrvt_relays_total", "counter"},
	                                                          {"qrvt_relays_per_second", "gauge"},
	                                                          {"qrvt_script_errors_total", "counter"},
	                                                          {"qrvt_web_downloads_total", "counter"},
	                                                          {"qrvt_query_replies_total", "counter"},
	                                                          {"qrvt_connections_refused_total", "counter"},
	                                                          {"qrvt_impossible_sync_records_total", "counter"},
	                                                          {"qrvt_resource_script_seconds_total", "counter"},
	                                                          {"qrvt_resource_script_calls_total", "counter"},
	                                                          {"qrvt_resource_cpu_share", "gauge"}};
	for (const auto& expected : expectedTypes)
	{
		ASSERT_TRUE(exposition.types.count(expected.first)) << expected.first << "\n" << strText;
		EXPECT_EQ(expected.second, exposition.types[expected.first]) << expected.first;
	}
	for (const auto& type : exposition.types)
	{
		// rfind from position 0 only matches at the start, so every family must carry the "qrvt_"
		// prefix.
		EXPECT_EQ(0u, type.first.rfind("qrvt_", 0)) << type.first;
		if (type.second == "counter")
		{
			// Every counter family must end in "_total"; the length check keeps compare in range.
			EXPECT_TRUE(type.first.size() > 6 && type.first.compare(type.first.size() - 6, 6, "_total") == 0)
			    << type.first;
		}
	}

	EXPECT_EQ(1, exposition.Find("qrvt_players_online")->dValue);
	EXPECT_EQ(12, exposition.Find("qrvt_players_max")->dValue);
	EXPECT_EQ(1, exposition.Find("qrvt_resources_running")->dValue);
	// The single join ran the handler once and its null call raised exactly one error.
	EXPECT_EQ(1, exposition.Find("qrvt_script_errors_total")->dValue);
	EXPECT_GT(exposition.Find("qrvt_network_receive_packets_total")->dValue, 0);
	EXPECT_GT(exposition.Find("qrvt_network_transmit_bytes_total")->dValue, 0);
	EXPECT_GT(exposition.Find("qrvt_process_resident_memory_bytes")->dValue, 0);
	// Each refusal limit has its own labelled series, present even when nothing was refused.
	for (const char* szLimit : {"maxplayersperaddress", "halfopenperaddress", "passwordattempts", "webconnectionlimit",
	                            "queryratelimit", "chatfloodlimit", "commandfloodlimit", "eventfloodlimit"})
		EXPECT_TRUE(exposition.Find("qrvt_connections_refused_total", {{"limit", szLimit}})) << szLimit;
	// The main body and the join handler.
	const SSample* pCalls = exposition.Find("qrvt_resource_script_calls_total", {{"resource", "metered"}});
	ASSERT_TRUE(pCalls) << strText;
	EXPECT_EQ(2, pCalls->dValue);
	for (const char* szWindow : {"5s", "60s", "300s"})
		EXPECT_TRUE(exposition.Find("qrvt_resource_cpu_share", {{"resource", "metered"}, {"window", szWindow}}))
		    << szWindow;

	// The histogram: cumulative buckets ending in +Inf, which holds every pass.
	double dPrevious = 0;
	const SSample* pInf = nullptr;
	for (const SSample& sample : exposition.samples)
	{
		if (sample.strName != "qrvt_main_loop_pass_seconds_bucket")
			continue;
		ASSERT_TRUE(sample.labels.count("le"));
		EXPECT_GE(sample.dValue, dPrevious);
		dPrevious = sample.dValue;
		if (sample.labels.at("le") == "+Inf")
			pInf = &sample;
	}
	ASSERT_TRUE(pInf);
	ASSERT_TRUE(exposition.Find("qrvt_main_loop_pass_seconds_count"));
	// The +Inf bucket counts every pass, so it must equal the histogram's _count.
	EXPECT_EQ(exposition.Find("qrvt_main_loop_pass_seconds_count")->dValue, pInf->dValue);
	EXPECT_GT(pInf->dValue, 0);

	// PerfJson.
	nlohmann::json perf = pMonitor->PerfJson();
	ASSERT_EQ(1u, perf["resources"].size()) << perf.dump();
	EXPECT_EQ("metered", perf["resources"][0]["name"]);
	for (const char* szWindow : {"5", "60", "300"})
	{
		const nlohmann::json& window = perf["resources"][0]["windows"][szWindow];
		EXPECT_TRUE(window["share"].is_number()) << szWindow;
		EXPECT_TRUE(window["calls"].is_number_unsigned()) << szWindow;
		EXPECT_TRUE(window["slowest"].is_number()) << szWindow;
	}
	// Both calls fall inside the 300 s window, which spans the whole test.
	EXPECT_EQ(2u, perf["resources"][0]["windows"]["300"]["calls"].get<uint64_t>());
	const nlohmann::json& pass = perf["pass"];
	EXPECT_GT(pass["passes"].get<uint64_t>(), 0u);
	EXPECT_LE(pass["p50"].get<double>(), pass["p99"].get<double>());
	EXPECT_LE(pass["p99"].get<double>(), pass["max"].get<double>());
	EXPECT_GT(perf["uptime"].get<double>(), 0);
}

TEST_F(PerfMetricsTest, ResourceNamesAreEscapedInLabels)
{
	ASSERT_TRUE(m_core.Start());
	CScriptProfiler* pProfiler = m_core.Core()->GetPerfMonitor()->GetScriptProfiler();
	// A name holding a space, a quote and a backslash must still yield a well-formed label.
	pProfiler->ForOwner("script odd\"name\\.nut");

	std::string strText;
	m_core.Core()->GetPerfMonitor()->WritePrometheus(strText);
	SExposition exposition;
	std::string strError;
	ASSERT_TRUE(exposition.Parse(strText, strError)) << strError << "\n" << strText;
	// The parser keeps escapes raw, so the expected value has the quote as \" and the backslash as
	// \\.
	EXPECT_TRUE(exposition.Find("qrvt_resource_script_calls_total", {{"resource", "script odd\\\"name\\\\.nut"}}))
	    << strText;
}

TEST_F(PerfMetricsTest, QueryRepliesRefusalsAndWebRequestsAreCounted)
{
	// Four replies at once, then one a second for each address.
	ASSERT_TRUE(m_core.Start({"-queryratelimit", "1"}));
	CPerfMonitor* pMonitor = m_core.Core()->GetPerfMonitor();
	// Ten datagrams to the responder on the port after the game port, more than the rate limit
	// lets through.
	for (int i = 0; i < 10; ++i)
		SendQuery((unsigned short)(m_core.Port() + 1));
	ASSERT_TRUE(PassUntil(
	    [&]() {
		    // Every query ends up counted once, either replied to or refused, so the two counts
		    // reach ten together.
		    return pMonitor->GetCount(ePerfCounter::QueryReplies) + pMonitor->GetCount(ePerfCounter::RefusedQueries) ==
		           10;
	    }))
	    << pMonitor->GetCount(ePerfCounter::QueryReplies) << " replies, "
	    << pMonitor->GetCount(ePerfCounter::RefusedQueries) << " refused";
	EXPECT_GE(pMonitor->GetCount(ePerfCounter::QueryReplies), 4u);
	EXPECT_GE(pMonitor->GetCount(ePerfCounter::RefusedQueries), 1u);

	// The web server listens on the same port number over TCP; a missing file still counts as one
	// download.
	ASSERT_TRUE(WebRequest((unsigned short)(m_core.Port() + 1), "/missing.txt"));
	ASSERT_TRUE(PassUntil([&]() { return pMonitor->GetCount(ePerfCounter::WebDownloads) == 1; }));

	std::string strText;
	pMonitor->WritePrometheus(strText);
	// The surrounding line breaks make the match cover a whole unlabelled line, so a larger count
	// or a labelled series cannot satisfy it.
	EXPECT_NE(std::string::npos, strText.find("\nqrvt_web_downloads_total 1\n")) << strText;
	EXPECT_NE(std::string::npos, strText.find("\nqrvt_query_replies_total " +
	                                          std::to_string(pMonitor->GetCount(ePerfCounter::QueryReplies)) + "\n"))
	    << strText;
	EXPECT_NE(std::string::npos, strText.find("\nqrvt_connections_refused_total{limit=\"queryratelimit\"} " +
	                                          std::to_string(pMonitor->GetCount(ePerfCounter::RefusedQueries)) + "\n"))
	    << strText;
}
