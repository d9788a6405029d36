// The script class "database" in the real server, against a real MariaDB server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "LibraryServer.h"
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
