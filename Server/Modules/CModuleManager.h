// CModuleManager: loads the configured extension modules at start-up and
// forwards script loads, script unloads and pulses to them, in load order.
// Main thread only.
#pragma once

#include <list>
#include <memory>

#include <squirrel.h>

#include "Modules/CModule.h"

class CModuleManager
{
public:
	// Every module is handed what host holds when it loads.
	explicit CModuleManager(const SModuleHost& host);
	// Deletes every module in load order; each unloads its library.
	~CModuleManager();

	// Loads every named module and logs the totals; an empty list logs nothing.
	void LoadAll(const std::list<const char*>& moduleList);
	template <typename TContainer> void LoadAll(const TContainer& moduleList)
	{
		std::list<const char*> names;
		for (const auto& name : moduleList)
			names.push_back(AsText(name));
		LoadAll(names);
	}

	// Loads one module and keeps it; null (and counted as failed) when it is not valid.
	CModule* LoadModule(const char* szName);

	void ScriptLoad(HSQUIRRELVM pVM);
	void ScriptUnload(HSQUIRRELVM pVM);
	void Pulse();

	int GetLoadedCount() const { return m_iLoadedModules; }

private:
	SModuleHost m_host;
	std::list<std::unique_ptr<CModule>> m_modulesList;
	int m_iLoadedModules;
	int m_iFailedModules;

	static const char* AsText(const char* szText) { return szText; }
	static const char* AsText(const String& strText) { return strText.Get(); }

	CModuleManager(const CModuleManager&) = delete;
	CModuleManager& operator=(const CModuleManager&) = delete;
};
