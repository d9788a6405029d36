#include "Scripting/Natives/CSystemNatives.h"

#include <ctime>

#include "CCore.h"
#include "CLogFile.h"
#include "CSettings.h"
#include "Entities/CPlayerManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"
#include "SharedUtility.h"

// Longest text "str_rand" makes; longer requests would only let a script exhaust memory.
#define STR_RAND_MAX_LENGTH 65535

namespace
{
	// "log": the text is data, never a format.
	SQInteger sq_log(SQVM* pVM)
	{
		CScriptNative native(pVM);
		String strText;

		if(!native.Read(strText))
			return native.PushFalse();

		CLogFile::Printf("%s", strText.Get());
		return native.PushTrue();
	}

	// "time": milliseconds since the epoch, cut to 32 bits (so it may be negative).
	SQInteger sq_time(SQVM* pVM)
	{
		CScriptNative native(pVM);
		return native.PushUnsigned(SharedUtility::GetTime());
	}

	// "getTickCount": the same clock as "time".
	SQInteger sq_getTickCount(SQVM* pVM)
	{
		CScriptNative native(pVM);
		return native.PushUnsigned(SharedUtility::GetTime());
	}

	void NewIntegerSlot(SQVM* pVM, const char* szKey, int iValue)
	{
		sq_pushstring(pVM, szKey, -1);
		sq_pushinteger(pVM, iValue);
		sq_newslot(pVM, -3, SQFalse);
	}

	// "date": { day, month, year, yearday } of the local date.
	SQInteger sq_date(SQVM* pVM)
	{
		time_t now = time(nullptr);
		tm localTime = {};
		localtime_r(&now, &localTime);

		sq_newtable(pVM);
		NewIntegerSlot(pVM, "day", localTime.tm_mday);
		NewIntegerSlot(pVM, "month", localTime.tm_mon + 1);
		NewIntegerSlot(pVM, "year", localTime.tm_year + 1900);
		NewIntegerSlot(pVM, "yearday", localTime.tm_yday);
		return 1;
	}

	// "getPlayerCount"
	SQInteger sq_getPlayerCount(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CPlayerManager* pPlayerManager = pCore ? pCore->GetPlayerManager() : nullptr;
		return native.PushUnsigned(pPlayerManager ? pPlayerManager->GetCount() : 0);
	}

	// "getMaxPlayers"
	SQInteger sq_getMaxPlayers(SQVM* pVM)
	{
		CScriptNative native(pVM);
		return native.PushInteger(CSettings::GetInteger("maxplayers"));
	}

	// "getServerName"
	SQInteger sq_getServerName(SQVM* pVM)
	{
		CScriptNative native(pVM);
		return native.PushString(CSettings::GetString("hostname"));
	}

	// "str_rand": random letters and digits; false for a length below 0 or above 65535.
	SQInteger sq_str_rand(SQVM* pVM)
	{
		CScriptNative native(pVM);
		SQInteger iLength = 0;

		if(!native.Read(iLength) || iLength < 0 || iLength > STR_RAND_MAX_LENGTH)
			return native.PushFalse();

		return native.PushString(SharedUtility::str_rand((unsigned int)iLength));
	}

	// "int_concat": the digits of a followed by those of b.
	SQInteger sq_int_concat(SQVM* pVM)
	{
		CScriptNative native(pVM);
		int a = 0;
		int b = 0;

		if(!native.Read(a) || !native.Read(b))
			return native.PushFalse();

		return native.PushInteger(SharedUtility::int_concat(a, b));
	}
}

void CSystemNatives::Register(CScriptingManager* pManager)
{
	pManager->RegisterFunction("log", sq_log, 1, "s");
	pManager->RegisterFunction("time", sq_time, 0, "");
	pManager->RegisterFunction("getTickCount", sq_getTickCount, 0, "");
	pManager->RegisterFunction("date", sq_date, 0, "");
	pManager->RegisterFunction("getPlayerCount", sq_getPlayerCount, 0, "");
	pManager->RegisterFunction("getMaxPlayers", sq_getMaxPlayers, 0, "");
	pManager->RegisterFunction("getServerName", sq_getServerName, 0, "");
	pManager->RegisterFunction("str_rand", sq_str_rand, 1, "i");
	pManager->RegisterFunction("int_concat", sq_int_concat, 2, "ii");
}
