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

CSquirrelArgument CEvents::Call(const String& strName, CSquirrel* pScript)
{
	CSquirrelArgument result(1);
	Raise(strName.GetStdString(), nullptr, &result, pScript);
	return result;
}

CSquirrelArgument CEvents::Call(const String& strName, CSquirrelArguments* pArguments, CSquirrel* pScript)
{
	CSquirrelArgument result(1);
	Raise(strName.GetStdString(), pArguments, &result, pScript);
	return result;
}

void CEvents::Call(const String& strName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn, CSquirrel* pScript)
{
	Raise(strName.GetStdString(), pArguments, pReturn, pScript);
}

CSquirrelArgument CEvents::Call(const char* szName, CSquirrel* pScript)
{
	CSquirrelArgument result(1);
	Raise(szName ? szName : "", nullptr, &result, pScript);
	return result;
}

CSquirrelArgument CEvents::Call(const char* szName, CSquirrelArguments* pArguments, CSquirrel* pScript)
{
	CSquirrelArgument result(1);
	Raise(szName ? szName : "", pArguments, &result, pScript);
	return result;
}

void CEvents::Call(const char* szName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn, CSquirrel* pScript)
{
	Raise(szName ? szName : "", pArguments, pReturn, pScript);
}

void CEvents::Raise(std::string_view strName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn, CSquirrel* pScript)
{
	if(GetDispatchDepth() >= EVENT_MAX_DEPTH)
	{
		CLogFile::Printf("Script Error: event '%s' was raised more than %d levels deep; the raise was refused.", std::string(strName).c_str(), EVENT_MAX_DEPTH);
		if(pReturn)
			pReturn->SetBool(false);
		return;
	}

	Dispatch(strName, pScript != nullptr, pScript ? pScript->GetVM() : nullptr, [pArguments, pReturn](CEventHandler* pEventHandler)
	{
		pEventHandler->Call(pArguments, pReturn);
	});
}
