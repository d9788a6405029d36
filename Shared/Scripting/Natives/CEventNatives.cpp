#include "Scripting/Natives/CEventNatives.h"

#include "CCommands.h"
#include "CEvents.h"
#include "CLogFile.h"
#include "Scripting/CScriptHost.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrelCommandHandler.h"
#include "Scripting/CSquirrelEventHandler.h"
#include "Scripting/ScriptNative.h"

namespace
{
// Registers the function (second argument) of the calling script for the name
// (first argument) in the host's registry fnGetRegistry yields; a registration that
// already exists is refused. szKind ("event", "command") names the handler in messages.
template <class TSquirrelHandler, class TGetRegistry>
SQInteger AddScriptHandler(SQVM* pVM, const char* szKind, TGetRegistry fnGetRegistry)
{
	CScriptNative native(pVM);
	String strName;
	SQObjectPtr function;
	if (native.GetArgumentCount() < 2 || !native.Read(strName) || !native.ReadFunction(function))
		return native.PushFalse();

	CSquirrel* pScript = native.GetScript();
	SQVM* pScriptVM = pScript ? pScript->GetVM() : nullptr;
	if (!pScriptVM)
		return native.PushFalse();

	TSquirrelHandler* pHandler = new TSquirrelHandler(pScript->GetManager(), pScriptVM, function,
	                                                  CScriptCallee(String("%s \"%s\"", szKind, strName.Get()), pVM));
	auto& registry = fnGetRegistry(pScript->GetManager()->GetHost());
	if (!registry.Add(strName, pHandler))
	{
		delete pHandler;
		return native.PushFalse();
	}
	return native.PushTrue();
}

// "addEventHandler": event name, handler function.
SQInteger sq_addEventHandler(SQVM* pVM)
{
	// A misspelt name ("onPlayerchat") is a handler that never runs, and nothing
	// else would say so. Names of the scripts' own events are fine once raised.
	const SQChar* szName = nullptr;
	CScriptHost* pHost = CScriptNative(pVM).GetHost();
	CEvents* pEvents = pHost ? &pHost->GetEvents() : nullptr;
	if (pEvents && sq_gettop(pVM) >= 3 && sq_gettype(pVM, 2) == OT_STRING &&
	    SQ_SUCCEEDED(sq_getstring(pVM, 2, &szName)) && pEvents->IsFirstUnknownName(szName))
	{
		const char* szLikely = CEvents::GetLikelyEvent(szName);
		String strLikely = szLikely ? String(" (did you mean '%s'?)", szLikely) : String();
		CLogFile::Printf("WARNING: addEventHandler: no server event is called '%s' and no script has raised it yet; "
		                 "it may be misspelt%s. (%s)",
		                 szName, strLikely.Get(), CSquirrel::DescribeCaller(pVM).Get());
	}

	return AddScriptHandler<CSquirrelEventHandler>(pVM, "event",
	                                               [](CScriptHost& host) -> CEvents& { return host.GetEvents(); });
}

// "removeEventHandler": the second-to-last argument is the event name, the last
// the handler function.
SQInteger sq_removeEventHandler(SQVM* pVM)
{
	CScriptNative native(pVM);
	int iCount = native.GetArgumentCount();
	if (iCount < 2)
		return native.PushFalse();

	native.SetPosition(iCount - 1);
	String strName;
	SQObjectPtr function;
	if (!native.Read(strName) || !native.ReadFunction(function))
		return native.PushFalse();

	CSquirrel* pScript = native.GetScript();
	SQVM* pScriptVM = pScript ? pScript->GetVM() : nullptr;
	if (!pScriptVM)
		return native.PushFalse();

	CSquirrelEventHandler handler(pScript->GetManager(), pScriptVM, function);
	return native.PushBool(pScript->GetManager()->GetHost().GetEvents().Remove(strName, &handler));
}

// "callEvent": event name, then one or more arguments; the event's result.
SQInteger sq_callEvent(SQVM* pVM)
{
	CScriptNative native(pVM);
	String strName;
	if (native.GetArgumentCount() < 2 || !native.Read(strName))
		return native.PushFalse();

	CSquirrelArguments arguments;
	native.ReadRest(arguments);
	if (arguments.empty())
		return native.PushNull();

	CScriptHost* pHost = native.GetHost();
	if (!pHost)
		return native.PushFalse();

	CSquirrelArgument result = pHost->GetEvents().Call(strName, &arguments, nullptr);
	return native.PushValue(result);
}

// "addCommandHandler": command name, handler function.
SQInteger sq_addCommandHandler(SQVM* pVM)
{
	return AddScriptHandler<CSquirrelCommandHandler>(
	    pVM, "command", [](CScriptHost& host) -> CCommands& { return host.GetCommands(); });
}
} // namespace

void CEventNatives::Register(CScriptingManager* pManager)
{
	pManager->RegisterFunction("addEventHandler", sq_addEventHandler, -1, "");
	pManager->RegisterFunction("removeEventHandler", sq_removeEventHandler, -2, "sc");
	pManager->RegisterFunction("callEvent", sq_callEvent, -1, "");
	pManager->RegisterFunction("addCommandHandler", sq_addCommandHandler, -1, "");
}
