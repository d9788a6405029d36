#include "Scripting/CSquirrelEventHandler.h"

#include "CCore.h"
#include "Scripting/CScriptingManager.h"

CSquirrelEventHandler::CSquirrelEventHandler(SQVM* pVM, const SQObjectPtr& pFunction)
	: m_pVM(pVM), m_pFunction(pFunction)
{
}

bool CSquirrelEventHandler::Equals(const CEventHandler* pOther) const
{
	if(!pOther || !pOther->GetScript() || pOther->GetScript() != m_pVM)
		return false;

	const CSquirrelEventHandler* pSquirrelHandler = dynamic_cast<const CSquirrelEventHandler*>(pOther);
	if(pSquirrelHandler)
		return !m_pFunction.IsNull() && pSquirrelHandler->m_pFunction == m_pFunction;

	return !m_pFunction.IsNull() && pOther->GetFunction() == m_pFunction;
}

void CSquirrelEventHandler::Call(CSquirrelArguments* pArguments, CSquirrelArgument* pReturn)
{
	if(!pCore || !pCore->GetScriptingManager())
		return;

	CSquirrel* pScript = pCore->GetScriptingManager()->Get(m_pVM);
	if(!pScript)
		return;

	SQObjectType functionType = m_pFunction.GetType();
	if(m_pFunction.IsNull() || (functionType != OT_CLOSURE && functionType != OT_NATIVECLOSURE))
		return;

	pScript->Call(m_pFunction, pArguments, pReturn);
}
