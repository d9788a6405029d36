#include "CCommands.h"

#include "Scripting/CSquirrel.h"
#include "Scripting/CSquirrelArguments.h"

class CCommandDispatchGuard
{
public:
	explicit CCommandDispatchGuard(CCommands* pCommands)
		: m_pCommands(pCommands)
	{
		++m_pCommands->m_iDispatchDepth;
	}

	~CCommandDispatchGuard()
	{
		if(--m_pCommands->m_iDispatchDepth == 0)
		{
			std::vector<CCommandHandler*> removed;
			removed.swap(m_pCommands->m_removedHandlers);
			for(CCommandHandler* pCommandHandler : removed)
				delete pCommandHandler;
		}
	}

private:
	CCommands* m_pCommands;
};

CCommands::CCommands()
	: m_iDispatchDepth(0)
{
}

CCommands::~CCommands()
{
	for(auto& entry : *this)
	{
		for(CCommandHandler* pCommandHandler : entry.second)
			delete pCommandHandler;
	}
	clear();
	for(CCommandHandler* pCommandHandler : m_removedHandlers)
		delete pCommandHandler;
	m_removedHandlers.clear();
}

bool CCommands::Add(String strCommand, CCommandHandler* pCommandHandler)
{
	if(!pCommandHandler)
		return false;

	std::string strKey = strCommand.GetStdString();
	auto it = find(strKey);
	if(it != end())
	{
		for(CCommandHandler* pExisting : it->second)
		{
			if(pCommandHandler->Equals(pExisting))
				return false;
		}
	}

	(*this)[strKey].push_back(pCommandHandler);
	return true;
}

bool CCommands::HandleCommand(EntityId playerId, String strInput, CSquirrel* pScript)
{
	if(strInput.IsEmpty())
		return false;

	const std::string& strLine = strInput.GetStdString();
	size_t sSpace = strLine.find(' ');
	std::string strName = strLine.substr(0, sSpace);
	std::string strParameters = sSpace == std::string::npos ? std::string() : strLine.substr(sSpace + 1);

	CSquirrelArguments arguments;
	arguments.push((unsigned int)playerId);
	// Tokens as strtok(" ") yields them: runs of bytes other than the space.
	size_t sPos = 0;
	while(sPos < strParameters.size())
	{
		size_t sStart = strParameters.find_first_not_of(' ', sPos);
		if(sStart == std::string::npos)
			break;
		size_t sEnd = strParameters.find(' ', sStart);
		if(sEnd == std::string::npos)
			sEnd = strParameters.size();
		arguments.push(String(strParameters.substr(sStart, sEnd - sStart)));
		sPos = sEnd;
	}

	auto it = find(strName);
	if(it == end())
		return true;

	CCommandDispatchGuard guard(this);
	std::vector<CCommandHandler*> handlers(it->second.begin(), it->second.end());
	SQVM* pFilter = pScript ? pScript->GetVM() : nullptr;
	for(CCommandHandler* pCommandHandler : handlers)
	{
		if(pCommandHandler->IsRemoved())
			continue;
		if(pScript && pCommandHandler->GetScript() != pFilter)
			continue;
		pCommandHandler->Call(&arguments);
	}
	return true;
}

bool CCommands::HandleScriptUnload(SQVM* pVM)
{
	for(auto it = begin(); it != end();)
	{
		for(auto handlerIt = it->second.begin(); handlerIt != it->second.end();)
		{
			if((*handlerIt)->GetScript() == pVM)
			{
				CCommandHandler* pRemoved = *handlerIt;
				handlerIt = it->second.erase(handlerIt);
				pRemoved->MarkRemoved();
				if(m_iDispatchDepth > 0)
					m_removedHandlers.push_back(pRemoved);
				else
					delete pRemoved;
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
