/*
 * Loads one extension module from a shared library in the modules directory, finds its exported
 * procedures and hands it the script interface table, the core and the entity managers before
 * initialising it. The constructor does all the loading; any failure logs a line, drops the
 * library and leaves IsValid false. ScriptLoad, ScriptUnload and Pulse call the matching export
 * only when it was found, and the destructor unloads the library.
 */
#include "Modules/CModule.h"

#include "CCoreInterface.h"
#include "CLogFile.h"
#include "SharedUtility.h"
#include "Modules/ModuleInterface.h"

#define MODULE_DIRECTORY "modules"
#define MODULE_EXTENSION ".so"

CModule::CModule(String strName, const SModuleHost& host) : m_strName(strName)
{
	// Path escapes go so that a configured name cannot reach outside "modules".
	String strCleanName = strName;
	SharedUtility::RemoveIllegalCharacters(strCleanName);

	// For the name "foo" this gives "modules/foo.so".
	String strPath("%s/%s%s", MODULE_DIRECTORY, strCleanName.Get(), MODULE_EXTENSION);
	if (!SharedUtility::Exists(strPath.Get()))
	{
		CLogFile::Printf("Failed to load module '%s%s'. (File doesn't exist)", strCleanName.Get(), MODULE_EXTENSION);
		return;
	}

	m_pLibrary.reset(new CLibrary());
	if (!m_pLibrary->Load(strPath.Get()))
	{
		CLogFile::Printf("Failed to load module '%s%s'. (Failed to load)", strCleanName.Get(), MODULE_EXTENSION);
		m_pLibrary.reset();
		return;
	}

	// A missing export leaves its entry null; IsValid checks only the two required ones, and the
	// optional ones are tested before each call.
	m_moduleFunctions.pfnSetupSquirrel = m_pLibrary->GetProcedureAddress("SetupSquirrel");
	m_moduleFunctions.pfnSetupCore = m_pLibrary->GetProcedureAddress("SetupCore");
	m_moduleFunctions.pfnInitialiseModule = m_pLibrary->GetProcedureAddress("ModuleInitialise");
	m_moduleFunctions.pfnScriptLoad = m_pLibrary->GetProcedureAddress("OnScriptLoad");
	m_moduleFunctions.pfnScriptUnload = m_pLibrary->GetProcedureAddress("OnScriptUnload");
	m_moduleFunctions.pfnPulse = m_pLibrary->GetProcedureAddress("Pulse");
	m_moduleFunctions.pfnSetupManagers = m_pLibrary->GetProcedureAddress("SetupManagers");

	if (!IsValid())
	{
		CLogFile::Printf("Failed to load module '%s%s'. (Unable to get module procedures)", strCleanName.Get(),
		                 MODULE_EXTENSION);
		m_pLibrary.reset();
		// Clearing the table leaves no entry pointing into the dropped library.
		m_moduleFunctions = SModuleFunctions();
		return;
	}

	((SetupSquirrel_t)m_moduleFunctions.pfnSetupSquirrel)((void*)SquirrelInterfaceContainer);

	// The order is fixed: the script table first, then the core, then the managers, and
	// ModuleInitialise last, so initialisation can use everything the module was handed.
	if (m_moduleFunctions.pfnSetupCore)
		((SetupCore_t)m_moduleFunctions.pfnSetupCore)((void*)&host.core);

	// The core interface has no way to the entity tables, so a module that
	// wants them exports "SetupManagers" and receives their module-facing views.
	if (m_moduleFunctions.pfnSetupManagers)
		((SetupManagers_t)m_moduleFunctions.pfnSetupManagers)(&host.players, &host.vehicles, &host.blips);

	// A false result only skips the success line; the module stays valid and is kept.
	if (((InitialiseModule_t)m_moduleFunctions.pfnInitialiseModule)())
		CLogFile::Printf("Loaded module '%s%s'.", strCleanName.Get(), MODULE_EXTENSION);
}

CModule::~CModule()
{
	// Null after a failed load, so there is nothing to unload.
	if (m_pLibrary)
	{
		m_pLibrary->Unload();
		m_pLibrary.reset();
	}
}

bool CModule::IsValid() const
{
	return m_pLibrary && m_pLibrary->IsLoaded() && m_moduleFunctions.pfnSetupSquirrel &&
	       m_moduleFunctions.pfnInitialiseModule;
}

void CModule::ScriptLoad(HSQUIRRELVM pVM)
{
	// m_pLibrary is null for a module that failed to load, which makes these calls no-ops.
	if (m_pLibrary && m_moduleFunctions.pfnScriptLoad)
		((ScriptLoad_t)m_moduleFunctions.pfnScriptLoad)(pVM);
}

void CModule::ScriptUnload(HSQUIRRELVM pVM)
{
	if (m_pLibrary && m_moduleFunctions.pfnScriptUnload)
		((ScriptUnload_t)m_moduleFunctions.pfnScriptUnload)(pVM);
}

void CModule::Pulse()
{
	if (m_pLibrary && m_moduleFunctions.pfnPulse)
		((Pulse_t)m_moduleFunctions.pfnPulse)();
}
