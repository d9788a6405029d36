/*
 * Implements the server's script host on top of the parts copied in at construction. The resource
 * and module managers arrive later through Attach, and until then script announcements go nowhere
 * and scripts report no resource. RegisterNatives installs every server function group through
 * RegisterGroups, and the server's natives find this host again through Of. Player questions are
 * answered from the player manager.
 */
#include "Scripting/CServerScriptHost.h"

#include "Entities/CNetworkPlayer.h"
#include "Entities/CPlayerManager.h"
#include "Modules/CModuleManager.h"
#include "Perf/CPerfMonitor.h"
#include "Resources/CResourceManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"

// Script function groups, one include per group (kept in registration order).
#include "Scripting/Natives/CEventNatives.h"
#include "Scripting/Natives/CSystemNatives.h"
#include "Scripting/Natives/CUtilNatives.h"
#include "Scripting/Natives/CXMLNatives.h"
#include "Natives/CServerNatives.h"
#include "Natives/CBanNatives.h"
#include "Scripting/Natives/CSQLiteNatives.h"
#include "Scripting/Natives/CVehicleNatives.h"
#include "Web/CHttpNatives.h"
#include "Natives/CPlayerNatives.h"
#include "Scripting/Natives/CTimerNatives.h"
#include "Scripting/Natives/CAreaNatives.h"
#include "Scripting/Natives/CBlipNatives.h"
#include "Scripting/Natives/CSharedVehicleNatives.h"
#include "Scripting/Natives/CHashNatives.h"
#include "Passwords/CPasswordNatives.h"
#include "Database/CDatabaseNatives.h"

CServerScriptHost::CServerScriptHost(const SServerScriptParts& parts) : m_parts(parts) {}

void CServerScriptHost::Attach(CResourceManager& resources, CModuleManager& modules)
{
	m_pResources = &resources;
	m_pModules = &modules;
}

// The fixed registration order. Functions are installed into machines in this order, so a
// later group would replace an earlier group's function of the same name.
void CServerScriptHost::RegisterGroups(CScriptingManager& manager)
{
	CScriptingManager* pManager = &manager;
	CEventNatives::Register(pManager);
	CSystemNatives::Register(pManager);
	CUtilNatives::Register(pManager);
	CXMLNatives::Register(pManager);
	CServerNatives::Register(pManager);
	CBanNatives::Register(pManager);
	CSQLiteNatives::Register(pManager);
	CVehicleNatives::Register(pManager);
	CHttpNatives::Register(pManager);
	CPlayerNatives::Register(pManager);
	CTimerNatives::Register(pManager);
	CAreaNatives::Register(pManager);
	CBlipNatives::Register(pManager);
	CSharedVehicleNatives::Register(pManager);
	CHashNatives::Register(pManager);
	CPasswordNatives::Register(pManager);
	CDatabaseNatives::Register(pManager);
}

CServerScriptHost* CServerScriptHost::Of(const CScriptNative& native)
{
	// dynamic_cast yields null when the machine's host is another kind of host, or when GetHost
	// returns null.
	return dynamic_cast<CServerScriptHost*>(native.GetHost());
}

void CServerScriptHost::RegisterNatives(CScriptingManager& manager)
{
	// The override and the static RegisterGroups install the same groups in the same order.
	RegisterGroups(manager);
}

void CServerScriptHost::AnnounceScript(SQVM* pVM)
{
	// m_pModules stays null until Attach, so scripts loaded before it are never announced to
	// modules.
	if (m_pModules)
		m_pModules->ScriptLoad(pVM);
}

void CServerScriptHost::WithdrawScript(SQVM* pVM)
{
	if (m_pModules)
		m_pModules->ScriptUnload(pVM);
}

String CServerScriptHost::GetResourceOf(const CSquirrel& script)
{
	// With no resource manager attached, every script belongs to no resource (empty String).
	return m_pResources ? m_pResources->GetResourceOf(&script) : String();
}

void CServerScriptHost::CountScriptError()
{
	m_parts.perf.Count(ePerfCounter::ScriptErrors);
}

unsigned int CServerScriptHost::GetPlayerCount()
{
	return m_parts.players.GetCount();
}

EntityId CServerScriptHost::FindPlayerByName(const String& strName)
{
	// Scans every slot from 0 up. Empty slots and players without a nick are skipped. When two
	// players share a nick, the lowest id wins.
	for (EntityId playerId = 0; playerId < MAX_PLAYERS; playerId++)
	{
		CNetworkPlayer* pPlayer = m_parts.players.Get(playerId);
		if (pPlayer && pPlayer->GetNick() && strName == pPlayer->GetNick())
			return playerId;
	}
	// Reached only when no active player's nick equals strName.
	return INVALID_ENTITY_ID;
}
