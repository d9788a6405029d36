// The connection wrapper behind the script class "sqlite".
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "CSQLite.h"

TEST(SQLiteWrapper, OpenCloseLifecycle)
{
	std::string strPath = "/tmp/qrvt_sqlite_" + std::to_string(getpid()) + ".db";
	unlink(strPath.c_str());

	CSQLite db;
	EXPECT_FALSE(db.IsOpen());
	EXPECT_FALSE(db.Close()); // nothing to close

	ASSERT_TRUE(db.Open(strPath.c_str()));
	EXPECT_TRUE(db.IsOpen());
	EXPECT_FALSE(db.Open(strPath.c_str())); // already open: the first connection stays
	ASSERT_NE(db.GetDatabase(), nullptr);
	EXPECT_EQ(sqlite3_exec(db.GetDatabase(), "CREATE TABLE t(a); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr),
	          SQLITE_OK);

	// A statement left unfinalised must not keep the connection half-open.
	sqlite3_stmt* pStmt = nullptr;
	ASSERT_EQ(sqlite3_prepare_v2(db.GetDatabase(), "SELECT a FROM t", -1, &pStmt, nullptr), SQLITE_OK);
	EXPECT_TRUE(db.Close());
	EXPECT_FALSE(db.IsOpen());
	sqlite3_finalize(pStmt);
	EXPECT_FALSE(db.Close());

	// The data reached the file.
	CSQLite reopened;
	ASSERT_TRUE(reopened.Open(strPath.c_str()));
	sqlite3_stmt* pCount = nullptr;
	ASSERT_EQ(sqlite3_prepare_v2(reopened.GetDatabase(), "SELECT COUNT(*) FROM t", -1, &pCount, nullptr), SQLITE_OK);
	ASSERT_EQ(sqlite3_step(pCount), SQLITE_ROW);
	EXPECT_EQ(sqlite3_column_int(pCount, 0), 1);
	sqlite3_finalize(pCount);
	unlink(strPath.c_str());
}

TEST(SQLiteWrapper, OpenFailureKeepsNoHandle)
{
	CSQLite db;
	EXPECT_FALSE(db.Open("/nonexistent/qrvt/dir/x.db"));
	EXPECT_FALSE(db.IsOpen());
	EXPECT_EQ(db.GetDatabase(), nullptr);
}
