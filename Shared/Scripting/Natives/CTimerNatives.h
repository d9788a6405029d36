// CTimerNatives: the script class "timer".
//
//	local t = timer(function(a, b) { print(a + b); }, 1000, 3, 1, 2);
//	t.IsActive(); t.Kill(); typeof t == "timer"
//
// The instance keeps the id of its timer (not a pointer): once the timer has
// ended, the object can never reach another timer.
#pragma once

class CScriptingManager;

class CTimerNatives
{
public:
	static void Register(CScriptingManager* pManager);
};
