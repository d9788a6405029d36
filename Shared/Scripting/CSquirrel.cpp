#include "Scripting/CSquirrel.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>

#include "CEvents.h"
#include "CLogFile.h"
#include "Perf/CScriptProfiler.h"
#include "Scripting/CScriptHost.h"
#include "Scripting/CScriptMemory.h"
#include "Scripting/CScriptingManager.h"
#include "SharedUtility.h"
#include "TestLimits.h"

namespace
{
// SCRIPT_MAX_RUN_SECONDS, unless a test run changed it (TestLimits.h); read once.
// Tests shorten it to wait out the bound, and lengthen it (at most to 120 s) where a
// script's real work, slow on a busy machine, must not be cut short by the clock.
inline int MaxRunSeconds()
{
	static const int s_iSeconds = (int)TestLimit("SCRIPT_SECONDS", SCRIPT_MAX_RUN_SECONDS, 120);
	return s_iSeconds;
}

// Why a running script is stopped.
enum class eScriptStop
{
	CallDepth, // its call stack grew past SCRIPT_MAX_CALL_DEPTH
	RunTime,   // one call ran longer than SCRIPT_MAX_RUN_SECONDS
	Memory,    // it asked for a block too large, or scripts hold too much
};

// Thrown by the debug hook, at a line or call event where the machine is in a
// consistent state. The interpreter has no other way out of a running script:
// unwinding leaves every machine it passes through unusable, so those scripts
// are stopped.
struct CScriptStopped
{
	eScriptStop reason;
};

// The scripts an unwinding passed through. Script machines run on the main
// thread only, so in practice this and the guarded calls below are the main thread's.
thread_local std::vector<CSquirrel*> t_brokenScripts;

// The clock of the running-time bound. Every outermost call reads it, so it is
// the kernel's coarse monotonic clock: a few nanoseconds instead of tens, at a
// resolution of a few milliseconds, which a bound of seconds does not feel.
struct ScriptClock
{
	typedef std::chrono::nanoseconds duration;
	typedef duration::rep rep;
	typedef duration::period period;
	typedef std::chrono::time_point<ScriptClock> time_point;
	static const bool is_steady = true;

	static time_point now() noexcept
	{
		timespec now;
		clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
		return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
	}
};

// The script that ran when a stop was raised, and why; the time by which the
// outermost guarded call must end; hook events since the clock was last read.
// Read and written by every guarded call, so kept together: one thread-local
// address serves them all.
struct SGuardedCalls
{
	int iCount = 0; // guarded calls on this thread's native stack
	CSquirrel* pRunningScript = nullptr;
	ScriptClock::time_point deadline;
	unsigned int uiHookEvents = 0;
};
thread_local SGuardedCalls t_calls;
thread_local CSquirrel* t_pStoppedScript = nullptr;
thread_local eScriptStop t_stopReason = eScriptStop::CallDepth;
thread_local size_t t_sRefusedRequest = 0;
// The file and line (as the file has them) at which the time or memory bound
// stopped the script; empty when the stop came elsewhere.
thread_local std::string t_strStopSource;
thread_local long long t_iStopLine = 0;

// An error raised inside an "onScriptError" handler is logged but not raised
// again, otherwise a handler that fails would call itself without end.
thread_local int t_iErrorEventDepth = 0;

void FormatMessage(char* szBuffer, size_t sSize, const SQChar* szFormat, va_list args)
{
	if (!szFormat)
	{
		szBuffer[0] = '\0';
		return;
	}
	vsnprintf(szBuffer, sSize, szFormat, args);
	szBuffer[sSize - 1] = '\0';
}

// The host of the manager listing the script; null for a machine on its own.
CScriptHost* HostOf(const CSquirrel* pScript)
{
	return pScript && pScript->GetManager() ? &pScript->GetManager()->GetHost() : nullptr;
}
} // namespace

// Counts a guarded call for the machine's and the thread's bookkeeping; the
// outermost one starts the clock of SCRIPT_MAX_RUN_SECONDS.
class CScriptCallGuard
{
public:
	explicit CScriptCallGuard(CSquirrel* pScript)
	    : m_calls(t_calls), m_pScript(pScript), m_pOuterScript(m_calls.pRunningScript),
	      m_pProfiler(pScript->m_pProfiler), m_pTimes(pScript->m_pTimes)
	{
		// The profiler reads the same coarse clock: the outermost call's one read serves both.
		if (m_calls.iCount == 0)
		{
			ScriptClock::time_point now = ScriptClock::now();
			m_calls.deadline = now + std::chrono::seconds(MaxRunSeconds());
			m_calls.uiHookEvents = 0;
			if (m_pProfiler)
				m_pProfiler->Enter(m_frame, (uint64_t)now.time_since_epoch().count());
		}
		else if (m_pProfiler)
			m_pProfiler->Enter(m_frame, CScriptProfiler::Now());
		++m_pScript->m_iCallDepth;
		++m_calls.iCount;
		m_calls.pRunningScript = pScript;
		CScriptMemory::EnterScript();
	}

	~CScriptCallGuard()
	{
		CScriptMemory::LeaveScript();
		m_calls.pRunningScript = m_pOuterScript;
		--m_pScript->m_iCallDepth;
		--m_calls.iCount;
		if (m_pProfiler)
			m_pProfiler->Leave(m_frame, m_pTimes);
	}

private:
	SGuardedCalls& m_calls;
	CSquirrel* m_pScript;
	CSquirrel* m_pOuterScript;
	CScriptProfiler* m_pProfiler;
	SScriptTimes* m_pTimes;
	CScriptProfiler::SFrame m_frame;
};

CSquirrel::CSquirrel(CScriptingManager* pManager)
    : m_pManager(pManager), m_pVM(nullptr), m_pRootVM(nullptr), m_bListed(false), m_iCallDepth(0),
      m_bCloseWhenIdle(false), m_bAnnounced(false), m_pProfiler(nullptr), m_pTimes(nullptr)
{
}

CSquirrel::~CSquirrel()
{
	// The machine records this object; it must not outlive it.
	Close();
}

CSquirrel* CSquirrel::FromVM(SQVM* pVM)
{
	return pVM ? (CSquirrel*)sq_getsharedforeignptr(pVM) : nullptr;
}

CSquirrel* CSquirrel::Owner(SQVM* pVM)
{
	CSquirrel* pScript = FromVM(pVM);
	return pScript && pScript->m_pManager && pScript->m_bListed ? pScript : nullptr;
}

SQVM* CSquirrel::RootOf(SQVM* pVM)
{
	CSquirrel* pScript = FromVM(pVM);
	return pScript && pScript->m_pRootVM ? pScript->m_pRootVM : pVM;
}

bool CSquirrel::Load(String strName, String strPath)
{
	if (m_pVM || !SharedUtility::Exists(strPath.Get()))
		return false;

	m_strName = strName;
	m_strPath = strPath;
	m_bCloseWhenIdle = false;
	m_reported.clear();

	m_pVM = sq_open(1024);
	m_pRootVM = m_pVM;
	m_pReferences = std::make_shared<CSquirrelReferences>();
	// Threads of this machine share its state; the script is recorded there so
	// natives called in a thread find their script and references.
	sq_setsharedforeignptr(m_pVM, (SQUserPointer)this);
	sqstd_seterrorhandlers(m_pVM);
	sq_setprintfunc(m_pVM, PrintFunction, ErrorFunction);
	sq_setcompilererrorhandler(m_pVM, CompileErrorFunction);
	// Line events (debug information) let the hook bound a script's running
	// time; the loader makes every loop body start with one.
	sq_enabledebuginfo(m_pVM, SQTrue);
	sq_setnativedebughook(m_pVM, DebugHook);

	sq_pushroottable(m_pVM);
	sqstd_register_iolib(m_pVM);
	sqstd_register_bloblib(m_pVM);
	sqstd_register_mathlib(m_pVM);
	sqstd_register_stringlib(m_pVM);

	// The call-depth and running-time bounds live in this machine's debug hook.
	// The base library's "setdebughook" would replace it (setdebughook(null)
	// switches it off, after which runaway recursion eats all memory) and
	// "enabledebuginfo(false)" would compile loops without line events: scripts
	// get neither.
	sq_pushstring(m_pVM, "setdebughook", -1);
	sq_deleteslot(m_pVM, -2, SQFalse);
	sq_pushstring(m_pVM, "enabledebuginfo", -1);
	sq_deleteslot(m_pVM, -2, SQFalse);

	// The io library's "file" keeps its constructor as the free value of one
	// that refuses devices and pipes.
	sq_pushstring(m_pVM, "file", -1);
	if (SQ_SUCCEEDED(sq_get(m_pVM, -2)) && sq_gettype(m_pVM, -1) == OT_CLASS)
	{
		sq_pushstring(m_pVM, "constructor", -1);
		sq_pushstring(m_pVM, "constructor", -1);
		if (SQ_SUCCEEDED(sq_get(m_pVM, -3)))
		{
			sq_newclosure(m_pVM, sq_file_constructor, 1);
			sq_setnativeclosurename(m_pVM, -1, "constructor");
			sq_newslot(m_pVM, -3, SQFalse);
		}
		else
			sq_pop(m_pVM, 1);
	}
	sq_pop(m_pVM, 1);

	sq_pushstring(m_pVM, "suspend", -1);
	sq_newclosure(m_pVM, sq_suspend, 0);
	sq_setnativeclosurename(m_pVM, -1, "suspend");
	sq_setparamscheck(m_pVM, -1, nullptr);
	sq_newslot(m_pVM, -3, SQFalse);

	m_loader.Attach(m_pVM);
	return true;
}

// Runs fnRun (code of this machine) under the guards, then restores the stack
// top iTop and closes the machine when that was asked for while it ran. A
// runaway script unwinds to the first guarded call outside all machines it
// broke, which stops them; that call fails and its caller goes on.
template <class TRun> bool CSquirrel::RunGuarded(SQInteger iTop, TRun fnRun)
{
	SQVM* pVM = m_pVM;
	bool bSucceeded = false;
	size_t sUsedBefore = CScriptMemory::GetUsed();
	try
	{
		CScriptCallGuard guard(this);
		bSucceeded = fnRun();
	}
	catch (const CScriptStopped&)
	{
		t_brokenScripts.push_back(this);
		if (!CanStopHere())
			throw;
		HandleStoppedScripts();
		return false;
	}
	catch (const CScriptMemoryRefused& refused)
	{
		// Raised by the allocator inside the innermost running script; from
		// here on it travels as a stop like the hook's.
		t_pStoppedScript = this;
		t_stopReason = eScriptStop::Memory;
		t_sRefusedRequest = refused.sRequest;
		t_strStopSource.clear();
		t_brokenScripts.push_back(this);
		if (!CanStopHere())
			throw CScriptStopped{eScriptStop::Memory};
		HandleStoppedScripts();
		return false;
	}

	if (m_pVM)
		sq_settop(pVM, iTop);
	if (m_iCallDepth == 0 && m_bCloseWhenIdle)
		Close();

	// A call that took the scripts past their memory bound in its last
	// statements returned before a line event noticed it; stopped here, it is
	// the one to go (and not the next script to run a line).
	if (m_pVM && m_iCallDepth == 0 && CScriptMemory::IsOverBudget() && CScriptMemory::GetUsed() > sUsedBefore)
	{
		t_pStoppedScript = this;
		t_stopReason = eScriptStop::Memory;
		t_sRefusedRequest = 0;
		t_strStopSource.clear();
		t_brokenScripts.push_back(this);
		HandleStoppedScripts();
		return false;
	}
	return bSucceeded;
}

bool CSquirrel::Execute()
{
	if (!m_pVM)
		return false;

	RegisterConstant("SCRIPT_NAME", CSquirrelArgument(m_strName));
	RegisterConstant("SCRIPT_PATH", CSquirrelArgument(m_strPath));

	SQVM* pVM = m_pVM;
	SQInteger iTop = sq_gettop(pVM);
	return RunGuarded(iTop,
	                  [pVM, this]()
	                  {
		                  // A failure is reported by the compiler's error handler.
		                  std::string strError;
		                  if (!m_loader.LoadFile(pVM, m_strPath.Get(), true, strError))
			                  return false;
		                  sq_pushroottable(pVM);
		                  return SQ_SUCCEEDED(sq_call(pVM, 1, SQFalse, SQTrue));
	                  });
}

void CSquirrel::Unload()
{
	if (!m_pVM)
		return;

	if (m_iCallDepth > 0)
	{
		// Closing a machine under its own running code would pull the stack from
		// under the interpreter; Call closes it when the outermost call returns.
		m_bCloseWhenIdle = true;
		return;
	}

	Close();
}

void CSquirrel::Close()
{
	if (!m_pVM)
		return;

	SQVM* pVM = m_pVM;
	m_pVM = nullptr;
	m_bCloseWhenIdle = false;
	m_pReferences->ReleaseAll();
	m_loader.Detach();
	sq_settop(pVM, 0);
	sq_close(pVM);
	m_pRootVM = nullptr;
}

void CSquirrel::RegisterFunction(String strName, SQFUNCTION pfnFunction, int iParamCount, String strTemplate)
{
	if (!m_pVM)
		return;

	sq_pushstring(m_pVM, strName.Get(), -1);
	sq_newclosure(m_pVM, pfnFunction, 0);
	sq_setnativeclosurename(m_pVM, -1, strName.Get());

	if (iParamCount != -1)
	{
		// The "." stands for the receiver, which the count includes too.
		String strMask;
		if (!strTemplate.IsEmpty())
			strMask.Format(".%s", strTemplate.Get());
		sq_setparamscheck(m_pVM, iParamCount + 1, strMask.IsEmpty() ? nullptr : strMask.Get());
	}

	sq_newslot(m_pVM, -3, SQFalse);
}

void CSquirrel::RegisterConstant(String strName, const CSquirrelArgument& value)
{
	if (!m_pVM)
		return;

	SQInteger iTop = sq_gettop(m_pVM);
	sq_pushroottable(m_pVM);
	sq_pushstring(m_pVM, strName.Get(), -1);
	value.push(m_pVM);
	sq_newslot(m_pVM, -3, SQFalse);
	sq_settop(m_pVM, iTop);
}

bool CSquirrel::RegisterClass(SquirrelClassDecl* pClassDecl)
{
	if (!m_pVM || !pClassDecl || !pClassDecl->name)
		return false;

	SQInteger iTop = sq_gettop(m_pVM);
	sq_pushroottable(m_pVM);
	sq_pushstring(m_pVM, pClassDecl->name, -1);

	bool bHasBase = false;
	if (pClassDecl->base)
	{
		sq_pushstring(m_pVM, pClassDecl->base, -1);
		if (SQ_FAILED(sq_get(m_pVM, -3)) || sq_gettype(m_pVM, -1) != OT_CLASS)
		{
			sq_settop(m_pVM, iTop);
			return false;
		}
		bHasBase = true;
	}

	if (SQ_FAILED(sq_newclass(m_pVM, bHasBase ? SQTrue : SQFalse)))
	{
		sq_settop(m_pVM, iTop);
		return false;
	}

	if (pClassDecl->members)
	{
		for (ScriptClassMemberDecl* pMember = pClassDecl->members; pMember->szFunctionName; ++pMember)
			RegisterFunction(pMember->szFunctionName, pMember->sqFunc, pMember->iParamCount,
			                 pMember->szFunctionTemplate ? pMember->szFunctionTemplate : "");
	}

	sq_newslot(m_pVM, -3, SQFalse);
	sq_settop(m_pVM, iTop);
	return true;
}

bool CSquirrel::Call(const SQObjectPtr& pFunction, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn)
{
	if (!m_pVM || !pFunction.BelongsTo(m_pVM))
		return false;

	SQVM* pVM = m_pVM;
	SQInteger iTop = sq_gettop(pVM);
	SQInteger iArguments = pArguments ? (SQInteger)pArguments->size() : 0;
	if (SQ_FAILED(sq_reservestack(pVM, iArguments + 4)))
		return false;

	// The function (it belongs here, as checked above), then the value that was on top
	// as "this", then the arguments.
	sq_pushobject(pVM, pFunction.Get());
	if (iTop > 0)
		sq_push(pVM, iTop);
	else
		sq_pushroottable(pVM);
	// Room for the arguments was made above (a container makes room for its contents).
	if (pArguments)
	{
		for (const CSquirrelArgument* pValue : *pArguments)
			pValue->push(pVM);
	}

	return RunGuarded(iTop,
	                  [pVM, iArguments, pReturn]()
	                  {
		                  bool bSucceeded =
		                      SQ_SUCCEEDED(sq_call(pVM, iArguments + 1, pReturn ? SQTrue : SQFalse, SQTrue));
		                  if (bSucceeded && pReturn)
			                  pReturn->SetFromStackResult(pVM, -1);
		                  return bSucceeded;
	                  });
}

bool CSquirrel::CallPushing(const SQObjectPtr& pFunction, SQInteger iArguments,
                            const std::function<void(SQVM*)>& fnPush)
{
	if (!m_pVM || !pFunction.BelongsTo(m_pVM))
		return false;

	SQVM* pVM = m_pVM;
	SQInteger iTop = sq_gettop(pVM);
	if (SQ_FAILED(sq_reservestack(pVM, iArguments + 16)))
		return false;

	sq_pushobject(pVM, pFunction.Get());
	if (iTop > 0)
		sq_push(pVM, iTop);
	else
		sq_pushroottable(pVM);

	return RunGuarded(iTop,
	                  [pVM, iArguments, &fnPush]()
	                  {
		                  fnPush(pVM);
		                  return SQ_SUCCEEDED(sq_call(pVM, iArguments + 1, SQFalse, SQTrue));
	                  });
}

// "suspend": ([value]) — a thread of the machine suspends itself and its caller
// wakes it. The machine itself has nobody to wake it, and a suspended machine
// refuses every later call, so there it is an error.
SQInteger CSquirrel::sq_suspend(SQVM* pVM)
{
	if (RootOf(pVM) == pVM)
		return sq_throwerror(pVM, "only a thread can be suspended");
	return sq_suspendvm(pVM);
}

bool CSquirrel::CanStopHere()
{
	// The unwinding ends at the first guarded call below which none of the
	// broken machines runs any more: its caller (the core, or a native of
	// another script that raised an event) sees a failed call and goes on.
	for (CSquirrel* pScript : t_brokenScripts)
	{
		if (pScript->m_iCallDepth > 0)
			return false;
	}
	return true;
}

// "file" constructor: (path, mode) — a device or pipe that exists ("/dev/stdin")
// is refused, as reading it could block the server; everything else goes to the
// io library's own constructor.
SQInteger CSquirrel::sq_file_constructor(SQVM* pVM)
{
	SQInteger iTop = sq_gettop(pVM);
	const SQChar* szPath = nullptr;
	if (iTop >= 3 && sq_gettype(pVM, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(pVM, 2, &szPath)) &&
	    SharedUtility::Exists(szPath) && !SharedUtility::IsRegularFile(szPath))
		return sq_throwerror(pVM, "only regular files can be opened");

	// The io library's constructor is the free value, on top; the receiver and
	// the arguments are passed on as they came.
	sq_push(pVM, iTop);
	for (SQInteger i = 1; i < iTop; ++i)
		sq_push(pVM, i);
	if (SQ_FAILED(sq_call(pVM, iTop - 1, SQFalse, SQTrue)))
		return SQ_ERROR;
	return 0;
}

void CSquirrel::HandleStoppedScripts()
{
	// No broken machine is on the native stack any more, so they can be closed now.
	std::vector<CSquirrel*> brokenScripts;
	brokenScripts.swap(t_brokenScripts);
	CSquirrel* pCulprit = t_pStoppedScript;
	t_pStoppedScript = nullptr;
	std::vector<CSquirrel*> stopped;
	for (CSquirrel* pScript : brokenScripts)
	{
		bool bSeen = false;
		for (CSquirrel* pStopped : stopped)
			bSeen = bSeen || pStopped == pScript;
		if (bSeen)
			continue;
		stopped.push_back(pScript);

		// Script file names repeat across resources: the place names the one that went.
		const char* szName = pScript->m_strName.Get();
		bool bCulprit = pScript == pCulprit || !pCulprit;
		String strPlace = bCulprit && !t_strStopSource.empty()
		                      ? pScript->DescribePlace(t_strStopSource.c_str(), t_iStopLine)
		                      : pScript->DescribePlace();
		if (!bCulprit)
			CLogFile::Printf("Script Error: script '%s' was stopped because script '%s' it called was stopped. (%s)",
			                 szName, pCulprit->m_strName.Get(), strPlace.Get());
		else if (t_stopReason == eScriptStop::CallDepth)
			CLogFile::Printf("Script Error: script '%s' called more than %d functions deep and was stopped. (%s)",
			                 szName, SCRIPT_MAX_CALL_DEPTH, strPlace.Get());
		else if (t_stopReason == eScriptStop::RunTime)
			CLogFile::Printf(
			    "Script Error: script '%s' ran for more than %d seconds without returning and was stopped. (%s)",
			    szName, MaxRunSeconds(), strPlace.Get());
		else if (t_sRefusedRequest > 0)
			CLogFile::Printf("Script Error: script '%s' asked for %zu bytes of memory at once and was stopped. (%s)",
			                 szName, t_sRefusedRequest, strPlace.Get());
		else
			CLogFile::Printf("Script Error: script '%s' was stopped: scripts hold more than %zu MiB of memory. (%s)",
			                 szName, CScriptMemory::MAX_TOTAL >> 20, strPlace.Get());
		if (pScript->m_pManager)
			pScript->m_pManager->HandleScriptFailure(pScript);
		pScript->Close();
	}
	t_sRefusedRequest = 0;
	t_strStopSource.clear();
	t_iStopLine = 0;

	// A caller that goes on was not the one that ran too long: it gets the
	// whole time again.
	if (t_calls.iCount > 0)
		t_calls.deadline = ScriptClock::now() + std::chrono::seconds(MaxRunSeconds());
}

void CSquirrel::DebugHook(SQVM* pVM, SQInteger iType, const SQChar* szSource, SQInteger iLine, const SQChar*)
{
	// Line events come with nearly every statement: they return after two cheap
	// checks, and read the clock once in 1024.
	eScriptStop reason;
	if (iType == 'l')
	{
		bool bOverBudget = CScriptMemory::IsOverBudget();
		if (!bOverBudget && (++t_calls.uiHookEvents & 1023) != 0)
			return;
		if (t_calls.iCount <= 0)
			return;
		if (bOverBudget)
			reason = eScriptStop::Memory;
		else if (ScriptClock::now() > t_calls.deadline)
			reason = eScriptStop::RunTime;
		else
			return;
	}
	else if (iType == 'c')
	{
		if (t_calls.iCount <= 0)
			return;
		SQStackInfos stackInfos;
		if (SQ_SUCCEEDED(sq_stackinfos(pVM, SCRIPT_MAX_CALL_DEPTH, &stackInfos)))
			reason = eScriptStop::CallDepth;
		else if (CScriptMemory::IsOverBudget())
			reason = eScriptStop::Memory;
		else
			return;
	}
	else
		return;

	t_pStoppedScript = t_calls.pRunningScript;
	t_stopReason = reason;
	t_sRefusedRequest = 0;
	t_strStopSource.clear();
	t_iStopLine = 0;
	// A line event tells where the script was (an endless loop's line); a call event
	// only that it went too deep.
	CScriptLoader* pLoader = CScriptLoader::Find(pVM);
	if (iType == 'l' && szSource && pLoader && Owner(pVM) == t_calls.pRunningScript)
	{
		t_strStopSource = szSource;
		t_iStopLine = pLoader->ToSourceLine(szSource, iLine);
	}
	throw CScriptStopped{reason};
}

bool CSquirrel::IsOutOfTime()
{
	if (t_calls.iCount <= 0 || ScriptClock::now() <= t_calls.deadline)
		return false;
	// The hook reads the clock at the script's very next line.
	t_calls.uiHookEvents = 1023;
	return true;
}

void CSquirrel::PrintFunction(SQVM*, const SQChar* szFormat, ...)
{
	char szBuffer[512];
	va_list args;
	va_start(args, szFormat);
	FormatMessage(szBuffer, sizeof(szBuffer), szFormat, args);
	va_end(args);
	CLogFile::Printf("%s", szBuffer);
}

void CSquirrel::ErrorFunction(SQVM* pVM, const SQChar* szFormat, ...)
{
	char szBuffer[512];
	va_list args;
	va_start(args, szFormat);
	FormatMessage(szBuffer, sizeof(szBuffer), szFormat, args);
	va_end(args);

	const char* szBlanks = " \t\n\r";
	size_t sStart = 0;
	size_t sEnd = strlen(szBuffer);
	while (sStart < sEnd && strchr(szBlanks, szBuffer[sStart]))
		++sStart;
	while (sEnd > sStart && strchr(szBlanks, szBuffer[sEnd - 1]))
		--sEnd;
	std::string strText(szBuffer + sStart, sEnd - sStart);
	CScriptLoader* pLoader = CScriptLoader::Find(pVM);
	if (pLoader)
		strText = pLoader->MapErrorLine(strText);
	String strError(strText);

	CSquirrel* pScript = Owner(pVM);
	CScriptHost* pHost = HostOf(pScript);
	CLogFile::Printf("Script Error: %s", strError.Get());
	// The library's report of one error comes a line at a time; its first line names it.
	// Counted also for a script unloaded while it still runs.
	CScriptHost* pCountingHost = HostOf(FromVM(pVM));
	if (pCountingHost && strText.compare(0, 20, "AN ERROR HAS OCCURED") == 0)
		pCountingHost->CountScriptError();

	if (pHost && t_iErrorEventDepth == 0)
	{
		++t_iErrorEventDepth;
		try
		{
			pHost->GetEvents().CallWith("onScriptError", pScript, strError);
		}
		catch (...)
		{
			--t_iErrorEventDepth;
			throw;
		}
		--t_iErrorEventDepth;
	}
}

void CSquirrel::CompileErrorFunction(SQVM* pVM, const SQChar* szError, const SQChar* szSource, SQInteger iLine,
                                     SQInteger iColumn)
{
	CSquirrel* pScript = Owner(pVM);
	if (!pScript)
		return;
	CScriptHost& host = pScript->m_pManager->GetHost();
	host.CountScriptError();

	// Lines and columns of the compiled text, turned into the file's.
	long long iSourceLine = iLine;
	long long iSourceColumn = iColumn;
	CScriptLoader* pLoader = CScriptLoader::Find(pVM);
	if (pLoader)
		pLoader->ToSource(szSource, iLine, iColumn, iSourceLine, iSourceColumn);

	host.GetEvents().CallWith("onScriptCompileError", pScript, szError ? szError : "", szSource ? szSource : "",
	                          (int)iSourceLine, (int)iSourceColumn);
	CLogFile::Printf("CompileError: %s (%s)", szError ? szError : "",
	                 pScript->DescribePlace(szSource, iSourceLine, iSourceColumn).Get());
}

String CSquirrel::DescribePlace(const char* szSource, long long iLine, long long iColumn) const
{
	CScriptHost* pHost = HostOf(this);
	String strResource = pHost ? pHost->GetResourceOf(*this) : String();

	String strPlace;
	if (!strResource.IsEmpty())
		strPlace.Format("resource '%s', ", strResource.Get());
	// Text compiled under another name is named with the script it belongs to.
	if (szSource && szSource[0] && m_strPath != szSource)
		strPlace += String("%s in %s", szSource, m_strPath.Get());
	else
		strPlace += m_strPath;
	if (iLine > 0)
		strPlace += String(", line %lld", iLine);
	if (iLine > 0 && iColumn > 0)
		strPlace += String(", column %lld", iColumn);
	return strPlace;
}

long long CSquirrel::CallerLine(SQVM* pVM)
{
	if (!Owner(pVM))
		return 0;
	SQStackInfos stackInfos;
	for (SQInteger iLevel = 1; SQ_SUCCEEDED(sq_stackinfos(pVM, iLevel, &stackInfos)); ++iLevel)
	{
		if (stackInfos.line <= 0 || !stackInfos.source)
			continue;
		CScriptLoader* pLoader = CScriptLoader::Find(pVM);
		return pLoader ? pLoader->ToSourceLine(stackInfos.source, stackInfos.line) : stackInfos.line;
	}
	return 0;
}

bool CSquirrel::MarkReported(const String& strKey)
{
	// Bounded: a script that makes ever new callees is told of the first ones.
	if (m_reported.size() >= 256)
		return false;
	return m_reported.insert(strKey.Get()).second;
}

String CSquirrel::DescribeCaller(SQVM* pVM)
{
	CSquirrel* pScript = Owner(pVM);
	if (!pScript)
		return String();

	// Level 0 is the native itself; the first frame with a line is script code.
	SQStackInfos stackInfos;
	for (SQInteger iLevel = 1; SQ_SUCCEEDED(sq_stackinfos(pVM, iLevel, &stackInfos)); ++iLevel)
	{
		if (stackInfos.line <= 0 || !stackInfos.source)
			continue;
		CScriptLoader* pLoader = CScriptLoader::Find(pVM);
		long long iLine = pLoader ? pLoader->ToSourceLine(stackInfos.source, stackInfos.line) : stackInfos.line;
		return pScript->DescribePlace(stackInfos.source, iLine);
	}
	return pScript->DescribePlace();
}
