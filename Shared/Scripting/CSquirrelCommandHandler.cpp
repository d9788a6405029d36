#include "Scripting/CSquirrelCommandHandler.h"

#include "CCore.h"
#include "Scripting/CScriptingManager.h"

CSquirrelCommandHandler::CSquirrelCommandHandler(SQVM* pVM, const SQObjectPtr& pFunction)
	: m_pVM(pVM), m_pFunction(pFunction)
{
}

bool CSquirrelCommandHandler::Equals(const CCommandHandler* pOther) const
{
	if(!pOther || !pOther->GetScript() || pOther->GetScript() != m_pVM)
		return false;

	const CSquirrelCommandHandler* pSquirrelHandler = dynamic_cast<const CSquirrelCommandHandler*>(pOther);
	if(pSquirrelHandler)
		return !m_pFunction.IsNull() && pSquirrelHandler->m_pFunction == m_pFunction;

	return !m_pFunction.IsNull() && pOther->GetFunction() == m_pFunction;
}

void CSquirrelCommandHandler::Call(CSquirrelArguments* pArguments)
{
	if(!pCore || !pCore->GetScriptingManager())
		return;

	CSquirrel* pScript = pCore->GetScriptingManager()->Get(m_pVM);
	if(!pScript)
		return;

	SQObjectType functionType = m_pFunction.GetType();
	if(m_pFunction.IsNull() || (functionType != OT_CLOSURE && functionType != OT_NATIVECLOSURE))
		return;

	pScript->Call(m_pFunction, pArguments, nullptr);
}
