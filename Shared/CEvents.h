// CEvents: the registry of event handlers, from event name (case-sensitive) to
// the handlers in the order they were added.
//
// Dispatch walks a snapshot of the handler list. A handler removed meanwhile (by
// itself, by another handler, or because its script was unloaded) is marked and
// never called again; it is destroyed after the outermost dispatch. Handlers
// added meanwhile run from the next raise on. Nested raises are bounded by
// EVENT_MAX_DEPTH.
//
// Main thread only, except "onWebRequest", whose raiser serialises itself with
// the main thread's script activity.
#pragma once

#include "CEventHandler.h"
#include "CHandlerRegistry.h"
#include "CString.h"
#include "Scripting/CSquirrelArguments.h"

class CSquirrel;

// Deepest nesting of raised events (handlers raising events that lead back to
// themselves). A raise beyond it calls no handler and yields false. Kept below
// the interpreter's own limit of 100 nested native calls per machine (two per
// raise from a script), which would otherwise end the chain without a word.
#define EVENT_MAX_DEPTH 32

// Add (takes ownership when true) and HandleScriptUnload come from
// CHandlerRegistry.
class CEvents : public CHandlerRegistry<CEventHandler>
{
public:
	// Removes the first handler equal to pEventHandler; the caller keeps
	// pEventHandler itself. True when one was removed.
	bool Remove(String strName, CEventHandler* pEventHandler);

	// Raises the event; the result starts as the integer 1 and becomes the return
	// value of the last handler that completed. pScript null: all scripts' handlers;
	// otherwise only that script's own.
	// The name is taken as it is (a String may hold NUL bytes; a C text ends at
	// its first), without a copy.
	CSquirrelArgument Call(const String& strName, CSquirrel* pScript);
	CSquirrelArgument Call(const String& strName, CSquirrelArguments* pArguments, CSquirrel* pScript);
	void Call(const String& strName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn, CSquirrel* pScript);
	CSquirrelArgument Call(const char* szName, CSquirrel* pScript);
	CSquirrelArgument Call(const char* szName, CSquirrelArguments* pArguments, CSquirrel* pScript);
	void Call(const char* szName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn, CSquirrel* pScript);

private:
	void Raise(std::string_view strName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn, CSquirrel* pScript);
};
