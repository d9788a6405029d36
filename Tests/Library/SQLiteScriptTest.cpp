// The script class "sqlite" in the real server.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <unistd.h>

#include "LibraryServer.h"

namespace
{
// Runs one query after another against one connection and reports each outcome, so the expected
// list at the test can tell a result table from false and show how each column type reads back. A
// second connection, "other", is closed early to show what its members return after close.
const char* s_szScript = R"NUT(
db <- sqlite("../data.db");
R("typeof", typeof db);
local created = db.query("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, big INTEGER, f REAL, n, b BLOB)");
R("create", typeof created + " " + db.num_rows(created));
local ins = db.query("INSERT INTO t(name, big, f, n, b) VALUES('one', 4294967297, 1.5, NULL, x'610062')");
R("insert", typeof ins + " " + db.num_rows(ins));
R("insert_id_1", db.last_insert_id());
db.query("INSERT INTO t(name, big, f) VALUES('two', -1, 0.25)");
R("insert_id_2", db.last_insert_id());
local rows = db.query("SELECT * FROM t ORDER BY id");
R("num_rows", db.num_rows(rows));
local keys = [];
foreach(k, v in rows) keys.append(k);
keys.sort();
R("keys", keys[0] + "," + keys[1]);
R("row1", rows[1].id + " " + rows[1].name + " " + rows[1].big + " " + rows[1].f);
R("row1_null", rows[1].n == null && ("n" in rows[1]));
R("row1_blob", typeof rows[1].b + " " + rows[1].b.len() + " " + rows[1].b[0] + " " + rows[1].b[1] + " " + rows[1].b[2]);
R("row2", rows[2].id + " " + rows[2].name + " " + rows[2].big + " " + rows[2].f);
R("row2_nulls", typeof rows[2].n + " " + typeof rows[2].b);
R("no_match", db.num_rows(db.query("SELECT * FROM t WHERE id = 99")));
R("bad_sql", db.query("SELEKT nonsense"));
R("runtime_error", db.num_rows(db.query("INSERT INTO t(id) VALUES(1)")));
R("empty_sql", typeof db.query("  -- nothing"));
R("num_rows_table", db.num_rows({ a = 1, b = 2, c = 3 }));
R("wrong_this", db.query.call({}, "SELECT 1"));
R("xml_this", db.close.call(xml("a.xml")));

local other = sqlite("other.db");
R("close", other.close());
R("close_twice", other.close());
R("query_closed", other.query("SELECT 1"));
R("insert_id_closed", other.last_insert_id());
R("done", true);
)NUT";

// Whether the process holds an open descriptor on a path ending with strSuffix.
bool HoldsFile(pid_t pid, const std::string& strSuffix)
{
	// Each entry under /proc/<pid>/fd is a symbolic link from a descriptor number to the file it
	// has open, so reading the links lists every file the process holds.
	std::string strDir = "/proc/" + std::to_string(pid) + "/fd";
	DIR* pDir = opendir(strDir.c_str());
	// A process that is gone, or a /proc that cannot be read, counts as holding nothing.
	if (!pDir)
		return false;
	bool bFound = false;
	// The "." and ".." entries are folders, not links, so readlink fails on them and the length
	// check below skips them.
	while (dirent* pEntry = readdir(pDir))
	{
		char szTarget[4096];
		// readlink does not end its text with a zero byte, so one byte is kept spare and the
		// string is built from the returned length instead.
		ssize_t iLength = readlink((strDir + "/" + pEntry->d_name).c_str(), szTarget, sizeof(szTarget) - 1);
		if (iLength <= 0)
			continue;
		std::string strTarget(szTarget, (size_t)iLength);
		// Only the end of the path is compared, because the server's working folder, which forms
		// the start of the path, differs from run to run.
		if (strTarget.size() >= strSuffix.size() &&
		    strTarget.compare(strTarget.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0)
			bFound = true;
	}
	// The loop never breaks early, so the folder is always closed whether or not a match was
	// found.
	closedir(pDir);
	return bFound;
}
} // namespace

// The script runs while the server starts; every reported value is checked once "done" appears,
// and then the resource is stopped to see its open database file released.
TEST(SQLiteScript, QueriesResultsAndClosing)
{
	LibraryServer server;
	ASSERT_TRUE(server.AddScript("lib", LibraryServer::Reporting(s_szScript)));
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:done=true")) << server.Output();
	auto results = server.Results();

	// "create" and "insert" give an empty table, not true, and "runtime_error" gives a table with
	// no rows; only SQL that cannot be prepared, such as "bad_sql", gives false. Rows are keyed
	// from 1. The blob comes back as a three-byte string holding a zero byte. "num_rows_table"
	// shows that num_rows counts the slots of any table it is given.
	const std::pair<const char*, const char*> expected[] = {
	    {"typeof", "sqlite"},
	    {"create", "table 0"},
	    {"insert", "table 0"},
	    {"insert_id_1", "1"},
	    {"insert_id_2", "2"},
	    {"num_rows", "2"},
	    {"keys", "1,2"},
	    // 4294967297 does not fit 32 bits: its low 32 bits are 1.
	    {"row1", "1 one 1 1.5"},
	    {"row1_null", "true"},
	    {"row1_blob", "string 3 97 0 98"},
	    {"row2", "2 two -1 0.25"},
	    {"row2_nulls", "null null"},
	    {"no_match", "0"},
	    {"bad_sql", "false"},
	    {"runtime_error", "0"},
	    {"empty_sql", "table"},
	    {"num_rows_table", "3"},
	    {"wrong_this", "false"},
	    {"xml_this", "false"},
	    {"close", "true"},
	    {"close_twice", "false"},
	    {"query_closed", "false"},
	    {"insert_id_closed", "false"},
	};

	for (const auto& e : expected)
		EXPECT_EQ(results[e.first], e.second) << "key " << e.first;

	// "../" is dropped: the database lies in the resource's own scriptfiles folder.
	EXPECT_TRUE(server.FileExists("resources/lib/scriptfiles/data.db"));
	EXPECT_FALSE(server.FileExists("resources/lib/data.db"));

	// The connection the script keeps is closed when its resource stops.
	ASSERT_TRUE(HoldsFile(server.Pid(), "/resources/lib/scriptfiles/data.db"));
	ASSERT_TRUE(server.SendLine("stop lib"));
	ASSERT_TRUE(server.WaitForOutput("Successfully stopped resource 'lib'.")) << server.Output();
	// The server process itself keeps running after "stop lib", so the same pid is read again.
	EXPECT_FALSE(HoldsFile(server.Pid(), "/resources/lib/scriptfiles/data.db"));
}

namespace
{
// Values bound to placeholders never change what the statement does: each hostile
// name is stored and found again byte for byte, and the table survives them.
const char* s_szBindScript = R"NUT(
db <- sqlite("bind.db");
db.query("CREATE TABLE a(name TEXT)");
local nul = "a" + (0).tochar() + "b'c";
local big = "x'";
while(big.len() < 1048576) big += big;
local hostile = [
	"O'Brien",
	"x'); DROP TABLE a; --",
	"\"; DELETE FROM a; --",
	"'' OR 1=1",
	"?; ?NNN :name @x $y",
	nul,
	big,
	""
];
local stored = 0;
foreach(name in hostile)
	if(typeof db.query("INSERT INTO a(name) VALUES(?)", name) == "table")
		stored++;
R("stored", stored);
local found = 0;
foreach(name in hostile)
	found += db.query("SELECT count(*) AS c FROM a WHERE name = ?", name)[1].c;
R("found", found);
R("rows", db.query("SELECT count(*) AS c FROM a")[1].c);
R("nul_bytes", db.query("SELECT hex(name) AS h FROM a WHERE name = ?", nul)[1].h);
R("big_length", db.query("SELECT length(name) AS l FROM a WHERE name = ?", big)[1].l);
local kinds = db.query("SELECT typeof(?1) AS i, typeof(?2) AS f, typeof(?3) AS s, typeof(?4) AS b, typeof(?5) AS n",
	1, 1.5, "s", true, null)[1];
R("kinds", kinds.i + " " + kinds.f + " " + kinds.s + " " + kinds.b + " " + kinds.n);
local values = db.query("SELECT ? = 4294967297 AS big, ? AS f, ? AS t, ? AS fa", 4294967297, 0.25, true, false)[1];
R("values", values.big + " " + values.f + " " + values.t + " " + values.fa);
R("numbered", db.query("SELECT ?2 || ?1 AS s, ?1 || ?1 AS d", "a", "b")[1].s);
R("repeated", db.query("SELECT ?1 + ?1 AS s", 20)[1].s);
R("named", db.query("SELECT :first || :second AS s", "x", "y")[1].s);
R("too_few", db.query("SELECT ?, ?", 1));
R("too_many", db.query("SELECT ?", 1, 2));
R("none_given", db.query("SELECT ?"));
R("no_placeholder", db.query("SELECT 1", 1));
R("table_value", db.query("SELECT ?", {}));
R("numbered_gap", db.query("SELECT ?3", "only one"));
R("plain_still", db.query("SELECT 'a?' AS q")[1].q);
R("after", db.query("SELECT count(*) AS c FROM a")[1].c);
R("done", true);
)NUT";
} // namespace

// Every value goes through a placeholder. The checks confirm that each value is stored and found
// unchanged, that a count of values that does not match refuses the query, and what each refusal
// writes to the log.
TEST(SQLiteScript, BoundValues)
{
	LibraryServer server;
	ASSERT_TRUE(server.AddScript("lib", LibraryServer::Reporting(s_szBindScript)));
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:done=true")) << server.Output();
	auto results = server.Results();

	// "big" starts at 2 bytes and doubles until it reaches 1048576 (2 times 2^19), so it is
	// exactly one mebibyte. "stored", "found", "rows" and "after" are all 8, so none of the eight
	// names ran as SQL and no refused query changed the table. "numbered" binds "a" to ?1 and "b"
	// to ?2, giving "ba". "repeated" gives 20 + 20. Named placeholders take the values in the
	// order given. "numbered_gap" counts as three placeholders because ?3 is the highest number
	// used. A ? inside a quoted literal is no placeholder.
	const std::pair<const char*, const char*> expected[] = {
	    {"stored", "8"},
	    {"found", "8"},
	    {"rows", "8"},
	    // Every byte went in: the zero byte too, which a text read back would end at.
	    {"nul_bytes", "6100622763"},
	    {"big_length", "1048576"},
	    {"kinds", "integer real text integer null"},
	    // Integers are bound with all 64 bits; bools as 1 and 0.
	    {"values", "1 0.25 1 0"},
	    {"numbered", "ba"},
	    {"repeated", "40"},
	    {"named", "xy"},
	    {"too_few", "false"},
	    {"too_many", "false"},
	    {"none_given", "false"},
	    {"no_placeholder", "false"},
	    {"table_value", "false"},
	    {"numbered_gap", "false"},
	    {"plain_still", "a?"},
	    {"after", "8"},
	};

	for (const auto& e : expected)
		EXPECT_EQ(results[e.first], e.second) << "key " << e.first;

	// Each refusal names what did not match and the line that asked (the helper R
	// takes the first 5 lines of the script).
	const char* szErrors[] = {
	    "SQLite error: the statement has 2 placeholders, 1 value given (resource 'lib', "
	    "resources/lib/server/main.nut, line 42)",
	    "SQLite error: the statement has 1 placeholder, 2 values given (resource 'lib', "
	    "resources/lib/server/main.nut, line 43)",
	    "SQLite error: the statement has 1 placeholder, 0 values given (resource 'lib', "
	    "resources/lib/server/main.nut, line 44)",
	    "SQLite error: the statement has 0 placeholders, 1 value given (resource 'lib', "
	    "resources/lib/server/main.nut, line 45)",
	    "SQLite error: value 1 is of type table; only integer, float, string, bool and null can be bound "
	    "(resource 'lib', resources/lib/server/main.nut, line 46)",
	    "SQLite error: the statement has 3 placeholders, 1 value given (resource 'lib', "
	    "resources/lib/server/main.nut, line 47)",
	};
	// Each message is searched for in the whole log, so the order of the messages is not checked.
	for (const char* szError : szErrors)
		EXPECT_NE(server.Output().find(szError), std::string::npos) << szError << "\n" << server.Output();
}
