#include "CEvents.h"

#include "CLogFile.h"
#include "Scripting/CSquirrel.h"

bool CEvents::Remove(String strName, CEventHandler* pEventHandler)
{
	if(!pEventHandler)
		return false;

	auto it = find(strName.GetStdString());
	if(it == end())
		return false;

	for(auto handlerIt = it->second.begin(); handlerIt != it->second.end(); ++handlerIt)
	{
		if(pEventHandler->Equals(*handlerIt))
		{
			CEventHandler* pRemoved = *handlerIt;
			it->second.erase(handlerIt);
			if(it->second.empty())
				erase(it);
			Discard(pRemoved);
			return true;
		}
	}
	return false;
}

CSquirrelArgument CEvents::Call(String strName, CSquirrel* pScript)
{
	CSquirrelArgument result(1);
	Call(strName, nullptr, &result, pScript);
	return result;
}

CSquirrelArgument CEvents::Call(String strName, CSquirrelArguments* pArguments, CSquirrel* pScript)
{
	CSquirrelArgument result(1);
	Call(strName, pArguments, &result, pScript);
	return result;
}

void CEvents::Call(String strName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn, CSquirrel* pScript)
{
	if(GetDispatchDepth() >= EVENT_MAX_DEPTH)
	{
		CLogFile::Printf("Script Error: event '%s' was raised more than %d levels deep; the raise was refused.", strName.Get(), EVENT_MAX_DEPTH);
		if(pReturn)
			pReturn->SetBool(false);
		return;
	}

	Dispatch(strName.GetStdString(), pScript != nullptr, pScript ? pScript->GetVM() : nullptr, [pArguments, pReturn](CEventHandler* pEventHandler)
	{
		pEventHandler->Call(pArguments, pReturn);
	});
}
