// CSystemNatives: "log", "time", "getTickCount", "date", "getPlayerCount", "getMaxPlayers", "getServerName",
// "str_rand", "int_concat".
#pragma once

class CScriptingManager;

class CSystemNatives
{
public:
	static void Register(CScriptingManager* pManager);
};
