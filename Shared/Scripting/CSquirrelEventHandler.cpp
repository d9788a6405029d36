/*
 * Adapts a script function to the event handler interface; construction, comparison and calls all
 * go through one CSquirrelHandlerFunction.
 */
#include "Scripting/CSquirrelEventHandler.h"

CSquirrelEventHandler::CSquirrelEventHandler(CScriptingManager* pManager, SQVM* pVM, const SQObjectPtr& pFunction,
                                             const CScriptCallee& callee)
    : m_function(pManager, pVM, pFunction, callee)
{
}

bool CSquirrelEventHandler::Equals(const CEventHandler* pOther) const
{
	// Functions are compared by identity, so a handler built only to remove a registration matches
	// the one registered with that same function.
	return pOther && m_function.Matches(pOther->GetScript(), pOther->GetFunction());
}

void CSquirrelEventHandler::Call(CSquirrelArguments* pArguments, CSquirrelArgument* pReturn)
{
	m_function.Call(pArguments, pReturn);
}
