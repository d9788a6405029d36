#include "Scripting/Natives/CSystemNatives.h"

#include <ctime>
#include <optional>

#include "CLogFile.h"
#include "CSettings.h"
#include "Scripting/CScriptHost.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptBinder.h"
#include "SharedUtility.h"

// Longest text "str_rand" makes; longer requests would only let a script exhaust memory.
#define STR_RAND_MAX_LENGTH 65535

namespace
{
// "log": the text is data, never a format.
void Log(const String& strText)
{
	CLogFile::Printf("%s", strText.Get());
}

// "time" and "getTickCount": milliseconds since the epoch, cut to 32 bits (so it may be
// negative).
unsigned int GetTime()
{
	return SharedUtility::GetTime();
}

// "date": { day, month, year, yearday } of the local date.
CSquirrelArgument Date()
{
	time_t now = time(nullptr);
	tm localTime = {};
	localtime_r(&now, &localTime);

	CSquirrelArguments* pTable = new CSquirrelArguments();
	CSquirrelArgument table(pTable, false);
	pTable->push("day");
	pTable->push(localTime.tm_mday);
	pTable->push("month");
	pTable->push(localTime.tm_mon + 1);
	pTable->push("year");
	pTable->push(localTime.tm_year + 1900);
	pTable->push("yearday");
	pTable->push(localTime.tm_yday);
	return table;
}

unsigned int GetPlayerCount(CScriptNative& native)
{
	CScriptHost* pHost = native.GetHost();
	return pHost ? pHost->GetPlayerCount() : 0;
}

int GetMaxPlayers()
{
	return CSettings::GetInteger("maxplayers");
}

const char* GetServerName()
{
	return CSettings::GetString("hostname");
}

// "str_rand": random letters and digits; false for a length below 0 or above 65535.
std::optional<String> StrRand(SQInteger iLength)
{
	if (iLength < 0 || iLength > STR_RAND_MAX_LENGTH)
		return std::nullopt;
	return SharedUtility::str_rand((unsigned int)iLength);
}

// "int_concat": the digits of a followed by those of b.
int IntConcat(int a, int b)
{
	return SharedUtility::int_concat(a, b);
}
} // namespace

void CSystemNatives::Register(CScriptingManager* pManager)
{
	ScriptBind<&Log>(pManager, "log");
	ScriptBind<&GetTime>(pManager, "time");
	ScriptBind<&GetTime>(pManager, "getTickCount");
	ScriptBind<&Date>(pManager, "date");
	ScriptBind<&GetPlayerCount>(pManager, "getPlayerCount");
	ScriptBind<&GetMaxPlayers>(pManager, "getMaxPlayers");
	ScriptBind<&GetServerName>(pManager, "getServerName");
	ScriptBind<&StrRand>(pManager, "str_rand");
	ScriptBind<&IntConcat>(pManager, "int_concat");
}
