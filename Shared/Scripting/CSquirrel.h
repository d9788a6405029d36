// CSquirrel: one server script and the Squirrel machine it owns.
//
// Machine layout: the root table is pushed right after opening and stays at the
// bottom of the stack for the machine's life; registrations add slots to the
// table at -3 (the root table, or a class under construction); every call
// restores the stack top it found.
//
// Only the scripting manager creates, loads, executes and unloads scripts, and
// only on the main thread (tests run a machine of their own without a manager).
//
// The machine and its threads (coroutines) record the script as their shared foreign
// pointer: a native, the error handlers and every reference into the machine find the
// script, its loader and its manager from the machine they run on.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <squirrel.h>

#include "CString.h"
#include "Scripting/CScriptLoader.h"
#include "Scripting/CSquirrelArguments.h"
#include "Scripting/CSquirrelObject.h"

class CScriptingManager;
class CScriptProfiler;
struct SScriptTimes;

// One member function of a script class (a static table ends with a null name).
struct ScriptClassMemberDecl
{
	const char* szFunctionName;
	SQFUNCTION sqFunc;
	int iParamCount;                // convention of CSquirrel::RegisterFunction
	const char* szFunctionTemplate; // type letters, or null
};

// One script class: its name in the root table, an optional base class name
// (looked up in the root table), and its member table.
struct SquirrelClassDecl
{
	const char* name;
	const char* base;
	ScriptClassMemberDecl* members;
};

// Deepest script call stack a machine may build. Beyond it the script is stopped
// (its machine cannot continue safely), instead of recursing until memory runs out.
#define SCRIPT_MAX_CALL_DEPTH 10000
// Longest time one call into the scripts (loading a script, one event, one
// command, one timer, with everything they call) may run. Beyond it the running
// script is stopped, so an endless loop cannot hang the server; clients are
// still connected after it (their time-out is longer).
#define SCRIPT_MAX_RUN_SECONDS 5

class CSquirrel
{
public:
	// pManager (may be null: a machine on its own) lists the script and hosts it; it
	// outlives the script.
	explicit CSquirrel(CScriptingManager* pManager = nullptr);
	~CSquirrel();

	// The script whose machine pVM is, or is a thread of; null for a machine no script
	// opened. Valid from Load until the machine has closed.
	static CSquirrel* FromVM(SQVM* pVM);
	// The same, but only a script its manager lists (not one unloaded while it still
	// runs, nor one on its own): the script natives and error handlers act for.
	static CSquirrel* Owner(SQVM* pVM);
	// The machine (not a thread) that pVM is or belongs to, also while it closes; pVM
	// itself for a machine no script opened.
	static SQVM* RootOf(SQVM* pVM);

	// Opens the machine with its standard libraries (io, blob, math, string).
	// False, with no machine opened, when no file exists at strPath.
	bool Load(String strName, String strPath);
	// Publishes SCRIPT_NAME and SCRIPT_PATH and runs the file once. True when it
	// compiled and its top-level code ran without a runtime error.
	bool Execute();
	// Closes the machine (every reference into it is released first). When the
	// machine is running a call right now, closing waits until that call returns.
	void Unload();

	// Adds a native function as a slot of the table at -3 (the root table or a
	// class under construction). iParamCount: -1 no check; 0 or more exactly that
	// many script arguments; -2 any number; -3 and below at least -iParamCount - 2.
	// strTemplate holds type letters ("i" integer, "f" float, "b" bool, "s" string,
	// "t" table, "c" function, "p" user pointer, "." any) for the arguments,
	// without the receiver.
	void RegisterFunction(String strName, SQFUNCTION pfnFunction, int iParamCount, String strTemplate);
	// Adds a root-table slot strName = value.
	void RegisterConstant(String strName, const CSquirrelArgument& value);
	// Creates the class with its members in the root table; false when the base
	// class is not found or the class cannot be created (nothing is added).
	bool RegisterClass(SquirrelClassDecl* pClassDecl);

	// Calls pFunction with pArguments (may be null); the value on top of the stack
	// serves as "this". On success *pReturn (may be null) receives the result.
	// The stack top is restored in every outcome. False when the machine is not
	// open, the function belongs to another machine or the call raised an error.
	bool Call(const SQObjectPtr& pFunction, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn);
	// The same with the iArguments values that fnPush pushes onto the machine as the
	// arguments (values a CSquirrelArguments cannot hold: tables by reference, 64-bit
	// integers). fnPush runs inside the guarded call, so a value too large for the memory
	// bound stops the script, not the server.
	bool CallPushing(const SQObjectPtr& pFunction, SQInteger iArguments, const std::function<void(SQVM*)>& fnPush);

	SQVM* GetVM() const { return m_pVM; }
	CScriptingManager* GetManager() const { return m_pManager; }
	// Whether the manager lists the script (set by the manager).
	bool IsListed() const { return m_bListed; }
	void SetListed(bool bListed) { m_bListed = bListed; }
	// The loader of the open machine; null before Load and once the machine closes.
	CScriptLoader* GetLoader() { return m_loader.IsAttached() ? &m_loader : nullptr; }
	// The live references into the machine (CSquirrelObjectRef keeps it for itself).
	const std::shared_ptr<CSquirrelReferences>& GetReferences() const { return m_pReferences; }
	String GetName() const { return m_strName; }
	String GetPath() const { return m_strPath; }
	// True while a call into this machine is running (on the native stack).
	bool IsBusy() const { return m_iCallDepth > 0; }
	// Whether the modules were told of this script (set by the scripting manager).
	bool IsAnnounced() const { return m_bAnnounced; }
	void SetAnnounced(bool bAnnounced) { m_bAnnounced = bAnnounced; }
	// Where the time of this script's calls is charged (the scripting manager sets it when
	// loading); both null: not measured. Neither is owned; both outlive the script.
	void SetProfile(CScriptProfiler* pProfiler, SScriptTimes* pTimes)
	{
		m_pProfiler = pProfiler;
		m_pTimes = pTimes;
	}

	// Where a message about this script points, for the operator: "resource 'race',
	// resources/race/server/main.nut, line 12, column 5". The line and column are left out
	// when 0, the resource for a script outside any. szSource names other compiled text
	// (a file the script loaded, a compiled string) when it is not the script file itself.
	String DescribePlace(const char* szSource = nullptr, long long iLine = 0, long long iColumn = 0) const;
	// The place of the script code that called the native running on pVM: the innermost
	// frame of script code, its line as the file has it. Empty when pVM is no script's.
	static String DescribeCaller(SQVM* pVM);
	// The line (as the file has it) of the innermost script code running on pVM; 0 when
	// there is none.
	static long long CallerLine(SQVM* pVM);
	// True the first time strKey is given for this machine: a problem of the script that
	// every call would hit is reported once.
	bool MarkReported(const String& strKey);

	// Whether the script call running on this thread has used up its time
	// (SCRIPT_MAX_RUN_SECONDS). Natives that can run long (database queries) end
	// early when it has; once it answered true, the script is stopped at its
	// next line.
	static bool IsOutOfTime();

	static void PrintFunction(SQVM* pVM, const SQChar* szFormat, ...);
	static void ErrorFunction(SQVM* pVM, const SQChar* szFormat, ...);
	static void CompileErrorFunction(SQVM* pVM, const SQChar* szError, const SQChar* szSource, SQInteger iLine,
	                                 SQInteger iColumn);

private:
	CScriptingManager* m_pManager;
	SQVM* m_pVM;
	// The machine as long as it exists, also while it closes (m_pVM is null by then).
	SQVM* m_pRootVM;
	bool m_bListed;
	std::shared_ptr<CSquirrelReferences> m_pReferences;
	String m_strName;
	String m_strPath;
	int m_iCallDepth;
	bool m_bCloseWhenIdle;
	bool m_bAnnounced;
	CScriptProfiler* m_pProfiler;
	SScriptTimes* m_pTimes;
	CScriptLoader m_loader;
	std::set<std::string> m_reported;

	void Close();
	template <class TRun> bool RunGuarded(SQInteger iTop, TRun fnRun);
	static bool CanStopHere();
	static void HandleStoppedScripts();
	static SQInteger sq_suspend(SQVM* pVM);
	static SQInteger sq_file_constructor(SQVM* pVM);
	static void DebugHook(SQVM* pVM, SQInteger iType, const SQChar* szSource, SQInteger iLine,
	                      const SQChar* szFunction);

	friend class CScriptCallGuard;
};
