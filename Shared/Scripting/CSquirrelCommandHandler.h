// CSquirrelCommandHandler: a command handler that calls a script function.
#pragma once

#include "CCommandHandler.h"
#include "Scripting/CSquirrelHandlerFunction.h"

class CSquirrelCommandHandler : public CCommandHandler
{
public:
	// pManager lists the script (null: the function is never called); pVM is the
	// script's machine; the function is held by a counted reference.
	CSquirrelCommandHandler(CScriptingManager* pManager, SQVM* pVM, const SQObjectPtr& pFunction,
	                        const CScriptCallee& callee = CScriptCallee());

	SQVM* GetScript() const override { return m_function.GetScript(); }
	SQObjectPtr GetFunction() const override { return m_function.GetFunction(); }
	// Same machine (not null) and the very same function object.
	bool Equals(const CCommandHandler* pOther) const override;
	// Calls the function in its script; nothing when the script is gone.
	void Call(CSquirrelArguments* pArguments) override;

private:
	CSquirrelHandlerFunction m_function;
};
