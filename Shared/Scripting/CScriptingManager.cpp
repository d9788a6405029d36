#include "Scripting/CScriptingManager.h"

#include <algorithm>

#include "CCommands.h"
#include "CEvents.h"
#include "Common.h"
#include "Perf/CScriptProfiler.h"
#include "Scripting/CScriptHost.h"
#include "Scripting/ScriptNative.h"
#include "Timers/CTimerManager.h"

CScriptingManager::CScriptingManager(CScriptHost& host) : m_host(host)
{
	m_host.RegisterNatives(*this);
	RegisterDefaultConstants();
}

CScriptingManager::~CScriptingManager()
{
	for (CSquirrel* pScript : m_scripts)
	{
		pScript->Unload();
		delete pScript;
	}
	m_scripts.clear();

	for (CSquirrel* pScript : m_retired)
	{
		pScript->Unload();
		delete pScript;
	}
	m_retired.clear();

	for (ScriptingFunction* pFunction : m_functions)
		delete pFunction;
	m_functions.clear();

	for (ScriptingConstant* pConstant : m_constants)
		delete pConstant;
	m_constants.clear();
	m_classes.clear();
}

void CScriptingManager::RegisterFunction(String strName, SQFUNCTION pfnFunction, int iParamCount, String strTemplate)
{
	m_functions.push_back(new ScriptingFunction{strName, pfnFunction, iParamCount, strTemplate});

	for (CSquirrel* pScript : m_scripts)
	{
		SQVM* pVM = pScript->GetVM();
		if (!pVM)
			continue;
		SQInteger iTop = sq_gettop(pVM);
		sq_pushroottable(pVM);
		pScript->RegisterFunction(strName, pfnFunction, iParamCount, strTemplate);
		sq_settop(pVM, iTop);
	}
}

void CScriptingManager::NewClass(SquirrelClassDecl* pClassDecl)
{
	if (!pClassDecl)
		return;

	m_classes.push_back(pClassDecl);
	for (CSquirrel* pScript : m_scripts)
		pScript->RegisterClass(pClassDecl);
}

void CScriptingManager::RegisterConstant(String strName, CSquirrelArgument value)
{
	ScriptingConstant* pConstant = new ScriptingConstant;
	pConstant->strName = strName;
	pConstant->value = value;
	m_constants.push_back(pConstant);

	for (CSquirrel* pScript : m_scripts)
		pScript->RegisterConstant(strName, value);
}

void CScriptingManager::RegisterDefaultConstants()
{
	RegisterConstant("INVALID_ENTITY_ID", CSquirrelArgument(INVALID_ENTITY_ID));
	RegisterConstant("ENTITY_ID_CONSOLE", CSquirrelArgument(INVALID_ENTITY_ID));
	RegisterConstant("MAX_PLAYERS", CSquirrelArgument(MAX_PLAYERS));
	RegisterConstant("UNBAN_NEVER", CSquirrelArgument(-1));
	RegisterConstant("REJECT_REASON_VERSION", CSquirrelArgument(0));
	RegisterConstant("REJECT_REASON_NICKNAME", CSquirrelArgument(1));
	RegisterConstant("REJECT_REASON_BANNED", CSquirrelArgument(2));
	RegisterConstant("DISCONNECT_TIMEOUT", CSquirrelArgument((int)DISCONNECT_TIMEOUT));
	RegisterConstant("DISCONNECT_QUIT", CSquirrelArgument((int)DISCONNECT_QUIT));
	RegisterConstant("DISCONNECT_KICKED", CSquirrelArgument((int)DISCONNECT_KICKED));
	RegisterConstant("DISCONNECT_BANNED", CSquirrelArgument((int)DISCONNECT_BANNED));
	RegisterConstant("HTTP_TYPE_GET", CSquirrelArgument(0));
	RegisterConstant("HTTP_TYPE_POST", CSquirrelArgument(1));
}

CSquirrel* CScriptingManager::Load(String strName, String strPath)
{
	PurgeRetired();

	CSquirrel* pScript = new CSquirrel(this);
	if (!pScript->Load(strName, strPath))
	{
		delete pScript;
		return nullptr;
	}

	// Listed before anything runs, so error functions, natives and the timer
	// class find the script by its machine from the first line on.
	m_scripts.push_back(pScript);
	pScript->SetListed(true);
	if (m_pProfiler)
	{
		String strOwner = m_host.GetResourceOf(*pScript);
		if (strOwner.IsEmpty())
			strOwner = String("script ") + strName;
		pScript->SetProfile(m_pProfiler, m_pProfiler->ForOwner(strOwner.Get()));
	}

	SQVM* pVM = pScript->GetVM();
	SQInteger iTop = sq_gettop(pVM);
	sq_pushroottable(pVM);
	for (ScriptingFunction* pFunction : m_functions)
		pScript->RegisterFunction(pFunction->strName, pFunction->pfnFunction, pFunction->iParameterCount,
		                          pFunction->strTemplate);
	sq_settop(pVM, iTop);

	for (SquirrelClassDecl* pClassDecl : m_classes)
		pScript->RegisterClass(pClassDecl);

	for (ScriptingConstant* pConstant : m_constants)
		pScript->RegisterConstant(pConstant->strName, pConstant->value);

	if (!pScript->Execute())
	{
		// Withdraw whatever the top-level code set up before it failed. Modules and
		// "onScriptExit" never heard of this script.
		Withdraw(pScript);
		pScript->Unload();
		Unlist(pScript);
		Destroy(pScript);
		return nullptr;
	}

	if (pScript->GetVM())
		m_host.AnnounceScript(pScript->GetVM());
	pScript->SetAnnounced(true);

	if (pScript->GetVM())
		m_host.GetEvents().Call("onScriptInit", pScript);

	return pScript;
}

bool CScriptingManager::Unload(String strName)
{
	PurgeRetired();
	return Unload(Get(strName));
}

bool CScriptingManager::UnloadPath(String strPath)
{
	PurgeRetired();

	for (CSquirrel* pScript : m_scripts)
	{
		if (pScript->GetPath() == strPath)
			return Unload(pScript);
	}
	return false;
}

bool CScriptingManager::Unload(CSquirrel* pScript)
{
	if (!pScript)
		return false;

	if (pScript->GetVM())
	{
		m_host.WithdrawScript(pScript->GetVM());
		m_host.GetEvents().Call("onScriptExit", pScript);
	}

	Withdraw(pScript);
	pScript->Unload();
	Unlist(pScript);
	Destroy(pScript);
	return true;
}

void CScriptingManager::UnloadAll()
{
	// Each script unloads as when its resource stops, in load order: modules hear of
	// it, it hears "onScriptExit" (a game mode saves its data there), then its
	// handlers, commands, timers and machine go. An exit handler may itself unload
	// scripts (stop a resource), so only scripts still listed are unloaded.
	std::vector<CSquirrel*> scripts(m_scripts.begin(), m_scripts.end());
	for (CSquirrel* pScript : scripts)
	{
		if (std::find(m_scripts.begin(), m_scripts.end(), pScript) != m_scripts.end())
			Unload(pScript);
	}

	// Scripts an exit handler loaded meanwhile close without events, so the shutdown
	// cannot be kept going by scripts that load each other. Modules are still loaded
	// and may hold state per machine: they hear of every machine before it closes.
	for (CSquirrel* pScript : m_scripts)
	{
		if (pScript->IsAnnounced() && pScript->GetVM())
			m_host.WithdrawScript(pScript->GetVM());
		pScript->Unload();
	}
}

CSquirrel* CScriptingManager::Get(SQVM* pVM)
{
	if (!pVM)
		return nullptr;

	for (CSquirrel* pScript : m_scripts)
	{
		if (pScript->GetVM() == pVM)
			return pScript;
	}
	return nullptr;
}

CSquirrel* CScriptingManager::Get(String strName)
{
	for (CSquirrel* pScript : m_scripts)
	{
		if (pScript->GetName() == strName)
			return pScript;
	}
	return nullptr;
}

void CScriptingManager::Call(const SQObjectPtr& pFunction, CSquirrelArguments* pArguments, SQVM* pVM)
{
	CSquirrel* pScript = Get(pVM);
	if (pScript)
		pScript->Call(pFunction, pArguments, nullptr);
}

void CScriptingManager::HandleScriptFailure(CSquirrel* pScript)
{
	if (!pScript)
		return;

	if (pScript->IsAnnounced() && pScript->GetVM())
		m_host.WithdrawScript(pScript->GetVM());

	Withdraw(pScript);
}

void CScriptingManager::Unlist(CSquirrel* pScript)
{
	m_scripts.remove(pScript);
	pScript->SetListed(false);
}

void CScriptingManager::Withdraw(CSquirrel* pScript)
{
	SQVM* pVM = pScript->GetVM();
	if (pVM)
	{
		m_host.GetEvents().HandleScriptUnload(pVM);
		m_host.GetCommands().HandleScriptUnload(pVM);
	}
	m_host.GetTimers().HandleScriptUnload(pScript);
}

void CScriptingManager::Destroy(CSquirrel* pScript)
{
	// A script unloaded from inside its own running code (a handler that stops its
	// resource) keeps its object until that code has returned.
	if (pScript->IsBusy())
		m_retired.push_back(pScript);
	else
		delete pScript;
}

void CScriptingManager::PurgeRetired()
{
	for (auto it = m_retired.begin(); it != m_retired.end();)
	{
		if (!(*it)->IsBusy())
		{
			delete *it;
			it = m_retired.erase(it);
		}
		else
		{
			++it;
		}
	}
}

CScriptHost* ScriptNativeGetHost(SQVM* pVM)
{
	CSquirrel* pScript = CSquirrel::Owner(pVM);
	return pScript ? &pScript->GetManager()->GetHost() : nullptr;
}

CSquirrel* ScriptNativeGetScript(SQVM* pVM)
{
	return CSquirrel::Owner(pVM);
}
