// StubScriptHost: a scripting host without a server around it, for tests of the scripting
// manager and the script functions on their own. It holds its own event, command and timer
// registries and registers every script function group of the server (the server's own
// functions then find no server host and answer as without one); scripts belong to no
// resource and no module hears of them.
#pragma once

#include "CCommands.h"
#include "CEvents.h"
#include "Scripting/CScriptHost.h"
#include "Scripting/CServerScriptHost.h"
#include "Timers/CTimerManager.h"

class StubScriptHost : public CScriptHost
{
public:
	void RegisterNatives(CScriptingManager& manager) override { CServerScriptHost::RegisterGroups(manager); }
	CEvents& GetEvents() override { return m_events; }
	CCommands& GetCommands() override { return m_commands; }
	CTimerManager& GetTimers() override { return m_timers; }
	void AnnounceScript(SQVM*) override {}
	void WithdrawScript(SQVM*) override {}
	String GetResourceOf(const CSquirrel&) override { return String(); }
	void CountScriptError() override { ++m_uiScriptErrors; }
	unsigned int GetPlayerCount() override { return 0; }
	EntityId FindPlayerByName(const String&) override { return INVALID_ENTITY_ID; }

	unsigned int m_uiScriptErrors = 0;

private:
	CEvents m_events;
	CCommands m_commands;
	CTimerManager m_timers;
};
