#include "CEvents.h"

#include "CLogFile.h"
#include "Scripting/CSquirrel.h"

// Counts one dispatch; the outermost one destroys the handlers removed meanwhile.
// Also runs when a runaway script unwinds through the dispatch.
class CEventDispatchGuard
{
public:
	explicit CEventDispatchGuard(CEvents* pEvents)
		: m_pEvents(pEvents)
	{
		++m_pEvents->m_iDispatchDepth;
	}

	~CEventDispatchGuard()
	{
		if(--m_pEvents->m_iDispatchDepth == 0)
		{
			std::vector<CEventHandler*> removed;
			removed.swap(m_pEvents->m_removedHandlers);
			for(CEventHandler* pEventHandler : removed)
				delete pEventHandler;
		}
	}

private:
	CEvents* m_pEvents;
};

CEvents::CEvents()
	: m_iDispatchDepth(0)
{
}

CEvents::~CEvents()
{
	for(auto& entry : *this)
	{
		for(CEventHandler* pEventHandler : entry.second)
			delete pEventHandler;
	}
	clear();
	for(CEventHandler* pEventHandler : m_removedHandlers)
		delete pEventHandler;
	m_removedHandlers.clear();
}

bool CEvents::Add(String strName, CEventHandler* pEventHandler)
{
	if(!pEventHandler)
		return false;

	std::string strKey = strName.GetStdString();
	auto it = find(strKey);
	if(it != end())
	{
		for(CEventHandler* pExisting : it->second)
		{
			if(pEventHandler->Equals(pExisting))
				return false;
		}
	}

	(*this)[strKey].push_back(pEventHandler);
	return true;
}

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
	if(m_iDispatchDepth >= EVENT_MAX_DEPTH)
	{
		CLogFile::Printf("Script Error: event '%s' was raised more than %d levels deep; the raise was refused.", strName.Get(), EVENT_MAX_DEPTH);
		if(pReturn)
			pReturn->SetBool(false);
		return;
	}

	auto it = find(strName.GetStdString());
	if(it == end())
		return;

	CEventDispatchGuard guard(this);
	std::vector<CEventHandler*> handlers(it->second.begin(), it->second.end());
	SQVM* pFilter = pScript ? pScript->GetVM() : nullptr;
	for(CEventHandler* pEventHandler : handlers)
	{
		if(pEventHandler->IsRemoved())
			continue;
		if(pScript && pEventHandler->GetScript() != pFilter)
			continue;
		pEventHandler->Call(pArguments, pReturn);
	}
}

bool CEvents::HandleScriptUnload(SQVM* pVM)
{
	for(auto it = begin(); it != end();)
	{
		for(auto handlerIt = it->second.begin(); handlerIt != it->second.end();)
		{
			if((*handlerIt)->GetScript() == pVM)
			{
				CEventHandler* pRemoved = *handlerIt;
				handlerIt = it->second.erase(handlerIt);
				Discard(pRemoved);
			}
			else
			{
				++handlerIt;
			}
		}

		if(it->second.empty())
			it = erase(it);
		else
			++it;
	}
	return true;
}

void CEvents::Discard(CEventHandler* pEventHandler)
{
	pEventHandler->MarkRemoved();
	if(m_iDispatchDepth > 0)
		m_removedHandlers.push_back(pEventHandler);
	else
		delete pEventHandler;
}
