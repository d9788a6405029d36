// CScriptHost: what the scripting manager and the script functions need from the program
// that runs the scripts (the server's is CServerScriptHost): the registries scripts add
// handlers and timers to, the program's own script function groups, its extension modules,
// the resource a script belongs to, where script errors are counted, and the look-ups of
// the shared script functions. The scripting runtime reaches the program only through it.
//
// A script function finds the host of its machine through CScriptNative::GetHost.
//
// Main thread only.
#pragma once

#include <squirrel.h>

#include "CString.h"
#include "Common.h"

class CCommands;
class CEvents;
class CScriptingManager;
class CSquirrel;
class CTimerManager;

class CScriptHost
{
public:
	virtual ~CScriptHost() = default;

	// Registers every script function group the program offers, in its fixed order
	// (functions are installed into machines in that order; a later group would replace
	// an earlier group's function of the same name). Called once, from the manager's
	// constructor, before the default constants.
	virtual void RegisterNatives(CScriptingManager& manager) = 0;

	// The registries of event handlers, command handlers and timers; they outlive every
	// script of the manager.
	virtual CEvents& GetEvents() = 0;
	virtual CCommands& GetCommands() = 0;
	virtual CTimerManager& GetTimers() = 0;

	// Extension modules hear of a machine once its script's top-level code has run, and
	// again right before it closes.
	virtual void AnnounceScript(SQVM* pVM) = 0;
	virtual void WithdrawScript(SQVM* pVM) = 0;

	// The name of the resource the script belongs to; empty for a script outside any.
	virtual String GetResourceOf(const CSquirrel& script) = 0;

	// Counts one runtime or compile error of a script.
	virtual void CountScriptError() = 0;

	// Connected players, and the id of the player with exactly that name
	// (INVALID_ENTITY_ID when nobody has it).
	virtual unsigned int GetPlayerCount() = 0;
	virtual EntityId FindPlayerByName(const String& strName) = 0;
};
