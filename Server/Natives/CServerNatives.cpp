#include "Natives/CServerNatives.h"

#include "CCore.h"
#include "CWhoWas.h"
#include "Common.h"
#include "Network/CNetworkHelpers.h"
#include "Network/CPayload.h"
#include "Network/CNetworkStats.h"
#include "Natives/CPlayerNatives.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"

// "setGameModeText": shown to server browsers; clients are not told.
static SQInteger sq_setGameModeText(SQVM* pVM)
{
	CScriptNative native(pVM);
	String strText;
	if(!native.Read(strText) || !pCore)
		return native.PushFalse();
	pCore->SetGameModeText(strText.Get());
	return native.PushTrue();
}

// "setMapName": shown to server browsers; clients are not told.
static SQInteger sq_setMapName(SQVM* pVM)
{
	CScriptNative native(pVM);
	String strName;
	if(!native.Read(strName) || !pCore)
		return native.PushFalse();
	pCore->SetMapName(strName.Get());
	return native.PushTrue();
}

// "setWeather": the identifier is passed through unchecked. Clients that join later
// get it in the handshake answer.
static SQInteger sq_setWeather(SQVM* pVM)
{
	CScriptNative native(pVM);
	String strWeather;
	if(!native.Read(strWeather) || !pCore)
		return native.PushFalse();
	pCore->SetWeather(strWeather.Get());

	RakNet::BitStream bitStream;
	CPayload::WriteString(&bitStream, strWeather);
	CNetworkHelpers::Send("RPC_Script_SetPlayerWeather", &bitStream, HIGH_PRIORITY, RELIABLE,
		INVALID_ENTITY_ID, true);
	return native.PushTrue();
}

// "getNetworkStats": the same table as "getPlayerNetworkStats", filled with RakNet's
// totals over all connections (all zero while the server has no network).
static SQInteger sq_getNetworkStats(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetStats stats;
	CNetworkStats::GetStats(&stats, INVALID_ENTITY_ID);
	return native.PushValue(CPlayerNatives::MakeStatsTable(stats));
}

// "getWhoWas": one table per departed player, newest first.
static SQInteger sq_getWhoWas(SQVM* pVM)
{
	CScriptNative native(pVM);
	CSquirrelArguments* pEntries = new CSquirrelArguments();
	for(const SWhoWas& entry : CWhoWas::GetList())
	{
		CSquirrelArguments* pTable = new CSquirrelArguments();
		pTable->push("name");
		pTable->push(entry.strNick);
		pTable->push("serial");
		pTable->push(entry.strSerial);
		pTable->push("ip");
		pTable->push(entry.strIp);
		pTable->push("port");
		pTable->push((int)entry.usPort);
		pTable->push("time");
		pTable->push(entry.uiTime); // milliseconds cut to 32 bits, as a signed script integer
		pEntries->push(pTable, false);
	}
	return native.PushValue(CSquirrelArgument(pEntries, true));
}

// "clearWhoWas"
static SQInteger sq_clearWhoWas(SQVM* pVM)
{
	CScriptNative native(pVM);
	CWhoWas::Clear();
	return native.PushTrue();
}

// "getWhoWasCount"
static SQInteger sq_getWhoWasCount(SQVM* pVM)
{
	CScriptNative native(pVM);
	return native.PushUnsigned(CWhoWas::Count());
}

// "shutdown": the calling script goes on; the main loop ends after the current pass.
static SQInteger sq_shutdown(SQVM* pVM)
{
	CScriptNative native(pVM);
	if(!pCore)
		return native.PushFalse();
	pCore->SetActive(false);
	return native.PushTrue();
}

void CServerNatives::Register(CScriptingManager* pScriptingManager)
{
	pScriptingManager->RegisterFunction("setGameModeText", sq_setGameModeText, 1, "s");
	pScriptingManager->RegisterFunction("setMapName", sq_setMapName, 1, "s");
	pScriptingManager->RegisterFunction("setWeather", sq_setWeather, 1, "s");
	pScriptingManager->RegisterFunction("getNetworkStats", sq_getNetworkStats, 0, "");
	pScriptingManager->RegisterFunction("getWhoWas", sq_getWhoWas, 0, "");
	pScriptingManager->RegisterFunction("clearWhoWas", sq_clearWhoWas, 0, "");
	pScriptingManager->RegisterFunction("getWhoWasCount", sq_getWhoWasCount, 0, "");
	pScriptingManager->RegisterFunction("shutdown", sq_shutdown, 0, "");
}
