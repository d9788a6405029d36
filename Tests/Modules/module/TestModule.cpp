// A small extension module for the module loader tests. It uses only what the
// server hands it: the script interface table (by index), the core interface
// and the entity manager interfaces. Compile-time switches give the variants:
//   TEST_MODULE_NO_SETUPSQUIRREL  exports everything except "SetupSquirrel"
//   TEST_MODULE_MINIMAL           exports only "SetupSquirrel" and "ModuleInitialise"
//   TEST_MODULE_INIT_FALSE        "ModuleInitialise" returns false
#include <squirrel.h>

#include "CCoreInterface.h"
#include "Entities/CMultiplayerPlayerManager.h"
#include "Modules/ModuleInterface.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

#ifndef TEST_MODULE_NAME
#define TEST_MODULE_NAME "testmodule"
#endif

static void** g_pInterface = nullptr;
static CCoreInterface* g_pCore = nullptr;
static CMultiplayerPlayerManager* g_pPlayerManager = nullptr;
static unsigned int g_uiPulses = 0;

typedef void (*LogPrintf_t)(const char* szFormat, ...);

#define SQ_CALL(name) ((decltype(&name))g_pInterface[SQI_##name])
#define LOG(...) ((LogPrintf_t)g_pInterface[SQI_LogPrintf])(__VA_ARGS__)

// Script function "testModuleAdd(a, b)": a + b + 1000, proving the call went
// through the table into this module.
static SQInteger TestModuleAdd(HSQUIRRELVM pVM)
{
	SQInteger a = 0;
	SQInteger b = 0;
	SQ_CALL(sq_getinteger)(pVM, 2, &a);
	SQ_CALL(sq_getinteger)(pVM, 3, &b);
	SQ_CALL(sq_pushinteger)(pVM, a + b + 1000);
	return 1;
}

// Script function "testModulePulses()": pulses seen so far.
static SQInteger TestModulePulses(HSQUIRRELVM pVM)
{
	SQ_CALL(sq_pushinteger)(pVM, (SQInteger)g_uiPulses);
	return 1;
}

static void RegisterFunction(HSQUIRRELVM pVM, const char* szName, SQFUNCTION pfnFunction)
{
	SQ_CALL(sq_pushroottable)(pVM);
	SQ_CALL(sq_pushstring)(pVM, szName, -1);
	SQ_CALL(sq_newclosure)(pVM, pfnFunction, 0);
	SQ_CALL(sq_newslot)(pVM, -3, SQFalse);
	SQ_CALL(sq_pop)(pVM, 1);
}

#ifndef TEST_MODULE_NO_SETUPSQUIRREL
EXPORT void SetupSquirrel(void* pInterface)
{
	g_pInterface = (void**)pInterface;
}
#endif

EXPORT bool ModuleInitialise()
{
	if (g_pInterface)
	{
		LOG("[%s] initialised (game mode '%s', password %d)", TEST_MODULE_NAME,
		    g_pCore ? g_pCore->GetGameModeText() : "none", g_pCore ? (int)g_pCore->IsPasswordProtected() : -1);
		if (g_pPlayerManager)
			LOG("[%s] players %u", TEST_MODULE_NAME, g_pPlayerManager->GetCount());
	}
#ifdef TEST_MODULE_INIT_FALSE
	return false;
#else
	return true;
#endif
}

#ifndef TEST_MODULE_MINIMAL
EXPORT void SetupCore(void* pCore)
{
	g_pCore = (CCoreInterface*)pCore;
}

EXPORT void SetupManagers(void* pPlayerManager, void*, void*)
{
	g_pPlayerManager = (CMultiplayerPlayerManager*)pPlayerManager;
}

EXPORT void OnScriptLoad(HSQUIRRELVM pVM)
{
	if (!g_pInterface)
		return;

	RegisterFunction(pVM, "testModuleAdd", TestModuleAdd);
	RegisterFunction(pVM, "testModulePulses", TestModulePulses);
	LOG("[%s] script loaded", TEST_MODULE_NAME);
}

EXPORT void OnScriptUnload(HSQUIRRELVM)
{
	if (g_pInterface)
		LOG("[%s] script unloaded", TEST_MODULE_NAME);
}

EXPORT void Pulse()
{
	g_uiPulses++;
	if (g_pInterface && g_uiPulses == 50)
		LOG("[%s] 50 pulses", TEST_MODULE_NAME);
}
#endif
