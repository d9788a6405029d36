/*
 * Keeps a script function together with its machine and looks the script up again on each call. A
 * call goes ahead only when the script is still listed, the object is a closure and the callee
 * accepts the argument count.
 */
#include "Scripting/CSquirrelHandlerFunction.h"

#include "Scripting/CScriptingManager.h"

CSquirrelHandlerFunction::CSquirrelHandlerFunction(CScriptingManager* pManager, SQVM* pVM, const SQObjectPtr& pFunction,
                                                   const CScriptCallee& callee)
    : m_pManager(pManager), m_pVM(pVM), m_pFunction(pFunction), m_callee(callee)
{
}

bool CSquirrelHandlerFunction::Matches(SQVM* pOtherVM, const SQObjectPtr& pOtherFunction) const
{
	// A null machine on the other side never matches, even when this handler's machine is null
	// too.
	if (!pOtherVM || pOtherVM != m_pVM)
		return false;

	return !m_pFunction.IsNull() && pOtherFunction == m_pFunction;
}

void CSquirrelHandlerFunction::Call(CSquirrelArguments* pArguments, CSquirrelArgument* pReturn) const
{
	if (!m_pManager)
		return;

	// Looked up by the handle: the machine may have closed long ago.
	CSquirrel* pScript = m_pManager->Get(m_pVM);
	if (!pScript)
		return;

	SQObjectType functionType = m_pFunction.GetType();
	if (m_pFunction.IsNull() || (functionType != OT_CLOSURE && functionType != OT_NATIVECLOSURE))
		return;

	// The callee is given the argument count, or 0 with no list, and may refuse the call. m_callee
	// is mutable so this const call can change its state.
	if (!m_callee.Accepts(pScript, m_pFunction, pArguments ? (SQInteger)pArguments->size() : 0))
		return;

	pScript->Call(m_pFunction, pArguments, pReturn);
}
