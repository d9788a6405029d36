/*
 * Holds one MariaDB client connection for one worker and runs jobs on it as prepared statements.
 * Ensure opens or checks the connection, with a doubling back-off after failed attempts. Run then
 * calls RunStatement, which takes a statement from a cache of up to 64 kept by SQL text (Prepare),
 * binds the job's values, executes, and copies any result rows into the job. A failure whose error
 * number marks a lost connection makes Run call Close, which drops the connection and every cached
 * statement, so the next Ensure connects again.
 */
#include "Database/CDatabaseConnection.h"

#include <cstring>
#include <memory>

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

namespace
{
// A connection idle longer than this is pinged before it is used.
const auto IDLE_CHECK = std::chrono::seconds(1);
// Reconnect back-off: the first retry after this long, doubling up to the longest.
const unsigned int FIRST_BACK_OFF_MS = 250;
const unsigned int LONGEST_BACK_OFF_MS = 8000;
// A result larger than this fails instead of growing the server without bound.
const size_t MAX_RESULT_BYTES = (size_t)64 << 20;
// Seconds, passed to the client as the connect timeout and as both the read and the write timeout.
const unsigned int CONNECT_TIMEOUT_S = 5;
const unsigned int READ_WRITE_TIMEOUT_S = 30;
// Prepared statements kept per connection, by text: a statement run again skips the round
// trip of preparing it.
const size_t STATEMENT_CACHE = 64;

// Columns of these types are fetched into a 64-bit integer buffer, YEAR included, so they reach
// scripts as numbers; decimals, dates and text take the string path instead.
bool IsIntegerField(enum_field_types type)
{
	return type == MYSQL_TYPE_TINY || type == MYSQL_TYPE_SHORT || type == MYSQL_TYPE_INT24 || type == MYSQL_TYPE_LONG ||
	       type == MYSQL_TYPE_LONGLONG || type == MYSQL_TYPE_YEAR;
}

bool IsFloatField(enum_field_types type)
{
	return type == MYSQL_TYPE_FLOAT || type == MYSQL_TYPE_DOUBLE;
}

// Stores the error number in uiErrno, which callers pass as m_uiLastErrno so Run can decide on a
// re-prepare or a lost connection; the text ends with the number in parentheses, as in "text
// (1146)".
std::string StatementError(MYSQL_STMT* pStatement, unsigned int& uiErrno)
{
	uiErrno = mysql_stmt_errno(pStatement);
	return std::string(mysql_stmt_error(pStatement)) + " (" + std::to_string(mysql_stmt_errno(pStatement)) + ")";
}

// One result column's fetch buffer.
struct SColumn
{
	// Integer columns land here as signed 64-bit; an unsigned value of 2^63 or more reads as
	// negative, which the fetch loop tags as Unsigned.
	int64_t iInteger = 0;
	double dFloat = 0.0;
	// Sized to the column's longest stored value plus one before fetching, so a value never needs
	// a second fetch.
	std::string strBuffer;
	unsigned long ulLength = 0;
	my_bool bNull = 0;
	my_bool bError = 0;
	bool bUnsigned = false;
	enum_field_types type = MYSQL_TYPE_NULL;
};
} // namespace

// No connection exists until the first Ensure; a back-off of 0 means no attempt has failed yet.
CDatabaseConnection::CDatabaseConnection(CDatabaseTargetPtr pTarget)
    : m_pTarget(std::move(pTarget)), m_pConnection(nullptr), m_uiBackOffMs(0), m_uiLastErrno(0)
{
}

CDatabaseConnection::~CDatabaseConnection()
{
	Close();
}

// Statements belong to the connection handle, so they are closed first; after this m_pConnection
// is null and the cache is empty, and a second call only clears again.
void CDatabaseConnection::Close()
{
	for (auto& statement : m_statements)
		mysql_stmt_close(statement.second);
	m_statements.clear();
	if (m_pConnection)
		mysql_close(m_pConnection);
	m_pConnection = nullptr;
}

// Commands out of sync means the protocol state is unknown, so it is treated like a lost server
// and the connection is reopened.
bool CDatabaseConnection::IsConnectionError(unsigned int uiError)
{
	return uiError == CR_SERVER_GONE_ERROR || uiError == CR_SERVER_LOST || uiError == CR_CONNECTION_ERROR ||
	       uiError == CR_CONN_HOST_ERROR || uiError == ER_SERVER_SHUTDOWN || uiError == ER_CONNECTION_KILLED ||
	       uiError == CR_COMMANDS_OUT_OF_SYNC;
}

// The new handle is stored in m_pConnection only when connecting and the TLS check both succeed;
// on any failure it is closed, strError says why and m_pConnection is left as it was.
bool CDatabaseConnection::Connect(std::string& strError)
{
	MYSQL* pConnection = mysql_init(nullptr);
	if (!pConnection)
	{
		strError = "out of memory for a database connection";
		return false;
	}

	const SDatabaseTarget& target = *m_pTarget;
	unsigned int uiConnectTimeout = CONNECT_TIMEOUT_S;
	unsigned int uiTimeout = READ_WRITE_TIMEOUT_S;
	my_bool bOff = 0;
	my_bool bOn = 1;
	mysql_optionsv(pConnection, MYSQL_OPT_CONNECT_TIMEOUT, &uiConnectTimeout);
	mysql_optionsv(pConnection, MYSQL_OPT_READ_TIMEOUT, &uiTimeout);
	mysql_optionsv(pConnection, MYSQL_OPT_WRITE_TIMEOUT, &uiTimeout);
	mysql_optionsv(pConnection, MYSQL_OPT_LOCAL_INFILE, &bOff);
	// Automatic reconnect stays off: a silent reconnect would drop the server's prepared
	// statements while m_statements still listed them.
	mysql_optionsv(pConnection, MYSQL_OPT_RECONNECT, &bOff);
	mysql_optionsv(pConnection, MYSQL_SET_CHARSET_NAME, "utf8mb4");
	if (target.tls != SDatabaseTarget::eTls::Off)
	{
		mysql_ssl_set(pConnection, nullptr, nullptr, target.strCa.empty() ? nullptr : target.strCa.c_str(), nullptr,
		              nullptr);
		mysql_optionsv(pConnection, MYSQL_OPT_SSL_ENFORCE, &bOn);
		// Only Verify checks the server's certificate; the other TLS mode encrypts without
		// checking who answers.
		if (target.tls == SDatabaseTarget::eTls::Verify)
			mysql_optionsv(pConnection, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &bOn);
		else
			mysql_optionsv(pConnection, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &bOff);
		if (!target.strCa.empty())
			mysql_optionsv(pConnection, MYSQL_OPT_SSL_CA, target.strCa.c_str());
	}

	// With a socket path the host "localhost" makes the client use that socket; otherwise it
	// connects over TCP to strHost at uiPort.
	const char* szHost = target.strSocket.empty() ? target.strHost.c_str() : "localhost";
	const char* szSocket = target.strSocket.empty() ? nullptr : target.strSocket.c_str();
	if (!mysql_real_connect(pConnection, szHost, target.strUser.c_str(), target.strPassword.c_str(),
	                        target.strName.c_str(), target.uiPort, szSocket, 0))
	{
		strError = std::string(mysql_error(pConnection)) + " (" + std::to_string(mysql_errno(pConnection)) + ")";
		mysql_close(pConnection);
		return false;
	}

	// Never on unencrypted when the address asked for TLS, whatever the server offered.
	if (target.tls != SDatabaseTarget::eTls::Off && !mysql_get_ssl_cipher(pConnection))
	{
		strError = "the database server offers no TLS, and the address asks for it";
		mysql_close(pConnection);
		return false;
	}

	m_pConnection = pConnection;
	return true;
}

CDatabaseConnection::eState CDatabaseConnection::Ensure(std::string& strError)
{
	std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

	if (m_pConnection)
	{
		// A connection used less than a second ago is trusted without a round trip; for example,
		// last use 300 ms ago returns Up at once, while 5 s ago costs a ping.
		if (now - m_lastUse < IDLE_CHECK || mysql_ping(m_pConnection) == 0)
			return eState::Up;
		// Gone while idle (the database restarted): one attempt at once, then back-off.
		Close();
		// Resetting the back-off lets the reconnect below happen now instead of waiting out an old
		// delay.
		m_uiBackOffMs = 0;
	}

	// While the delay runs no attempt is made; with 400 ms left the error ends "the next attempt
	// is in 400 ms".
	if (m_uiBackOffMs > 0 && now < m_nextAttempt)
	{
		unsigned int uiWait =
		    (unsigned int)std::chrono::duration_cast<std::chrono::milliseconds>(m_nextAttempt - now).count();
		strError = "the database is unreachable (" + m_strLastError + "); the next attempt is in " +
		           std::to_string(uiWait) + " ms";
		return eState::Down;
	}

	if (!Connect(m_strLastError))
	{
		// Successive failures wait 250, 500, 1000, 2000, 4000 and then 8000 ms, and stay at 8000;
		// the delay counts from the end of the attempt, which can itself take up to the connect
		// timeout.
		m_uiBackOffMs = m_uiBackOffMs == 0 ? FIRST_BACK_OFF_MS : std::min(m_uiBackOffMs * 2, LONGEST_BACK_OFF_MS);
		m_nextAttempt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_uiBackOffMs);
		strError = "the database is unreachable (" + m_strLastError + ")";
		return eState::Down;
	}

	// Setting m_lastUse makes an Ensure within the next second skip the ping.
	m_uiBackOffMs = 0;
	m_lastUse = std::chrono::steady_clock::now();
	return eState::Connected;
}

// Expects Ensure to have returned Up or Connected. Returns false only when the connection was
// lost; an ordinary SQL error still returns true, with the job's bOk false and its error set.
bool CDatabaseConnection::Run(SDatabaseJob& job)
{
	if (!m_pConnection)
	{
		job.bOk = false;
		job.strError = "not connected";
		return false;
	}
	// Cleared so an error number left by an earlier job cannot trigger the retry or the close
	// below.
	m_uiLastErrno = 0;
	RunStatement(job);
	// A kept statement whose table changed since it was prepared (its result has other
	// columns now): prepared anew, once. Only a statement with a result meets this.
	if (!job.bOk && (m_uiLastErrno == ER_NEED_REPREPARE || m_uiLastErrno == CR_NEW_STMT_METADATA))
	{
		// The retry starts from an empty result, so the failed first try adds no rows.
		job.rows.clear();
		RunStatement(job);
	}
	m_lastUse = std::chrono::steady_clock::now();
	// Both numbers are checked: m_uiLastErrno holds what a statement call reported, and
	// mysql_errno what the connection itself reported. After Close the back-off is still 0, so the
	// next Ensure reconnects at once.
	if (!job.bOk && (IsConnectionError(m_uiLastErrno) || IsConnectionError(mysql_errno(m_pConnection))))
	{
		Close();
		return false;
	}
	return true;
}

// The search is linear over at most 64 entries; a hit is moved to the front, and splice keeps the
// iterator valid, so the list stays ordered from most to least recently used.
MYSQL_STMT* CDatabaseConnection::Prepare(const std::string& strSql, std::string& strError)
{
	for (auto it = m_statements.begin(); it != m_statements.end(); ++it)
	{
		if (it->first == strSql)
		{
			m_statements.splice(m_statements.begin(), m_statements, it);
			return it->second;
		}
	}

	MYSQL_STMT* pStatement = mysql_stmt_init(m_pConnection);
	if (!pStatement)
	{
		strError = "out of memory for a statement";
		return nullptr;
	}
	if (mysql_stmt_prepare(pStatement, strSql.data(), (unsigned long)strSql.size()) != 0)
	{
		// A statement that fails to prepare is closed and never enters the cache.
		strError = StatementError(pStatement, m_uiLastErrno);
		mysql_stmt_close(pStatement);
		return nullptr;
	}
	// Makes mysql_stmt_store_result fill each field's max_length, which RunStatement uses to size
	// its string buffers.
	my_bool bUpdateMaxLength = 1;
	mysql_stmt_attr_set(pStatement, STMT_ATTR_UPDATE_MAX_LENGTH, &bUpdateMaxLength);

	m_statements.emplace_front(strSql, pStatement);
	// The new statement is at the front, so the one evicted is the least recently used; the 65th
	// distinct text closes the one idle longest.
	if (m_statements.size() > STATEMENT_CACHE)
	{
		mysql_stmt_close(m_statements.back().second);
		m_statements.pop_back();
	}
	return pStatement;
}

// A pointer not in the cache is left untouched.
void CDatabaseConnection::Forget(MYSQL_STMT* pStatement)
{
	for (auto it = m_statements.begin(); it != m_statements.end(); ++it)
	{
		if (it->second == pStatement)
		{
			mysql_stmt_close(pStatement);
			m_statements.erase(it);
			return;
		}
	}
}

// job.bOk stays false until the very end, so every early return makes SRelease close the statement
// and drop it from the cache.
void CDatabaseConnection::RunStatement(SDatabaseJob& job)
{
	job.bOk = false;
	MYSQL_STMT* pStatement = Prepare(job.strSql, job.strError);
	if (!pStatement)
		return;

	// A statement that worked stays prepared for the next job with the same text, its
	// result freed; one that failed is closed (its state is not known).
	struct SRelease
	{
		CDatabaseConnection* pConnection;
		MYSQL_STMT* pStatement;
		// A reference, so the destructor sees bOk as it is when RunStatement returns, not as it
		// was when SRelease was built.
		const bool& bOk;
		~SRelease()
		{
			if (bOk)
				mysql_stmt_free_result(pStatement);
			else
				pConnection->Forget(pStatement);
		}
	} release{this, pStatement, job.bOk};

	// For example, "SELECT ? + ?" with one value fails with "the statement has 2 placeholders, 1
	// values given" before anything is bound.
	size_t sPlaceholders = mysql_stmt_param_count(pStatement);
	if (sPlaceholders != job.values.size())
	{
		job.strError = "the statement has " + std::to_string(sPlaceholders) + " placeholders, " +
		               std::to_string(job.values.size()) + " values given";
		return;
	}

	std::vector<MYSQL_BIND> binds(job.values.size());
	// bind.length points into this vector and bind.buffer into the job's values, so both must stay
	// unchanged until execute has run; neither is resized after this.
	std::vector<unsigned long> lengths(job.values.size());
	for (size_t i = 0; i < job.values.size(); i++)
	{
		SDatabaseValue& value = job.values[i];
		MYSQL_BIND& bind = binds[i];
		memset(&bind, 0, sizeof(bind));
		switch (value.type)
		{
			case SDatabaseValue::eType::Null:
				bind.buffer_type = MYSQL_TYPE_NULL;
				break;
			case SDatabaseValue::eType::Integer:
			case SDatabaseValue::eType::Unsigned:
				bind.buffer_type = MYSQL_TYPE_LONGLONG;
				// Signed and unsigned values share the 64-bit field; is_unsigned tells the client
				// how to read its bits.
				bind.buffer = &value.iInteger;
				bind.is_unsigned = value.type == SDatabaseValue::eType::Unsigned;
				break;
			case SDatabaseValue::eType::Float:
				bind.buffer_type = MYSQL_TYPE_DOUBLE;
				bind.buffer = &value.dFloat;
				break;
			case SDatabaseValue::eType::Text:
			case SDatabaseValue::eType::Bytes:
				bind.buffer_type = value.type == SDatabaseValue::eType::Text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
				bind.buffer = (void*)value.strBytes.data();
				bind.buffer_length = (unsigned long)value.strBytes.size();
				lengths[i] = (unsigned long)value.strBytes.size();
				bind.length = &lengths[i];
				break;
		}
	}
	// A statement without placeholders needs no bind call.
	if (!binds.empty() && mysql_stmt_bind_param(pStatement, binds.data()) != 0)
	{
		job.strError = StatementError(pStatement, m_uiLastErrno);
		return;
	}

	if (mysql_stmt_execute(pStatement) != 0)
	{
		job.strError = StatementError(pStatement, m_uiLastErrno);
		return;
	}

	std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> metadata(mysql_stmt_result_metadata(pStatement),
	                                                          mysql_free_result);
	// No result metadata means the statement returns no rows (an INSERT or UPDATE, say), so only
	// the affected rows and insert id are reported.
	if (!metadata)
	{
		job.ullAffectedRows = mysql_stmt_affected_rows(pStatement);
		job.ullInsertId = mysql_stmt_insert_id(pStatement);
		job.bOk = true;
		return;
	}

	// Buffers the whole result on the client, which also fills the max_length values read below.
	if (mysql_stmt_store_result(pStatement) != 0)
	{
		job.strError = StatementError(pStatement, m_uiLastErrno);
		return;
	}

	unsigned int uiColumns = mysql_num_fields(metadata.get());
	MYSQL_FIELD* pFields = mysql_fetch_fields(metadata.get());
	std::vector<SColumn> columns(uiColumns);
	std::vector<MYSQL_BIND> results(uiColumns);
	job.columns.clear();
	for (unsigned int i = 0; i < uiColumns; i++)
	{
		SColumn& column = columns[i];
		MYSQL_BIND& bind = results[i];
		memset(&bind, 0, sizeof(bind));
		column.type = pFields[i].type;
		job.columns.push_back(pFields[i].name ? std::string(pFields[i].name, pFields[i].name_length) : "");
		bind.is_null = &column.bNull;
		bind.error = &column.bError;
		bind.length = &column.ulLength;
		if (IsIntegerField(column.type))
		{
			// Passed on as is_unsigned so the client fills the 64-bit buffer with unsigned bits.
			column.bUnsigned = (pFields[i].flags & UNSIGNED_FLAG) != 0;
			bind.buffer_type = MYSQL_TYPE_LONGLONG;
			bind.buffer = &column.iInteger;
			bind.is_unsigned = column.bUnsigned;
		}
		else if (IsFloatField(column.type))
		{
			bind.buffer_type = MYSQL_TYPE_DOUBLE;
			bind.buffer = &column.dFloat;
		}
		else
		{
			// Everything else (text, bytes, decimals, dates) as its text; max_length holds
			// the longest value of the stored result.
			column.strBuffer.resize((size_t)pFields[i].max_length + 1);
			// The extra byte from the resize leaves room for the terminator the client writes, and
			// keeps buffer_length above zero when every value of the column is empty.
			bind.buffer_type = MYSQL_TYPE_STRING;
			bind.buffer = &column.strBuffer[0];
			bind.buffer_length = (unsigned long)column.strBuffer.size();
		}
	}
	if (uiColumns > 0 && mysql_stmt_bind_result(pStatement, results.data()) != 0)
	{
		job.strError = StatementError(pStatement, m_uiLastErrno);
		return;
	}

	size_t sBytes = 0;
	int iFetch = 0;
	// A row with a truncated column is still taken as fetched.
	while ((iFetch = mysql_stmt_fetch(pStatement)) == 0 || iFetch == MYSQL_DATA_TRUNCATED)
	{
		std::vector<SDatabaseValue> row(uiColumns);
		for (unsigned int i = 0; i < uiColumns; i++)
		{
			SColumn& column = columns[i];
			SDatabaseValue& value = row[i];
			// A NULL column keeps the default-constructed value.
			if (column.bNull)
				continue;
			if (IsIntegerField(column.type))
			{
				value = SDatabaseValue::Integer(column.iInteger);
				// An unsigned column holding 18446744073709551615 arrives as -1 and is tagged
				// Unsigned, so scripts get its decimal text; values below 2^63 stay plain
				// integers.
				if (column.bUnsigned && column.iInteger < 0)
					value.type = SDatabaseValue::eType::Unsigned;
			}
			else if (IsFloatField(column.type))
				value = SDatabaseValue::Float(column.dFloat);
			else
				value = SDatabaseValue::Text(
				    column.strBuffer.substr(0, std::min((size_t)column.ulLength, column.strBuffer.size() - 1)));
			// Each non-null value counts its bytes plus the size of the value struct; the total is
			// checked after each whole row.
			sBytes += value.strBytes.size() + sizeof(SDatabaseValue);
		}
		job.rows.push_back(std::move(row));
		if (sBytes > MAX_RESULT_BYTES)
		{
			// Past 64 MiB every row read so far is dropped and the job fails, which also closes
			// the statement.
			job.rows.clear();
			job.strError = "the result is larger than " + std::to_string(MAX_RESULT_BYTES >> 20) +
			               " MiB; ask for fewer rows (LIMIT)";
			return;
		}
	}
	// A normal end is MYSQL_NO_DATA; any other return code is a fetch error, and the partial rows
	// are discarded.
	if (iFetch != MYSQL_NO_DATA)
	{
		job.rows.clear();
		job.strError = StatementError(pStatement, m_uiLastErrno);
		return;
	}

	// For a query, the affected-row count is the number of rows returned.
	job.ullAffectedRows = job.rows.size();
	job.bOk = true;
}
