// The values and jobs that travel between the main thread and the database workers.
//
// A job is made on the main thread (it holds the script callback), worked by one worker
// (which touches only the SQL, the values and the result, never the callback) and handed
// back to the main thread, which calls back and frees it. A job is thus never freed on a
// worker: the callback's script reference must be released on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Database/CDatabaseTarget.h"
#include "Scripting/CSquirrelObject.h"

// One bound parameter or one result value.
struct SDatabaseValue
{
	enum class eType
	{
		Null,
		Integer,  // 64-bit signed
		Unsigned, // 64-bit unsigned, above the signed range (an unsigned BIGINT column)
		Float,
		Text,
		Bytes
	};

	eType type = eType::Null;
	int64_t iInteger = 0;
	double dFloat = 0.0;
	std::string strBytes; // Text and Bytes: every byte, zero bytes included

	static SDatabaseValue Integer(int64_t iValue)
	{
		SDatabaseValue value;
		value.type = eType::Integer;
		value.iInteger = iValue;
		return value;
	}
	static SDatabaseValue Float(double dValue)
	{
		SDatabaseValue value;
		value.type = eType::Float;
		value.dFloat = dValue;
		return value;
	}
	static SDatabaseValue Text(std::string strValue, eType type = eType::Text)
	{
		SDatabaseValue value;
		value.type = type;
		value.strBytes = std::move(strValue);
		return value;
	}
};

struct SDatabaseJob
{
	enum class eKind
	{
		Query, // rows
		Exec   // affected rows and last insert id
	};

	eKind kind = eKind::Query;
	CDatabaseTargetPtr pTarget;
	std::string strSql;
	std::vector<SDatabaseValue> values;
	// Which worker runs it: jobs of one lane run one after another, in the order queued.
	size_t sLane = 0;

	// Main thread only.
	SQObjectPtr pCallback;
	// Where a script queued it without a callback: a failure is logged with it.
	std::string strPlace;
	// Main thread only: called instead of a script callback (the shared ban list).
	std::function<void(SDatabaseJob&)> fnDone;

	// Filled by the worker.
	bool bOk = false;
	bool bUnreachable = false; // failed because the database could not be reached
	std::string strError;
	std::vector<std::string> columns;
	std::vector<std::vector<SDatabaseValue>> rows;
	uint64_t ullAffectedRows = 0;
	uint64_t ullInsertId = 0;

	std::chrono::steady_clock::time_point queued;
	double dSeconds = 0.0; // from queued to finished
};
