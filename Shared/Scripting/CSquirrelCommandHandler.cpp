/*
 * Adapts a script function to the command handler interface; construction, comparison and calls
 * all go through one CSquirrelHandlerFunction.
 */
#include "Scripting/CSquirrelCommandHandler.h"

CSquirrelCommandHandler::CSquirrelCommandHandler(CScriptingManager* pManager, SQVM* pVM, const SQObjectPtr& pFunction,
                                                 const CScriptCallee& callee)
    : m_function(pManager, pVM, pFunction, callee)
{
}

bool CSquirrelCommandHandler::Equals(const CCommandHandler* pOther) const
{
	return pOther && m_function.Matches(pOther->GetScript(), pOther->GetFunction());
}

void CSquirrelCommandHandler::Call(CSquirrelArguments* pArguments)
{
	// There is no return slot, so any value the function returns is dropped.
	m_function.Call(pArguments, nullptr);
}
