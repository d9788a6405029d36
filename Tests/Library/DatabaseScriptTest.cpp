// The script class "database" in the real server, against a real MariaDB server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "LibraryServer.h"
#include "Support/AdminHttp.h"
#include "Support/MariaDbServer.h"

namespace
{
const int LONG_WAIT_MS = 60000;

// A server whose scripts reach the database with the test user's password.
void UseDatabase(LibraryServer& server)
{
	server.SetEnv("QRVT_DATABASE_PASSWORD", MariaDbServer::PASSWORD);
}

std::string WithUri(const char* szScript, const std::string& strUri)
{
	return LibraryServer::Reporting("URI <- \"" + strUri + "\";\n" + szScript);
}

// Values bound to placeholders never change what the statement does, and every value
// comes back at its full width: 64-bit integers, bytes with zero bytes, null, bools.
const char* s_szValuesScript = R"NUT(
db <- database(URI);
R("typeof", typeof db);
hostile <- ["O'Brien", "x'); DROP TABLE t; --", "\\'; DELETE FROM t; --", "? ?", "a" + (0).tochar() + "b'c", ""];
bytes <- (0).tochar() + (255).tochar() + "'" + (0).tochar();
db.exec("CREATE TABLE t(id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(255), big BIGINT, f DOUBLE, flag BOOLEAN, n INT NULL, b VARBINARY(64))",
	function(r, e) { R("create", r == false ? e : r.affected_rows); });
foreach (i, h in hostile)
	db.exec("INSERT INTO t(name, big, f, flag, n, b) VALUES(?, ?, ?, ?, ?, ?)", h, 9007199254740993 + i, 1.25, i % 2 == 0, null, bytes,
		function(r, e) { if (r == false) R("insert_error", e); else R("insert_id", r.insert_id + " " + r.affected_rows); });
local bl = blob(0);
bl.writen(0, 'b'); bl.writen(200, 'b'); bl.writen(65, 'b');
db.exec("INSERT INTO t(name, big, b) VALUES('blob', ?, ?)", 9223372036854775807, bl);
db.exec("INSERT INTO t(name, big) VALUES('min', ?)", -9223372036854775807 - 1);
db.query("SELECT * FROM t ORDER BY id", function(rows, e)
{
	if (rows == false) { R("select_error", e); return; }
	R("rows", rows.len());
	local same = 0;
	foreach (i, h in hostile)
	{
		local row = rows[i + 1];
		if (row.name == h && row.big == 9007199254740993 + i && row.f == 1.25 && row.flag == (i % 2 == 0 ? 1 : 0) &&
			row.n == null && ("n" in row) && row.b == bytes)
			same++;
	}
	R("same", same);
	R("row1_big", rows[1].big);
	R("blob_bytes", rows[7].b.len() + " " + rows[7].b[0] + " " + (rows[7].b[1] & 0xFF) + " " + rows[7].b[2]);
	R("max", rows[7].big == 9223372036854775807);
	R("min", rows[8].big == -9223372036854775807 - 1);
	R("null_f", rows[8].f == null);
});
db.query("SELECT CAST(18446744073709551615 AS UNSIGNED) AS u, 2.5 AS d, 'x' AS s", function(rows)
{
	R("unsigned", typeof rows[1].u + " " + rows[1].u);
	R("decimal", rows[1].d);
});
db.query("SELECT COUNT(*) AS c FROM t", function(rows, e) { R("count", rows[1].c); });
db.query("SELEKT nonsense", function(r, e) { R("bad_sql", r + " " + (e.find("syntax") != null)); });
db.query("SELECT ? + ?", 1, function(r, e) { R("placeholders", r + " " + e); });
R("unbindable", db.query("SELECT ?", {}, function(r) {}));
R("no_callback", db.exec("DO 1"));
db.exec("INSERT INTO nowhere VALUES(1)");

local inline = database(URI + "x");
R("wrong_db_queued", inline.query("SELECT 1", function(r, e) { R("wrong_db", r + " " + (e.find("Unknown database") != null)); }));
local secret = database("mariadb://qrvt:hunter2secret@127.0.0.1:1/x");
R("uri_password", secret.query("SELECT 1", function(r) {}));
local literal = database("127.0.0.1", 3306, "qrvt", "hunter3secret", "x");
R("literal_password", literal.query("SELECT 1", function(r) {}));
local parts = database("127.0.0.1", PORT, "qrvt", "env:QRVT_DATABASE_PASSWORD", "game");
parts.query("SELECT 'parts' AS p", function(rows, e) { R("parts", rows == false ? e : rows[1].p); });
// The same text after the table changed (a connection keeps statements it prepared).
db.query("SELECT * FROM t WHERE id = ?", 1, function(rows) { R("before_alter", ("z" in rows[1])); });
db.exec("ALTER TABLE t ADD COLUMN z INT DEFAULT 5");
db.query("SELECT * FROM t WHERE id = ?", 1, function(rows, e) { R("after_alter", rows == false ? e : rows[1].z); });
db.query("SELECT 1", function(r, e) { R("done", true); });
)NUT";
} // namespace

TEST(DatabaseScript, BoundValuesResultsAndErrors)
{
	MariaDbServer database;
	ASSERT_TRUE(database.Start()) << database.Log();
	ASSERT_TRUE(database.Exec("CREATE DATABASE game"));

	LibraryServer server;
	UseDatabase(server);
	ASSERT_TRUE(server.AddScript("lib", "PORT <- " + std::to_string(database.Port()) + ";\n" +
	                                        WithUri(s_szValuesScript, database.Uri("game"))));
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:done=true", LONG_WAIT_MS)) << server.Output();
	auto results = server.Results();

	const std::pair<const char*, const char*> expected[] = {
	    {"typeof", "database"},
	    {"create", "0"},
	    {"insert_id", "6 1"},
	    {"rows", "8"},
	    {"same", "6"},
	    // Above 2^53 and 2^32: only a full 64-bit value comes back exactly.
	    {"row1_big", "9007199254740993"},
	    {"blob_bytes", "3 0 200 65"},
	    {"max", "true"},
	    {"min", "true"},
	    {"null_f", "true"},
	    {"unsigned", "string 18446744073709551615"},
	    {"decimal", "2.5"},
	    {"count", "8"},
	    {"bad_sql", "false true"},
	    {"placeholders", "false the statement has 2 placeholders, 1 values given"},
	    {"unbindable", "false"},
	    {"no_callback", "true"},
	    {"wrong_db_queued", "true"},
	    {"wrong_db", "false true"},
	    {"uri_password", "false"},
	    {"literal_password", "false"},
	    {"parts", "parts"},
	    {"before_alter", "false"},
	    {"after_alter", "5"},
	};
	for (const auto& e : expected)
		EXPECT_EQ(results[e.first], e.second) << "key " << e.first << "\n" << server.Output();

	// The hostile names were stored as data: the table is whole.
	EXPECT_EQ(database.Value("SELECT COUNT(*) FROM game.t"), "8");
	EXPECT_EQ(database.Value("SELECT name FROM game.t WHERE id = 2"), "x'); DROP TABLE t; --");
	// A password written in script text is refused, and never repeated in the log.
	EXPECT_NE(server.Output().find("a password is never written in the address"), std::string::npos);
	EXPECT_NE(server.Output().find("a password is never written in script text"), std::string::npos);
	EXPECT_EQ(server.Output().find("hunter2secret"), std::string::npos);
	EXPECT_EQ(server.Output().find("hunter3secret"), std::string::npos);
	EXPECT_EQ(server.Output().find(MariaDbServer::PASSWORD), std::string::npos);
	// A failed statement without a callback still reaches the operator, with its place.
	EXPECT_NE(server.Output().find("[error] [database] Table 'game.nowhere' doesn't exist (1146) (resource 'lib'"),
	          std::string::npos)
	    << server.Output();
	EXPECT_NE(
	    server.Output().find("[database] Connected to qrvt@127.0.0.1:" + std::to_string(database.Port()) + "/game."),
	    std::string::npos)
	    << server.Output();
}

namespace
{
// "probe <tag>" on the console asks the database for one row and reports it as R:<tag>.
const char* s_szProbeScript = R"NUT(
db <- database(URI);
addEventHandler("onConsoleInput", function(command, arguments)
{
	if (command != "probe")
		return;
	local tag = arguments;
	local queued = db.query("SELECT 7 AS seven", function(rows, error)
	{
		R(tag, rows == false ? "error " + error : rows[1].seven);
	});
	if (!queued)
		R(tag, "refused");
});
R("ready", true);
)NUT";

// Sends "probe <tag>" and waits for its answer; the answer's text, or "" when none came.
std::string Probe(LibraryServer& server, const std::string& strTag)
{
	size_t sFrom = server.OutputSize();
	if (!server.SendLine("probe " + strTag) || !server.WaitForOutput("R:" + strTag + "=", LONG_WAIT_MS, sFrom))
		return "";
	return server.Results()[strTag];
}
} // namespace

// A database that stops fails the queries made meanwhile with a clear reason, and once it
// is back the same object works again; the log says lost and back.
TEST(DatabaseScript, DatabaseStoppedAndBack)
{
	MariaDbServer database;
	ASSERT_TRUE(database.Start()) << database.Log();
	ASSERT_TRUE(database.Exec("CREATE DATABASE game"));

	LibraryServer server;
	UseDatabase(server);
	ASSERT_TRUE(server.AddScript("lib", WithUri(s_szProbeScript, database.Uri("game"))));
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:ready=true")) << server.Output();
	ASSERT_EQ(Probe(server, "before"), "7") << server.Output();

	ASSERT_TRUE(database.Stop());
	std::string strDown = Probe(server, "down");
	EXPECT_EQ(strDown.rfind("error ", 0), 0u) << strDown;
	EXPECT_TRUE(server.WaitForOutput("[database] Lost the connection to qrvt@127.0.0.1:")) << server.Output();
	// Down again at once while the back-off runs: no wait, the same kind of answer.
	std::string strStillDown = Probe(server, "stilldown");
	EXPECT_NE(strStillDown.find("the database is unreachable"), std::string::npos) << strStillDown;

	ASSERT_TRUE(database.Start()) << database.Log();
	// The back-off is at most 8 s; probe until an answer comes (bounded).
	std::string strAnswer;
	for (int i = 0; i < 200 && strAnswer != "7"; i++)
	{
		strAnswer = Probe(server, "after" + std::to_string(i));
		if (strAnswer != "7")
			std::this_thread::sleep_for(std::chrono::milliseconds(250));
	}
	EXPECT_EQ(strAnswer, "7") << server.Output();
	EXPECT_TRUE(server.WaitForOutput("is back.")) << server.Output();
	EXPECT_EQ(server.CountOutput("[database] Connected to"), 1u) << server.Output();
}

namespace
{
// Queues slow inserts, each with a callback; the test stops the resource while they run.
const char* s_szInFlightScript = R"NUT(
db <- database(URI);
db.exec("CREATE TABLE done(x INT)");
for (local i = 0; i < 20; i++)
	db.exec("INSERT INTO done SELECT SLEEP(0.05)", function(r, e) { R("late", true); });
R("queued", true);
)NUT";
} // namespace

// A script that unloads with queries in flight: the queries still run (nothing queued is
// lost), their callbacks are dropped, and the server and its other scripts go on.
TEST(DatabaseScript, ScriptUnloadedWithQueriesInFlight)
{
	MariaDbServer database;
	ASSERT_TRUE(database.Start()) << database.Log();
	ASSERT_TRUE(database.Exec("CREATE DATABASE game"));

	LibraryServer server;
	UseDatabase(server);
	ASSERT_TRUE(server.AddScript("lib", WithUri(s_szInFlightScript, database.Uri("game"))));
	ASSERT_TRUE(ScriptedServer::WriteResource(server, "probe", "<meta><script type=\"server\">main.nut</script></meta>",
	                                          {{"server/main.nut", WithUri(s_szProbeScript, database.Uri("game"))}}));
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:queued=true")) << server.Output();
	ASSERT_TRUE(server.SendLine("stop lib"));
	ASSERT_TRUE(server.WaitForOutput("Successfully stopped resource 'lib'.")) << server.Output();

	// Every insert reaches the database although its script is gone.
	std::string strCount;
	for (int i = 0; i < 600 && strCount != "20"; i++)
	{
		strCount = database.Value("SELECT COUNT(*) FROM game.done");
		if (strCount != "20")
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	ASSERT_EQ(strCount, "20");

	// Another script queries through the same workers after the dropped callbacks were
	// taken off the queue: the server is whole and nothing called the stopped script.
	ASSERT_TRUE(server.SendLine("start probe"));
	ASSERT_TRUE(server.WaitForOutput("R:ready=true")) << server.Output();
	EXPECT_EQ(Probe(server, "after"), "7") << server.Output();
	EXPECT_EQ(server.CountOutput("R:late"), 0u) << server.Output();
	EXPECT_TRUE(server.IsRunning());
}

namespace
{
// Fills the queue with slow statements; the last callback queues one more.
const char* s_szFullQueueScript = R"NUT(
db <- database(URI);
accepted <- 0;
called <- 0;
for (local i = 0; i < 50; i++)
{
	if (db.query("SELECT SLEEP(0.1) AS s", function(rows, error)
	{
		called++;
		if (called == accepted)
			R("after", db.query("SELECT 1 AS one", function(rows) { R("last", rows[1].one); }));
	}))
		accepted++;
}
R("accepted", accepted);
)NUT";
} // namespace

// A full queue refuses at once, says so once in the log, and takes queries again when it
// has drained.
TEST(DatabaseScript, FullQueueRefusesAtOnce)
{
	MariaDbServer database;
	ASSERT_TRUE(database.Start()) << database.Log();
	ASSERT_TRUE(database.Exec("CREATE DATABASE game"));

	LibraryServer server;
	UseDatabase(server);
	server.Set("databasequeue", "8");
	ASSERT_TRUE(server.AddScript("lib", WithUri(s_szFullQueueScript, database.Uri("game"))));
	std::string strAdminPassword = server.AddAdmin("alice", "owner");
	ASSERT_FALSE(strAdminPassword.empty());
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:accepted=")) << server.Output();
	EXPECT_EQ(server.Results()["accepted"], "8");
	ASSERT_TRUE(server.WaitForOutput("R:last=1", LONG_WAIT_MS)) << server.Output();
	EXPECT_EQ(server.Results()["after"], "true");
	EXPECT_EQ(server.CountOutput("[database] Refused queries: 8 are already waiting or running"), 1u)
	    << server.Output();
	// The setting is written only because it was given.
	EXPECT_EQ(server.ReadFile("config.xml").find("<database>"), std::string::npos);

	// The admin metrics: 9 statements worked, 42 refused, nothing pending any more.
	AdminHttp http(server.AdminPort());
	ASSERT_TRUE(http.LoginAndSetPassword("alice", strAdminPassword, "a new password for alice"));
	AdminHttp::Response metrics = http.Get("/metrics");
	ASSERT_EQ(metrics.iStatus, 200) << metrics.strBody;
	for (const char* szLine :
	     {"qrvt_database_queries_total 9\n", "qrvt_database_errors_total 42\n", "qrvt_database_queue_length 0\n",
	      "qrvt_database_queue_limit 8\n", "qrvt_database_connections_up 1\n", "qrvt_database_query_seconds_count 9\n",
	      "# TYPE qrvt_database_query_seconds histogram\n"})
		EXPECT_NE(metrics.strBody.find(szLine), std::string::npos) << szLine << "\n" << metrics.strBody;
}

// tls=on encrypts the connection (the server sees a cipher); tls=verify checks the
// certificate against the authority given; tls=on against a database without TLS fails
// instead of going on unencrypted.
TEST(DatabaseScript, TlsWhenTheAddressAsks)
{
	MariaDbServer secure(true);
	ASSERT_TRUE(secure.Start()) << secure.Log();
	ASSERT_TRUE(secure.Exec("CREATE DATABASE game"));
	MariaDbServer plain;
	ASSERT_TRUE(plain.Start()) << plain.Log();
	ASSERT_TRUE(plain.Exec("CREATE DATABASE game"));

	std::string strScript = "function cipher(tag, uri)\n"
	                        "{\n"
	                        "\tlocal db = database(uri);\n"
	                        "\tdb.query(\"SHOW SESSION STATUS LIKE 'Ssl_cipher'\", function(rows, error)\n"
	                        "\t{\n"
	                        "\t\tR(tag, rows == false ? \"error \" + error : (rows[1].Value != \"\"));\n"
	                        "\t});\n"
	                        "}\n"
	                        "cipher(\"on\", \"" +
	                        secure.Uri("game", "tls=on") + "\");\n" + "cipher(\"verify\", \"" +
	                        secure.Uri("game", "tls=verify&ca=" + secure.CertificateFile()) + "\");\n" +
	                        "cipher(\"off\", \"" + secure.Uri("game") + "\");\n" + "cipher(\"plain\", \"" +
	                        plain.Uri("game", "tls=on") + "\");\n";

	LibraryServer server;
	UseDatabase(server);
	ASSERT_TRUE(server.AddScript("lib", LibraryServer::Reporting(strScript)));
	ASSERT_TRUE(server.Start()) << server.Output();
	for (const char* szTag : {"on", "verify", "off", "plain"})
		ASSERT_TRUE(server.WaitForOutput(std::string("R:") + szTag + "=", LONG_WAIT_MS)) << server.Output();
	auto results = server.Results();
	EXPECT_EQ(results["on"], "true");
	EXPECT_EQ(results["verify"], "true");
	EXPECT_EQ(results["off"], "false");
	EXPECT_EQ(results["plain"].rfind("error ", 0), 0u) << results["plain"];
}
