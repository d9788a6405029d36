// The admin listener itself: TLS with a certificate the test makes, the refusal to listen
// on a public address without TLS, the control room's files with their security headers,
// and /metrics in the Prometheus text format.
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "Admin/AdminTestSupport.h"
#include "TestClient/TestClient.h"

namespace
{
// Adds a helper to the admin fixture that makes a certificate, for the TLS test.
class AdminListenerTest : public AdminTest
{
protected:
	// A self-signed certificate and key in the server's folder (the openssl command).
	void MakeCertificate()
	{
		// Runs openssl in the server's folder to write a self-signed certificate valid for one
		// day, for CN localhost, and its unencrypted key (-nodes). The output is discarded, so a
		// failure shows only as a nonzero exit status.
		std::string strCommand = "cd '" + m_server.Dir() +
		                         "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout admin-key.pem -out "
		                         "admin-cert.pem -days 1 -subj /CN=localhost >/dev/null 2>&1";
		ASSERT_EQ(system(strCommand.c_str()), 0);
	}
};

// A sample of the Prometheus text format: name, labels and value.
struct SSample
{
	// The metric name as written, including any _bucket, _sum or _count suffix.
	std::string strName;
	// Label name to value, with escape sequences kept as they appear in the text.
	std::map<std::string, std::string> labels;
	double dValue;
};

// Parses the text format (version 0.0.4): "# HELP" and "# TYPE" lines, then samples
// "name{label="value",...} value". False with the line at fault for anything else, or
// for a sample whose metric family has no TYPE line before it.
bool ParsePrometheus(const std::string& strText, std::vector<SSample>* pSamples,
                     std::map<std::string, std::string>* pTypes, std::string* pstrBad)
{
	std::istringstream stream(strText);
	std::string strLine;
	// Captures the metric name and its type, and accepts only the five types the format defines.
	const std::regex type(R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)$)");
	const std::regex help(R"(^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*$)");
	// A sample is a name, an optional {labels} group, one space and a value, and nothing else may
	// follow. Group 3 holds the text inside the braces, and group 4 the value, which may be NaN or
	// ±Inf.
	const std::regex sample(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([^}]*)\})? ([-+0-9.eE]+|NaN|\+Inf|-Inf)$)");
	// A label value may contain any character except a quote or backslash, or a backslash escape
	// such as \". Each pair must be followed by a comma or the end of the label text.
	const std::regex label(R"(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)\"(,|$))");
	while (std::getline(stream, strLine))
	{
		std::smatch match;
		// Blank lines and HELP lines are accepted and skipped without further checks.
		if (strLine.empty() || std::regex_match(strLine, help))
			continue;
		if (std::regex_match(strLine, match, type))
		{
			(*pTypes)[match[1]] = match[2];
			continue;
		}
		if (!std::regex_match(strLine, match, sample))
		{
			*pstrBad = strLine;
			return false;
		}
		SSample parsed;
		parsed.strName = match[1];
		// Empty when the sample has no braces, so the loop below adds no labels.
		std::string strLabels = match[3];
		for (std::sregex_iterator it(strLabels.begin(), strLabels.end(), label), end; it != end; ++it)
			parsed.labels[(*it)[1]] = (*it)[2];
		// strtod accepts NaN and ±Inf as well as ordinary numbers, so every value the sample
		// pattern allows is converted.
		parsed.dValue = strtod(std::string(match[4]).c_str(), nullptr);
		// Strips a histogram or summary suffix, so that "qrvt_main_loop_pass_seconds_count" is
		// checked against the TYPE of "qrvt_main_loop_pass_seconds".
		std::string strFamily = std::regex_replace(parsed.strName, std::regex("_(bucket|sum|count)$"), "");
		if (!pTypes->count(parsed.strName) && !pTypes->count(strFamily))
		{
			*pstrBad = strLine + " (no TYPE line)";
			return false;
		}
		pSamples->push_back(parsed);
	}
	return true;
}

// Returns the value of the first sample with this name and no labels, or -1 when there is none. A
// missing metric therefore fails the EXPECT_GT(..., 0) and EXPECT_GE(..., 0) checks as well as the
// equality checks.
double Value(const std::vector<SSample>& samples, const std::string& strName)
{
	for (const SSample& sample : samples)
	{
		if (sample.strName == strName && sample.labels.empty())
			return sample.dValue;
	}
	return -1;
}
} // namespace

TEST_F(AdminListenerTest, TlsWithTheOwnersCertificate)
{
	MakeCertificate();
	m_server.Set("admincert", "admin-cert.pem");
	m_server.Set("adminkey", "admin-key.pem");
	AddAdmin("alice", "owner");
	StartServer();
	// The start-up line must give the https scheme and the configured admin port.
	EXPECT_TRUE(
	    m_server.WaitForOutput("Admin service listening on https://127.0.0.1:" + std::to_string(m_server.AdminPort())));
	AdminHttp https(m_server.AdminPort(), true);
	AdminHttp::Response login = https.Login("alice", m_oneTimePasswords["alice"]);
	ASSERT_EQ(login.iStatus, 200) << login.strBody;
	// Over TLS the session cookie carries the Secure flag, which it lacks on plain loopback HTTP.
	EXPECT_NE(login.Header("set-cookie").find("; Secure"), std::string::npos);
	EXPECT_EQ(https.Get("/api/me").Json()["name"], "alice");
	// Plain HTTP gets no answer from a TLS port.
	EXPECT_EQ(AdminHttp(m_server.AdminPort()).Get("/api/me").iStatus, 0);
	// A plain HTTP request to the TLS port must not bring the server down.
	EXPECT_TRUE(m_server.IsRunning());
}

TEST_F(AdminListenerTest, APublicAddressWithoutTlsStopsTheStart)
{
	m_server.Set("adminlisten", "0.0.0.0:" + std::to_string(m_server.AdminPort()));
	ASSERT_TRUE(m_server.WriteConfig());
	// The ServerProcess version of Start is called and the test waits for the process to exit:
	// start-up must stop with code 1 and give its reason.
	ASSERT_TRUE(m_server.ServerProcess::Start());
	ASSERT_TRUE(m_server.WaitForExit());
	EXPECT_EQ(m_server.ExitCode(), 1);
	EXPECT_NE(m_server.FindOutput("[error] The setting 'adminlisten' is '0.0.0.0:"), std::string::npos)
	    << m_server.Output();
	EXPECT_NE(m_server.FindOutput("Server start-up stopped."), std::string::npos);

	// A certificate without its key, and a value the rule refuses, stop it too.
	const struct
	{
		const char* szKey;
		const char* szValue;
		const char* szError;
	} cases[] = {
	    {"admincert", "missing.pem", "[error] The settings 'admincert' and 'adminkey' go together"},
	    {"adminlisten", "localhost:80", "[error] The setting 'adminlisten' in 'config.xml' is 'localhost:80'"},
	    {"admininsecure", "maybe", "[error] The setting 'admininsecure' in 'config.xml' is 'maybe'"},
	};
	// Each case uses a fresh server, so only the one bad setting can explain the exit.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.szKey);
		ScriptedServer server;
		server.Set(c.szKey, c.szValue);
		ASSERT_TRUE(server.WriteConfig());
		ASSERT_TRUE(server.ServerProcess::Start());
		ASSERT_TRUE(server.WaitForExit());
		EXPECT_EQ(server.ExitCode(), 1);
		EXPECT_NE(server.FindOutput(c.szError), std::string::npos) << server.Output();
	}
}

TEST_F(AdminListenerTest, APublicAddressWithoutTlsStartsWhenTheOwnerInsistsAndWarns)
{
	m_server.Set("adminlisten", "0.0.0.0:" + std::to_string(m_server.AdminPort()));
	m_server.Set("admininsecure", "1");
	AddAdmin("alice", "owner");
	StartServer();
	// With admininsecure set to 1 the public address is allowed, but a warning about unencrypted
	// passwords is logged and logins still work.
	EXPECT_TRUE(m_server.WaitForOutput("[warning] The admin service on 0.0.0.0 sends passwords unencrypted"));
	EXPECT_EQ(AdminHttp(m_server.AdminPort()).Login("alice", m_oneTimePasswords["alice"]).iStatus, 200);
}

TEST_F(AdminListenerTest, TheControlRoomFilesAreServedSafely)
{
	AddAdmin("alice", "owner");
	// A file outside the controlroom folder, whose text "outside" must never appear in any answer
	// below.
	ASSERT_TRUE(m_server.WriteFile("secret.txt", "outside"));
	StartServer();
	AdminHttp http(m_server.AdminPort());
	// Not installed: a short page says so.
	AdminHttp::Response missing = http.Get("/");
	EXPECT_EQ(missing.iStatus, 200);
	EXPECT_NE(missing.strBody.find("The control room files are not installed"), std::string::npos);

	ASSERT_TRUE(m_server.WriteFile("controlroom/index.html", "<!doctype html><title>Control room</title>"));
	ASSERT_TRUE(m_server.WriteFile("controlroom/js/app.js", "export const x = 1;"));
	ASSERT_TRUE(m_server.WriteFile("controlroom/.hidden", "no"));
	ASSERT_TRUE(m_server.WriteFile("controlroom/empty/readme.txt", "dir without index"));
	AdminHttp::Response index = http.Get("/");
	ASSERT_EQ(index.iStatus, 200);
	EXPECT_EQ(index.strBody, "<!doctype html><title>Control room</title>");
	// The page must be served with a strict content security policy, deny framing, forbid MIME
	// sniffing and send no referrer.
	EXPECT_EQ(index.Header("content-security-policy"),
	          "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
	          "frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
	EXPECT_EQ(index.Header("x-frame-options"), "DENY");
	EXPECT_EQ(index.Header("x-content-type-options"), "nosniff");
	EXPECT_EQ(index.Header("referrer-policy"), "no-referrer");
	AdminHttp::Response script = http.Get("/js/app.js");
	EXPECT_EQ(script.iStatus, 200);
	// Only the start of the content type is checked, so a charset parameter may follow it.
	EXPECT_EQ(script.Header("content-type").rfind("text/javascript", 0), 0u);

	// Paths that must all give 404 without leaking the secret: raw, encoded and nested "..", a dot
	// file, a folder without index.html with and without a trailing slash, a missing file, a
	// doubled slash and an encoded slash.
	for (const char* szPath : {"/../secret.txt", "/%2e%2e/secret.txt", "/js/../../secret.txt", "/.hidden", "/empty/",
	                           "/empty", "/nosuch.html", "/js//app.js", "/..%2fsecret.txt"})
	{
		AdminHttp::Response refused = http.Get(szPath);
		EXPECT_EQ(refused.iStatus, 404) << szPath;
		EXPECT_EQ(refused.strBody.find("outside"), std::string::npos) << szPath;
	}
	// The static files answer only reads; a POST to one gives 405.
	EXPECT_EQ(http.Request("POST", "/index.html", "").iStatus, 405);
}

TEST_F(AdminListenerTest, MetricsAreReadableByAPrometheusParserBehindTheMetricsRight)
{
	AddAdmin("alice", "owner");
	StartServer();
	std::unique_ptr<AdminHttp> pHttp = LoggedIn("alice");
	// A token created with only the metrics.read right; the scrape below uses it as a bearer token
	// instead of a session.
	AdminHttp::Response created = pHttp->Post("/api/tokens", {{"name", "prometheus"}, {"rights", {"metrics.read"}}});
	ASSERT_EQ(created.iStatus, 201);
	std::unique_ptr<TestClient> pBob = m_server.Join("Bob");
	ASSERT_TRUE(pBob);

	AdminHttp scraper(m_server.AdminPort());
	// Without credentials /metrics answers 401.
	EXPECT_EQ(scraper.Get("/metrics").iStatus, 401);
	scraper.SetBearer(created.Json()["token"]);
	AdminHttp::Response metrics = scraper.Get("/metrics");
	ASSERT_EQ(metrics.iStatus, 200);
	EXPECT_EQ(metrics.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
	std::vector<SSample> samples;
	std::map<std::string, std::string> types;
	std::string strBad;
	ASSERT_TRUE(ParsePrometheus(metrics.strBody, &samples, &types, &strBad)) << strBad << "\n" << metrics.strBody;
	EXPECT_EQ(Value(samples, "qrvt_players_online"), 1);
	EXPECT_EQ(Value(samples, "qrvt_players_max"), 16);
	// No resource was added in this test, so the count of running resources is 0.
	EXPECT_EQ(Value(samples, "qrvt_resources_running"), 0);
	EXPECT_GT(Value(samples, "qrvt_process_resident_memory_bytes"), 0);
	EXPECT_GE(Value(samples, "qrvt_process_cpu_seconds_total"), 0);
	EXPECT_EQ(types["qrvt_process_cpu_seconds_total"], "counter");
	EXPECT_EQ(types["qrvt_main_loop_pass_seconds"], "histogram");
	EXPECT_GT(Value(samples, "qrvt_main_loop_pass_seconds_count"), 0);
	// Every sample name must start with "qrvt_".
	for (const SSample& sample : samples)
		EXPECT_EQ(sample.strName.rfind("qrvt_", 0), 0u) << sample.strName;
}

TEST_F(AdminListenerTest, PerformanceAndHistoryComeFromThePerformanceMonitor)
{
	// The viewer role is enough to read performance and history.
	AddAdmin("alice", "viewer");
	StartServer();
	std::unique_ptr<AdminHttp> pHttp = LoggedIn("alice");
	AdminHttp::Response perf = pHttp->Get("/api/perf");
	ASSERT_EQ(perf.iStatus, 200) << perf.strBody;
	EXPECT_TRUE(perf.Json()["resources"].is_array());
	EXPECT_TRUE(perf.Json()["pass"].contains("p99"));
	AdminHttp::Response history = pHttp->Get("/api/history?seconds=60");
	ASSERT_EQ(history.iStatus, 200) << history.strBody;
	// At one sample per second, 60 seconds of history yields at most 60 time points.
	EXPECT_EQ(history.Json()["interval"], 1);
	EXPECT_TRUE(history.Json()["time"].is_array());
	EXPECT_LE(history.Json()["time"].size(), 60u);
	// A non-numeric seconds value is refused with 400.
	EXPECT_EQ(pHttp->Get("/api/history?seconds=ten").iStatus, 400);
}
