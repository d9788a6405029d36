// CServerNatives: script functions over server-wide state held by the core
// (game-mode text, map name, weather), the who-was history and shutting down.
// Main thread only.
#pragma once

class CScriptingManager;

class CServerNatives
{
public:
	// "setGameModeText", "setMapName", "setWeather", "getNetworkStats", "getWhoWas",
	// "clearWhoWas", "getWhoWasCount", "shutdown", in that order.
	static void Register(CScriptingManager* pScriptingManager);
};
