// CEvents: the registry of event handlers, from event name (case-sensitive) to
// the handlers in the order they were added.
//
// Dispatch walks a snapshot of the handler list. A handler removed meanwhile (by
// itself, by another handler, or because its script was unloaded) is marked and
// never called again; it is destroyed after the outermost dispatch. Handlers
// added meanwhile run from the next raise on. Nested raises are bounded by
// EVENT_MAX_DEPTH.
//
// Main thread only ("onWebRequest" too: the web server hands its requests to the
// main loop).
#pragma once

#include <vector>

#include <set>
#include <string>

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
// Event names remembered as raised, and names warned about as possibly misspelt.
#define EVENT_MAX_REMEMBERED_NAMES 1024
// Longer names are neither remembered nor warned about, so the remembered names hold at
// most 1024 x 256 bytes however long the names a script or client raises.
#define EVENT_MAX_REMEMBERED_NAME_BYTES 256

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
	// (Inline: a raise passes through here many times a second.)
	CSquirrelArgument Call(const String& strName, CSquirrel* pScript) { return Call(strName, nullptr, pScript); }
	CSquirrelArgument Call(const String& strName, CSquirrelArguments* pArguments, CSquirrel* pScript)
	{
		CSquirrelArgument result(1);
		Raise(strName.GetStdString(), pArguments, &result, pScript);
		return result;
	}
	void Call(const String& strName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn, CSquirrel* pScript)
	{
		Raise(strName.GetStdString(), pArguments, pReturn, pScript);
	}
	CSquirrelArgument Call(const char* szName, CSquirrel* pScript) { return Call(szName, nullptr, pScript); }
	CSquirrelArgument Call(const char* szName, CSquirrelArguments* pArguments, CSquirrel* pScript)
	{
		CSquirrelArgument result(1);
		Raise(szName ? szName : "", pArguments, &result, pScript);
		return result;
	}
	void Call(const char* szName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn, CSquirrel* pScript)
	{
		Raise(szName ? szName : "", pArguments, pReturn, pScript);
	}
	// Raises the event with the given values as its arguments (CSquirrelArguments::pushEach).
	template <typename... T> CSquirrelArgument CallWith(const char* szName, CSquirrel* pScript, const T&... values)
	{
		CSquirrelArguments arguments;
		arguments.pushEach(values...);
		return Call(szName, &arguments, pScript);
	}

	// The machine whose handler gave the result of the last raise that finished (null
	// when no handler completed, the result then being the one it started with).
	SQVM* GetLastResultScript() const { return m_pLastResultScript; }

	// Whether the server raises an event of that name itself (exact name).
	static bool IsServerEvent(const String& strName);
	// Every event the server raises itself; clients may not raise these.
	static std::vector<const char*> GetServerEvents();
	// The server event that strName most likely misspells (letter case, or up to two
	// letters wrong, missing or extra); null when none is that close.
	static const char* GetLikelyEvent(const String& strName);
	// True the first time a handler is added for a name that is no server event and that
	// nobody has raised yet (it may be misspelt); false afterwards for that name, so the
	// warning about it is written once.
	bool IsFirstUnknownName(const String& strName);

private:
	void Raise(std::string_view strName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn,
	           CSquirrel* pScript);
	// Adds the name to the raised names, within their bounds.
	void RememberRaised(std::string_view strName);
	// A raise nested deeper than EVENT_MAX_DEPTH: logged, and the result is false. Kept
	// out of Raise, which runs for every event.
	__attribute__((noinline, cold)) static void RefuseTooDeep(std::string_view strName, CSquirrelArgument* pReturn);

	SQVM* m_pLastResultScript = nullptr;
	// Names raised so far that are no server event's, and names already warned about.
	// Both are bounded: a script (or client) raising ever new names cannot grow them
	// without end, and past the bound no further warnings are written.
	std::set<std::string, std::less<>> m_raisedNames;
	std::set<std::string, std::less<>> m_warnedNames;
};
