// CModule: one extension module loaded from "modules/<name>.so".
#pragma once

#include <memory>

#include <squirrel.h>

#include "CLibrary.h"
#include "CString.h"

class CCoreInterface;
class CMultiplayerBlipManager;
class CMultiplayerPlayerManager;
class CMultiplayerVehicleManager;

// What a module is handed when it loads (see ModuleInterface.h): the core as
// CCoreInterface and the module-facing views of the entity tables.
struct SModuleHost
{
	CCoreInterface& core;
	CMultiplayerPlayerManager& players;
	CMultiplayerVehicleManager& vehicles;
	CMultiplayerBlipManager& blips;
};

// The module's procedures as found in its library; null when not exported.
struct SModuleFunctions
{
	void* pfnSetupSquirrel = nullptr;
	void* pfnSetupCore = nullptr;
	void* pfnInitialiseModule = nullptr;
	void* pfnScriptLoad = nullptr;
	void* pfnScriptUnload = nullptr;
	void* pfnPulse = nullptr;
	// Optional hand-over of the entity managers (see ModuleInterface.h).
	void* pfnSetupManagers = nullptr;
};

class CModule
{
public:
	// Loads and initialises the module, handing it what host holds; a failure is logged
	// and leaves the module invalid (its library already unloaded).
	CModule(String strName, const SModuleHost& host);
	// Unloads the library when one is held.
	~CModule();

	// The library is loaded and exports "SetupSquirrel" and "ModuleInitialise".
	bool IsValid() const;

	const String& GetName() const { return m_strName; }

	// Each calls the module's procedure when it exports one; otherwise nothing.
	void ScriptLoad(HSQUIRRELVM pVM);
	void ScriptUnload(HSQUIRRELVM pVM);
	void Pulse();

private:
	std::unique_ptr<CLibrary> m_pLibrary;
	SModuleFunctions m_moduleFunctions;
	String m_strName;

	CModule(const CModule&) = delete;
	CModule& operator=(const CModule&) = delete;
};
