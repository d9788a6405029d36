// CBanNatives: "banPlayer", "banSerial", "unbanSerial", "isSerialBanned" over the
// server's ban list (Bans/CBanManager.h). Durations are milliseconds; -1 (UNBAN_NEVER)
// bans for ever. A banner id that is no connected player (ENTITY_ID_CONSOLE = 1001
// included) is recorded as "Console".
#pragma once

class CScriptingManager;

class CBanNatives
{
public:
	static void Register(CScriptingManager* pManager);
};
