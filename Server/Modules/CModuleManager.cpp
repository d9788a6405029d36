/*
 * Owns the loaded modules in a list kept in load order and passes every module the same
 * SModuleHost. Only modules that come out valid are kept. The loaded and failed counters feed the
 * summary log. Script events and pulses go to each kept module in turn.
 */
#include "Modules/CModuleManager.h"

#include "CLogFile.h"

CModuleManager::CModuleManager(const SModuleHost& host) : m_host(host), m_iLoadedModules(0), m_iFailedModules(0) {}

CModuleManager::~CModuleManager()
{
	// In load order, not the reverse a plain list destruction would give.
	while (!m_modulesList.empty())
		m_modulesList.pop_front();
}

void CModuleManager::LoadAll(const std::list<const char*>& moduleList)
{
	if (moduleList.empty())
		return;

	for (const char* szName : moduleList)
		LoadModule(szName);

	CLogFile::Printf("Successfully loaded %d modules. (%d failed)\n", m_iLoadedModules, m_iFailedModules);
}

CModule* CModuleManager::LoadModule(const char* szName)
{
	// A null name is passed on as an empty string.
	std::unique_ptr<CModule> pModule(new CModule(String(szName ? szName : ""), m_host));
	// An invalid module is deleted here when pModule goes out of scope.
	if (!pModule->IsValid())
	{
		m_iFailedModules++;
		return nullptr;
	}

	CModule* pLoaded = pModule.get();
	m_modulesList.push_back(std::move(pModule));
	m_iLoadedModules++;
	return pLoaded;
}

void CModuleManager::ScriptLoad(HSQUIRRELVM pVM)
{
	for (auto& pModule : m_modulesList)
		pModule->ScriptLoad(pVM);
}

void CModuleManager::ScriptUnload(HSQUIRRELVM pVM)
{
	for (auto& pModule : m_modulesList)
		pModule->ScriptUnload(pVM);
}

void CModuleManager::Pulse()
{
	for (auto& pModule : m_modulesList)
		pModule->Pulse();
}
