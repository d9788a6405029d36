// CSquirrelEventHandler: an event handler that calls a script function.
#pragma once

#include "CEventHandler.h"
#include "Scripting/CSquirrelHandlerFunction.h"

class CSquirrelEventHandler : public CEventHandler
{
public:
	// pManager lists the script (null: the function is never called); pVM is the
	// script's machine (not a thread of it); the function is held by a counted reference.
	CSquirrelEventHandler(CScriptingManager* pManager, SQVM* pVM, const SQObjectPtr& pFunction,
	                      const CScriptCallee& callee = CScriptCallee());

	SQVM* GetScript() const override { return m_function.GetScript(); }
	SQObjectPtr GetFunction() const override { return m_function.GetFunction(); }
	// Same machine (not null) and the very same function object.
	bool Equals(const CEventHandler* pOther) const override;
	// Calls the function in its script; nothing when the script is gone or the
	// object is not a function. A failed call leaves *pReturn unchanged.
	void Call(CSquirrelArguments* pArguments, CSquirrelArgument* pReturn) override;

private:
	CSquirrelHandlerFunction m_function;
};
