// CScriptingManager: the registry of everything scripts can use and of every
// loaded server script.
//
// Script function groups register here once, from the constructor, in the fixed
// order of the program's host (CScriptHost::RegisterNatives). Everything registered is
// installed into every machine this manager loads, and into machines already
// loaded when something is registered later. The manager reaches the program that runs
// the scripts only through that host.
//
// Registration API for a group's static Register(CScriptingManager* pManager):
//   pManager->RegisterFunction("getPlayerName", sq_getPlayerName, 1, "i");
//   pManager->NewClass(&__timer_decl);              // a static SquirrelClassDecl
//   pManager->RegisterConstant("MAX_PLAYERS", CSquirrelArgument(1000));
// Parameter count convention (the receiver is not counted):
//   -1  no check at all: the native reads whatever it gets
//    n  exactly n script arguments (0: none)
//   -2  any number of arguments
//   -k  (k >= 3) at least k - 2 arguments
// Type letters, one per argument, checked for the arguments present:
//   "i" integer, "f" float (an integer is refused), "b" bool, "s" string,
//   "t" table, "c" function, "p" user pointer, "." any; "" no type check.
// See Scripting/ScriptNative.h for how a native reads arguments and pushes results.
//
// Main thread only, except Call (documented below).
#pragma once

#include <list>
#include <vector>

#include <squirrel.h>

#include "CString.h"
#include "Scripting/CSquirrel.h"
#include "Scripting/CSquirrelArguments.h"
#include "Scripting/CSquirrelObject.h"

struct ScriptingFunction
{
	String strName;
	SQFUNCTION pfnFunction;
	int iParameterCount;
	String strTemplate;
};

struct ScriptingConstant
{
	String strName;
	CSquirrelArgument value;
};

class CScriptHost;
class CScriptProfiler;

class CScriptingManager
{
public:
	// Registers the host's script function groups and the default constants. The host is
	// not owned and must outlive the manager.
	explicit CScriptingManager(CScriptHost& host);
	~CScriptingManager();

	CScriptHost& GetHost() const { return m_host; }

	void RegisterFunction(String strName, SQFUNCTION pfnFunction, int iParamCount, String strTemplate);
	// pClassDecl is not owned: it must be a static table.
	void NewClass(SquirrelClassDecl* pClassDecl);
	void RegisterConstant(String strName, CSquirrelArgument value);
	void RegisterDefaultConstants();

	// Loads, prepares, runs and announces one script; null on failure (missing
	// file, compile error, runtime error in the top-level code).
	CSquirrel* Load(String strName, String strPath);
	// Unloads the first loaded script of that name; false when there is none.
	bool Unload(String strName);
	// Unloads the first loaded script loaded from that path; false when none.
	// Resources stop their scripts this way: script names repeat across
	// resources (every resource may have a "main.nut"), their paths do not.
	bool UnloadPath(String strPath);
	// Shutdown: unloads every script as Unload does, "onScriptExit" included, in load
	// order; scripts loaded while that runs close without events. Modules are told of
	// each machine before it closes.
	void UnloadAll();

	// The first loaded script whose machine is pVM (exact handle); null when none.
	// Safe with handles of machines that were closed long ago. A native finds the script
	// of its running machine with CSquirrel::Owner instead.
	CSquirrel* Get(SQVM* pVM);
	// The first loaded script with that name (case-sensitive); null when none.
	CSquirrel* Get(String strName);

	// Calls the function in the loaded script whose machine is pVM; nothing when
	// none. Also used by the web-request worker, which must hold the lock that
	// serialises it with the main thread's script activity.
	void Call(const SQObjectPtr& pFunction, CSquirrelArguments* pArguments, SQVM* pVM);
	// The same with the given values as the arguments (CSquirrelArguments::pushEach).
	template <typename... T> void CallWith(const SQObjectPtr& pFunction, SQVM* pVM, const T&... values)
	{
		CSquirrelArguments arguments;
		arguments.pushEach(values...);
		Call(pFunction, &arguments, pVM);
	}

	// A script whose machine broke (stopped by a time, memory or call-depth bound):
	// withdraws its handlers, commands and timers and tells the modules; the script
	// stays listed with its machine closed until its resource stops.
	void HandleScriptFailure(CSquirrel* pScript);

	const std::list<CSquirrel*>& GetScripts() const { return m_scripts; }

	// Scripts loaded from now on have their call times charged to their resource there
	// (to "script <name>" outside any resource). Not owned; must outlive every script.
	void SetProfiler(CScriptProfiler* pProfiler) { m_pProfiler = pProfiler; }

private:
	CScriptHost& m_host;
	CScriptProfiler* m_pProfiler = nullptr;
	std::list<CSquirrel*> m_scripts;
	std::list<ScriptingFunction*> m_functions;
	std::list<ScriptingConstant*> m_constants;
	std::list<SquirrelClassDecl*> m_classes;
	// Unloaded scripts whose machine was still running a call; destroyed once idle.
	std::list<CSquirrel*> m_retired;

	bool Unload(CSquirrel* pScript);
	void Unlist(CSquirrel* pScript);
	void Withdraw(CSquirrel* pScript);
	void Destroy(CSquirrel* pScript);
	void PurgeRetired();
};
