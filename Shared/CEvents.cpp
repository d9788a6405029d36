#include "CEvents.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "CLogFile.h"
#include "Scripting/CSquirrel.h"

bool CEvents::Remove(String strName, CEventHandler* pEventHandler)
{
	if (!pEventHandler)
		return false;

	auto it = find(strName.GetStdString());
	if (it == end())
		return false;

	for (auto handlerIt = it->second.begin(); handlerIt != it->second.end(); ++handlerIt)
	{
		if (pEventHandler->Equals(*handlerIt))
		{
			CEventHandler* pRemoved = *handlerIt;
			it->second.erase(handlerIt);
			if (it->second.empty())
				erase(it);
			Discard(pRemoved);
			return true;
		}
	}
	return false;
}

void CEvents::Raise(std::string_view strName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn,
                    CSquirrel* pScript)
{
	if (GetDispatchDepth() >= EVENT_MAX_DEPTH)
	{
		RefuseTooDeep(strName, pReturn);
		return;
	}

	// Server events are remembered too: they are never warned about anyway. A name with
	// handlers is looked up in the remembered names once while it keeps them: after that
	// it is there, or can never be (the names only grow and the bound stays).
	auto it = find(strName);
	if (it == end() || !it->second.bNoted)
	{
		RememberRaised(strName);
		if (it != end())
			it->second.bNoted = true;
	}
	if (it == end())
	{
		m_pLastResultScript = nullptr;
		return;
	}

	// A handler that fails leaves the holder it is given untouched: the marker, which no
	// script value can equal, tells a completed handler from a failed one.
	static char s_cNoResult;
	SQVM* pResultScript = nullptr;
	DispatchList(it->second, pScript != nullptr, pScript ? pScript->GetVM() : nullptr,
	             [pArguments, pReturn, &pResultScript](CEventHandler* pEventHandler)
	             {
		             if (!pReturn)
		             {
			             pEventHandler->Call(pArguments, nullptr);
			             return;
		             }
		             CSquirrelArgument result((void*)&s_cNoResult);
		             pEventHandler->Call(pArguments, &result);
		             if (result.GetUserPointer() == &s_cNoResult)
			             return;
		             *pReturn = std::move(result);
		             pResultScript = pEventHandler->GetScript();
	             });
	// Set after the handlers ran: raises nested in them finished earlier.
	m_pLastResultScript = pResultScript;
}

void CEvents::RefuseTooDeep(std::string_view strName, CSquirrelArgument* pReturn)
{
	CLogFile::Printf("Script Error: event '%s' was raised more than %d levels deep; the raise was refused.",
	                 std::string(strName).c_str(), EVENT_MAX_DEPTH);
	if (pReturn)
		pReturn->SetBool(false);
}

void CEvents::RememberRaised(std::string_view strName)
{
	if (m_raisedNames.size() < EVENT_MAX_REMEMBERED_NAMES && strName.size() <= EVENT_MAX_REMEMBERED_NAME_BYTES &&
	    m_raisedNames.find(strName) == m_raisedNames.end())
		m_raisedNames.emplace(strName);
}

namespace
{
// Every event the server raises itself.
const char* const SERVER_EVENTS[] = {
    "onServerPulse",        "onConsoleInput",       "onPlayerConnectionRejected",
    "onPlayerChat",         "onPlayerDeath",        "onPlayerSpawn",
    "onPlayerChangeNick",   "onPlayerChangeWeapon", "onPlayerChangeHealth",
    "onPlayerConnect",      "onPlayerDisconnect",   "onVehicleSpawn",
    "onPlayerVehicleEnter", "onPlayerVehicleExit",  "onScriptError",
    "onScriptCompileError", "onScriptInit",         "onScriptExit",
    "onWebRequest",         "onPlayerFlood",
};

// Edits (letters changed, missing or extra) that turn a into b, counted up to 3.
size_t EditDistance(const std::string& a, const std::string& b)
{
	if (a.size() > b.size() + 3 || b.size() > a.size() + 3)
		return 3;
	std::vector<size_t> previous(b.size() + 1);
	std::vector<size_t> current(b.size() + 1);
	for (size_t j = 0; j <= b.size(); ++j)
		previous[j] = j;
	for (size_t i = 1; i <= a.size(); ++i)
	{
		current[0] = i;
		for (size_t j = 1; j <= b.size(); ++j)
		{
			size_t sChange = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
			current[j] = std::min(sChange, std::min(previous[j], current[j - 1]) + 1);
		}
		previous.swap(current);
	}
	return std::min<size_t>(previous[b.size()], 3);
}

std::string Lower(std::string strText)
{
	for (char& c : strText)
		c = (char)tolower((unsigned char)c);
	return strText;
}
} // namespace

bool CEvents::IsServerEvent(const String& strName)
{
	for (const char* szEvent : SERVER_EVENTS)
	{
		if (strName == szEvent)
			return true;
	}
	return false;
}

std::vector<const char*> CEvents::GetServerEvents()
{
	return std::vector<const char*>(std::begin(SERVER_EVENTS), std::end(SERVER_EVENTS));
}

const char* CEvents::GetLikelyEvent(const String& strName)
{
	std::string strLower = Lower(strName.GetStdString());
	const char* szBest = nullptr;
	size_t sBest = 3;
	for (const char* szEvent : SERVER_EVENTS)
	{
		size_t sDistance = EditDistance(strLower, Lower(szEvent));
		if (sDistance < sBest)
		{
			sBest = sDistance;
			szBest = szEvent;
		}
	}
	return szBest;
}

bool CEvents::IsFirstUnknownName(const String& strName)
{
	const std::string& strKey = strName.GetStdString();
	if (IsServerEvent(strName) || m_raisedNames.count(strKey) || m_warnedNames.count(strKey))
		return false;
	if (m_warnedNames.size() >= EVENT_MAX_REMEMBERED_NAMES || strKey.size() > EVENT_MAX_REMEMBERED_NAME_BYTES)
		return false;
	m_warnedNames.insert(strKey);
	return true;
}
