// CSquirrelHandlerFunction: the script function behind an event or command
// handler, with the machine of the script it belongs to. Both kinds of handler
// compare and call their function the same way.
#pragma once

#include <squirrel.h>

#include "Scripting/CScriptCallee.h"
#include "Scripting/CSquirrelArguments.h"
#include "Scripting/CSquirrelObject.h"

class CScriptingManager;

class CSquirrelHandlerFunction
{
public:
	// pManager lists the script (null: the function is never called); it outlives the
	// handler. pVM is the script's machine (not a thread of it); the function is held by
	// a counted reference. callee names the handler in the line a script is given when
	// its function cannot take the arguments it is called with.
	CSquirrelHandlerFunction(CScriptingManager* pManager, SQVM* pVM, const SQObjectPtr& pFunction,
	                         const CScriptCallee& callee = CScriptCallee());

	SQVM* GetScript() const { return m_pVM; }
	const SQObjectPtr& GetFunction() const { return m_pFunction; }

	// Same machine (not null) and the very same function object (not null).
	bool Matches(SQVM* pOtherVM, const SQObjectPtr& pOtherFunction) const;
	// Calls the function in its script; nothing when the script is gone or the
	// object is not a function, or when the function does not take that many
	// arguments (said once). A failed call leaves *pReturn (may be null) unchanged.
	void Call(CSquirrelArguments* pArguments, CSquirrelArgument* pReturn) const;

private:
	CScriptingManager* m_pManager;
	SQVM* m_pVM;
	SQObjectPtr m_pFunction;
	mutable CScriptCallee m_callee;
};
