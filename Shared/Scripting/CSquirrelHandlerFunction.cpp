#include "Scripting/CSquirrelHandlerFunction.h"

#include "CCore.h"
#include "Scripting/CScriptingManager.h"

CSquirrelHandlerFunction::CSquirrelHandlerFunction(SQVM* pVM, const SQObjectPtr& pFunction)
    : m_pVM(pVM), m_pFunction(pFunction)
{
}

bool CSquirrelHandlerFunction::Matches(SQVM* pOtherVM, const SQObjectPtr& pOtherFunction) const
{
	if (!pOtherVM || pOtherVM != m_pVM)
		return false;

	return !m_pFunction.IsNull() && pOtherFunction == m_pFunction;
}

void CSquirrelHandlerFunction::Call(CSquirrelArguments* pArguments, CSquirrelArgument* pReturn) const
{
	if (!Core::Scripting())
		return;

	CSquirrel* pScript = pCore->GetScriptingManager()->Get(m_pVM);
	if (!pScript)
		return;

	SQObjectType functionType = m_pFunction.GetType();
	if (m_pFunction.IsNull() || (functionType != OT_CLOSURE && functionType != OT_NATIVECLOSURE))
		return;

	pScript->Call(m_pFunction, pArguments, pReturn);
}
