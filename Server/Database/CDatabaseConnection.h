// CDatabaseConnection: one connection of one database worker to one database (MariaDB
// Connector/C), with the reconnect back-off of that worker.
//
// Used by its worker thread only. A statement runs as a prepared statement with every
// value bound, so no value ever changes what the SQL does; only one statement runs per
// call (the client's multi-statement mode stays off) and LOAD DATA LOCAL is refused,
// so a hostile database server cannot read the server's files.
#pragma once

#include <chrono>
#include <list>
#include <string>
#include <utility>

#include "Database/CDatabaseTarget.h"
#include "Database/DatabaseJob.h"

struct st_mysql;
struct st_mysql_stmt;

class CDatabaseConnection
{
public:
	enum class eState
	{
		Up,        // was connected and still is
		Connected, // connected by this call
		Down       // not connected (the error says why)
	};

	explicit CDatabaseConnection(CDatabaseTargetPtr pTarget);
	~CDatabaseConnection();

	// Makes sure a connection is there: a connection idle for a while is pinged first (a
	// database that restarted meanwhile has dropped it). While a failed attempt's back-off
	// runs, no new attempt is made and Down is returned at once.
	eState Ensure(std::string& strError);

	// Runs the job on the connection Ensure made. False when the connection broke on the
	// way (the job's error says so); the next Ensure connects again.
	bool Run(SDatabaseJob& job);

	// Drops the connection (a database that went away).
	void Close();

private:
	CDatabaseTargetPtr m_pTarget;
	st_mysql* m_pConnection;
	std::chrono::steady_clock::time_point m_lastUse;
	std::chrono::steady_clock::time_point m_nextAttempt;
	unsigned int m_uiBackOffMs;
	std::string m_strLastError;
	unsigned int m_uiLastErrno; // of the statement that ran last
	// Prepared statements by their text, the most recently used first.
	std::list<std::pair<std::string, st_mysql_stmt*>> m_statements;

	bool Connect(std::string& strError);
	// The prepared statement of that text (prepared now or earlier); null with the reason.
	st_mysql_stmt* Prepare(const std::string& strSql, std::string& strError);
	// Closes a statement and drops it from the cache.
	void Forget(st_mysql_stmt* pStatement);
	void RunStatement(SDatabaseJob& job);
	static bool IsConnectionError(unsigned int uiError);
};
