#include "Scripting/CSquirrel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>

#include "CCore.h"
#include "CEvents.h"
#include "CLogFile.h"
#include "Scripting/CScriptingManager.h"
#include "SharedUtility.h"

namespace
{
	// Thrown by the debug hook when a machine's call stack grows past
	// SCRIPT_MAX_CALL_DEPTH. Squirrel itself would grow the stack until memory runs
	// out; unwinding is the only way out of the interpreter, and it leaves every
	// machine it unwinds through unusable, so those scripts are stopped.
	struct CScriptCallDepthExceeded
	{
	};

	// Guarded calls (Call and Execute) on this thread's native stack, and the
	// scripts an unwinding passed through. Script machines run on the main thread;
	// "onWebRequest" runs on a web server thread, hence per thread.
	thread_local int t_iGuardedCalls = 0;
	thread_local std::vector<CSquirrel*> t_brokenScripts;

	// An error raised inside an "onScriptError" handler is logged but not raised
	// again, otherwise a handler that fails would call itself without end.
	thread_local int t_iErrorEventDepth = 0;

	void FormatMessage(char* szBuffer, size_t sSize, const SQChar* szFormat, va_list args)
	{
		if(!szFormat)
		{
			szBuffer[0] = '\0';
			return;
		}
		vsnprintf(szBuffer, sSize, szFormat, args);
		szBuffer[sSize - 1] = '\0';
	}

	CSquirrel* FindScript(SQVM* pVM)
	{
		if(!pCore || !pCore->GetScriptingManager())
			return nullptr;
		return pCore->GetScriptingManager()->GetOwner(pVM);
	}
}

// Counts a guarded call for the machine's and the thread's bookkeeping.
class CScriptCallGuard
{
public:
	explicit CScriptCallGuard(CSquirrel* pScript)
		: m_pScript(pScript)
	{
		++m_pScript->m_iCallDepth;
		++t_iGuardedCalls;
	}

	~CScriptCallGuard()
	{
		--m_pScript->m_iCallDepth;
		--t_iGuardedCalls;
	}

private:
	CSquirrel* m_pScript;
};

CSquirrel::CSquirrel()
	: m_pVM(nullptr), m_iCallDepth(0), m_bCloseWhenIdle(false), m_bAnnounced(false)
{
}

CSquirrel::~CSquirrel()
{
}

bool CSquirrel::Load(String strName, String strPath)
{
	if(m_pVM || !SharedUtility::Exists(strPath.Get()))
		return false;

	m_strName = strName;
	m_strPath = strPath;
	m_bCloseWhenIdle = false;

	m_pVM = sq_open(1024);
	// Threads of this machine share its state; the machine itself is recorded
	// there so natives called in a thread find their script and references.
	sq_setsharedforeignptr(m_pVM, (SQUserPointer)m_pVM);
	sqstd_seterrorhandlers(m_pVM);
	sq_setprintfunc(m_pVM, PrintFunction, ErrorFunction);
	sq_setcompilererrorhandler(m_pVM, CompileErrorFunction);
	sq_setnativedebughook(m_pVM, DebugHook);

	sq_pushroottable(m_pVM);
	sqstd_register_iolib(m_pVM);
	sqstd_register_bloblib(m_pVM);
	sqstd_register_mathlib(m_pVM);
	sqstd_register_stringlib(m_pVM);

	// The call-depth bound lives in this machine's debug hook, and the base
	// library's "setdebughook" would replace it (setdebughook(null) switches it
	// off, after which runaway recursion eats all memory): scripts do not get it.
	sq_pushstring(m_pVM, "setdebughook", -1);
	sq_deleteslot(m_pVM, -2, SQFalse);
	return true;
}

// Runs fnRun (code of this machine) under the call-depth guard, then restores
// the stack top iTop and closes the machine when that was asked for while it ran.
// A runaway script unwinds to the outermost guarded call, which stops it.
template<class TRun>
bool CSquirrel::RunGuarded(SQInteger iTop, TRun fnRun)
{
	SQVM* pVM = m_pVM;
	bool bSucceeded = false;
	try
	{
		CScriptCallGuard guard(this);
		bSucceeded = fnRun();
	}
	catch(const CScriptCallDepthExceeded&)
	{
		t_brokenScripts.push_back(this);
		if(t_iGuardedCalls > 0)
			throw;
		HandleStackOverflow();
		return false;
	}

	if(m_pVM)
		sq_settop(pVM, iTop);
	if(m_iCallDepth == 0 && m_bCloseWhenIdle)
		Close();
	return bSucceeded;
}

bool CSquirrel::Execute()
{
	if(!m_pVM)
		return false;

	RegisterConstant("SCRIPT_NAME", CSquirrelArgument(m_strName));
	RegisterConstant("SCRIPT_PATH", CSquirrelArgument(m_strPath));

	SQVM* pVM = m_pVM;
	SQInteger iTop = sq_gettop(pVM);
	return RunGuarded(iTop, [pVM, this]()
	{
		return SQ_SUCCEEDED(sqstd_dofile(pVM, m_strPath.Get(), SQFalse, SQTrue));
	});
}

void CSquirrel::Unload()
{
	if(!m_pVM)
		return;

	if(m_iCallDepth > 0)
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
	if(!m_pVM)
		return;

	SQVM* pVM = m_pVM;
	m_pVM = nullptr;
	m_bCloseWhenIdle = false;
	SQObjectPtr::ReleaseAll(pVM);
	sq_settop(pVM, 0);
	sq_close(pVM);
}

void CSquirrel::RegisterFunction(String strName, SQFUNCTION pfnFunction, int iParamCount, String strTemplate)
{
	if(!m_pVM)
		return;

	sq_pushstring(m_pVM, strName.Get(), -1);
	sq_newclosure(m_pVM, pfnFunction, 0);
	sq_setnativeclosurename(m_pVM, -1, strName.Get());

	if(iParamCount != -1)
	{
		// The "." stands for the receiver, which the count includes too.
		String strMask;
		if(!strTemplate.IsEmpty())
			strMask.Format(".%s", strTemplate.Get());
		sq_setparamscheck(m_pVM, iParamCount + 1, strMask.IsEmpty() ? nullptr : strMask.Get());
	}

	sq_newslot(m_pVM, -3, SQFalse);
}

void CSquirrel::RegisterConstant(String strName, const CSquirrelArgument& value)
{
	if(!m_pVM)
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
	if(!m_pVM || !pClassDecl || !pClassDecl->name)
		return false;

	SQInteger iTop = sq_gettop(m_pVM);
	sq_pushroottable(m_pVM);
	sq_pushstring(m_pVM, pClassDecl->name, -1);

	bool bHasBase = false;
	if(pClassDecl->base)
	{
		sq_pushstring(m_pVM, pClassDecl->base, -1);
		if(SQ_FAILED(sq_get(m_pVM, -3)) || sq_gettype(m_pVM, -1) != OT_CLASS)
		{
			sq_settop(m_pVM, iTop);
			return false;
		}
		bHasBase = true;
	}

	if(SQ_FAILED(sq_newclass(m_pVM, bHasBase ? SQTrue : SQFalse)))
	{
		sq_settop(m_pVM, iTop);
		return false;
	}

	if(pClassDecl->members)
	{
		for(ScriptClassMemberDecl* pMember = pClassDecl->members; pMember->szFunctionName; ++pMember)
			RegisterFunction(pMember->szFunctionName, pMember->sqFunc, pMember->iParamCount, pMember->szFunctionTemplate ? pMember->szFunctionTemplate : "");
	}

	sq_newslot(m_pVM, -3, SQFalse);
	sq_settop(m_pVM, iTop);
	return true;
}

bool CSquirrel::Call(const SQObjectPtr& pFunction, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn)
{
	if(!m_pVM || !pFunction.BelongsTo(m_pVM))
		return false;

	SQVM* pVM = m_pVM;
	SQInteger iTop = sq_gettop(pVM);
	SQInteger iArguments = pArguments ? (SQInteger)pArguments->size() : 0;
	if(SQ_FAILED(sq_reservestack(pVM, iArguments + 4)))
		return false;

	// The function, then the value that was on top as "this", then the arguments.
	pFunction.Push(pVM);
	if(iTop > 0)
		sq_push(pVM, iTop);
	else
		sq_pushroottable(pVM);
	if(pArguments)
		pArguments->push_to_vm(pVM);

	return RunGuarded(iTop, [pVM, iArguments, pReturn]()
	{
		bool bSucceeded = SQ_SUCCEEDED(sq_call(pVM, iArguments + 1, pReturn ? SQTrue : SQFalse, SQTrue));
		if(bSucceeded && pReturn)
			pReturn->SetFromStackResult(pVM, -1);
		return bSucceeded;
	});
}

void CSquirrel::HandleStackOverflow()
{
	// Outermost guarded call of this thread: no broken machine is on the native
	// stack any more, so they can be closed now.
	std::vector<CSquirrel*> brokenScripts;
	brokenScripts.swap(t_brokenScripts);
	std::vector<CSquirrel*> stopped;
	for(CSquirrel* pScript : brokenScripts)
	{
		bool bSeen = false;
		for(CSquirrel* pStopped : stopped)
			bSeen = bSeen || pStopped == pScript;
		if(bSeen)
			continue;
		stopped.push_back(pScript);

		CLogFile::Printf("Script Error: script '%s' called more than %d functions deep and was stopped.", pScript->m_strName.Get(), SCRIPT_MAX_CALL_DEPTH);
		if(pCore && pCore->GetScriptingManager())
			pCore->GetScriptingManager()->HandleScriptFailure(pScript);
		pScript->Close();
	}
}

void CSquirrel::DebugHook(SQVM* pVM, SQInteger iType, const SQChar*, SQInteger, const SQChar*)
{
	if(iType != 'c' || t_iGuardedCalls <= 0)
		return;

	SQStackInfos stackInfos;
	if(SQ_SUCCEEDED(sq_stackinfos(pVM, SCRIPT_MAX_CALL_DEPTH, &stackInfos)))
		throw CScriptCallDepthExceeded();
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
	while(sStart < sEnd && strchr(szBlanks, szBuffer[sStart]))
		++sStart;
	while(sEnd > sStart && strchr(szBlanks, szBuffer[sEnd - 1]))
		--sEnd;
	String strError(std::string(szBuffer + sStart, sEnd - sStart));

	CSquirrel* pScript = FindScript(pVM);
	CLogFile::Printf("Script Error: %s", strError.Get());

	if(pScript && t_iErrorEventDepth == 0 && pCore && pCore->GetEvents())
	{
		++t_iErrorEventDepth;
		try
		{
			CSquirrelArguments arguments;
			arguments.push(strError);
			pCore->GetEvents()->Call("onScriptError", &arguments, pScript);
		}
		catch(...)
		{
			--t_iErrorEventDepth;
			throw;
		}
		--t_iErrorEventDepth;
	}
}

void CSquirrel::CompileErrorFunction(SQVM* pVM, const SQChar* szError, const SQChar* szSource, SQInteger iLine, SQInteger iColumn)
{
	CSquirrel* pScript = FindScript(pVM);
	if(!pScript)
		return;

	if(pCore && pCore->GetEvents())
	{
		CSquirrelArguments arguments;
		arguments.push(szError ? szError : "");
		arguments.push(szSource ? szSource : "");
		arguments.push((int)iLine);
		arguments.push((int)iColumn);
		pCore->GetEvents()->Call("onScriptCompileError", &arguments, pScript);
	}
	CLogFile::Printf("CompileError: %s", szError ? szError : "");
}
