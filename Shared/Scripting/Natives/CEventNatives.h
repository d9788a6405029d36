// CEventNatives: "addEventHandler", "removeEventHandler", "callEvent" and
// "addCommandHandler". Wrong arguments make them return false; none of them
// raises a script error of its own.
#pragma once

class CScriptingManager;

class CEventNatives
{
public:
	static void Register(CScriptingManager* pManager);
};
