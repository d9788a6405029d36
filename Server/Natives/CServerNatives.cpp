#include "Natives/CServerNatives.h"

#include "CCore.h"
#include "CWhoWas.h"
#include "Common.h"
#include "Network/Payloads.h"
#include "Network/CNetworkStats.h"
#include "Natives/CPlayerNatives.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CServerScriptHost.h"
#include "Scripting/ScriptBinder.h"

namespace
{
// "setGameModeText": shown to server browsers; clients are not told.
bool SetGameModeText(CScriptNative& native, const String& strText)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (!pHost)
		return false;
	pHost->GetCore().SetGameModeText(strText.Get());
	return true;
}

// "setMapName": shown to server browsers; clients are not told.
bool SetMapName(CScriptNative& native, const String& strName)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (!pHost)
		return false;
	pHost->GetCore().SetMapName(strName.Get());
	return true;
}

// "setWeather": the identifier is passed through unchecked. Clients that join later
// get it in the handshake answer.
bool SetWeather(CScriptNative& native, const String& strWeather)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (!pHost)
		return false;
	pHost->GetCore().SetWeather(strWeather.Get());

	Payload::SetPlayerWeather payload;
	payload.strText = strWeather;
	pHost->Send(payload, INVALID_ENTITY_ID, true);
	return true;
}

// "getNetworkStats": the same table as "getPlayerNetworkStats", filled with RakNet's
// totals over all connections (all zero while the server has no network).
CSquirrelArgument GetNetworkStats(CScriptNative& native)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	CNetStats stats;
	CNetworkStats::GetStats(pHost ? pHost->GetNetwork().GetRakPeer() : nullptr, &stats, INVALID_ENTITY_ID);
	return CPlayerNatives::MakeStatsTable(stats);
}

// "getWhoWas": one table per departed player, newest first.
CSquirrelArgument GetWhoWas(CScriptNative& native)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	CSquirrelArguments* pEntries = new CSquirrelArguments();
	CSquirrelArgument entries(pEntries, true);
	for (const SWhoWas& entry : pHost ? pHost->GetCore().GetWhoWas().GetList() : std::list<SWhoWas>())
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
	return entries;
}

void ClearWhoWas(CScriptNative& native)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (pHost)
		pHost->GetCore().GetWhoWas().Clear();
}

unsigned int GetWhoWasCount(CScriptNative& native)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	return pHost ? pHost->GetCore().GetWhoWas().Count() : 0;
}

// "shutdown": the calling script goes on; the main loop ends after the current pass.
bool Shutdown(CScriptNative& native)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (!pHost)
		return false;
	pHost->GetCore().SetActive(false);
	return true;
}
} // namespace

void CServerNatives::Register(CScriptingManager* pManager)
{
	ScriptBind<&SetGameModeText>(pManager, "setGameModeText");
	ScriptBind<&SetMapName>(pManager, "setMapName");
	ScriptBind<&SetWeather>(pManager, "setWeather");
	ScriptBind<&GetNetworkStats>(pManager, "getNetworkStats");
	ScriptBind<&GetWhoWas>(pManager, "getWhoWas");
	ScriptBind<&ClearWhoWas>(pManager, "clearWhoWas");
	ScriptBind<&GetWhoWasCount>(pManager, "getWhoWasCount");
	ScriptBind<&Shutdown>(pManager, "shutdown");
}
