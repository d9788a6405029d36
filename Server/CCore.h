// CCore: the one core object. It owns every manager (CCorePart members declared in the order
// they depend on each other, so they are destroyed in the reverse order), creates them in
// Initialise, drives them once per main-loop pass (Pulse) and hands each the parts it uses.
// The getters return null for a manager that does not exist (yet or any more).
#pragma once

#include <atomic>
#include <memory>

#include "CCoreInterface.h"
#include "CCorePart.h"
#include "CString.h"
#include "CWhoWas.h"
#include "Entities/World.h"

class CNetworkModule;
class CPlayerManager;
class CScriptingManager;
class CEvents;
class CCommands;
class CMasterList;
class CQuery;
class CWebServer;
class CClientScriptingManager;
class CTimerManager;
class CBanManager;
class CModuleManager;
class CBlipManager;
class CVehicleManager;
class CResourceManager;
class CWebRequest;
class CAdminService;
class CPasswordHasher;
class CDatabasePool;
class CNetworkBans;
class CPerfMonitor;
class CServiceNotify;
class CConsole;
class CServerScriptHost;
class CTimerManager;

// Time between two pulses of a server with something to drive: players, timers,
// modules or "onServerPulse" handlers.
#define CORE_PULSE_INTERVAL_MS 5
// Time between two pulses of a server with none of these. Everything that gives it
// work from outside (a network packet, a console line, a web request) wakes it at once.
#define CORE_IDLE_PULSE_INTERVAL_MS 100

class CCore final : public CCoreInterface
{
public:
	CCore();
	~CCore();

	// Start-up; true unless the process must end at once.
	bool Initialise(int argc, char** argv);
	void Pulse();
	// How long the main loop may wait after a pulse: CORE_PULSE_INTERVAL_MS, or
	// CORE_IDLE_PULSE_INTERVAL_MS when nothing needs driving.
	unsigned int GetPulseInterval();

	void SetActive(bool bActive) override;
	bool IsActive() override;
	void SetGameModeText(const char* szGameModeText) override;
	const char* GetGameModeText() override;
	void SetMapName(const char* szMapName) override;
	const char* GetMapName() override;
	bool IsPasswordProtected() override;

	CNetworkModule* GetNetworkModule() { return m_network.get(); }
	CPlayerManager* GetPlayerManager() { return m_players.get(); }
	CScriptingManager* GetScriptingManager() { return m_scripting.get(); }
	CEvents* GetEvents() { return m_events.get(); }
	CCommands* GetCommands() { return m_commands.get(); }
	CWebServer* GetWebServer() { return m_webServer.get(); }
	CClientScriptingManager* GetClientScriptingManager() { return m_clientScripting.get(); }
	CTimerManager* GetTimerManager() { return m_timers.get(); }
	CBanManager* GetBanManager() { return m_bans.get(); }
	CModuleManager* GetModuleManager() { return m_modules.get(); }
	CBlipManager* GetBlipManager() { return m_blips.get(); }
	CVehicleManager* GetVehicleManager() { return m_vehicles.get(); }
	CResourceManager* GetResourceManager() { return m_resources.get(); }
	CWebRequest* GetWebRequest() { return m_webRequest.get(); }
	CAdminService* GetAdminService() { return m_adminService.get(); }
	CConsole* GetConsole() { return m_console.get(); }
	// How long the last Pulse took.
	double GetLastPassSeconds() const { return m_dLastPassSeconds; }
	CPasswordHasher* GetPasswordHasher() { return m_passwordHasher.get(); }
	// The database workers of scripts and the shared ban list.
	CDatabasePool* GetDatabasePool() { return m_databasePool.get(); }
	// Exists from construction to the end of destruction (created first, destroyed last).
	CPerfMonitor* GetPerfMonitor() { return m_pPerfMonitor.get(); }
	// What the players, vehicles, blips and the network code reach (handed to them).
	SWorld& GetWorld() { return m_world; }
	// Players who left cleanly (script functions read it).
	CWhoWas& GetWhoWas() { return m_whoWas; }

	void SetWeather(const char* szWeather);
	const char* GetWeather() { return m_world.strWeather.Get(); }
	void SetSummer(bool bSummer) { m_world.bSummer = bSummer; }
	bool IsSummer() { return m_world.bSummer; }

	// Adds to the running totals of loaded and failed resources.
	void UpdateResourceTotals(int iLoaded, int iFailed);

	// The log file path opened by Initialise.
	const char* GetLogFilePath() { return m_strLogFile.Get(); }

private:
	// Closes the settings and ends the log with "Server stopped." once every part is gone.
	struct SStopLine
	{
		~SStopLine();
	} m_stopLine;
	// Parts in dependency order: each is declared before what uses it, so destroyed after it.
	SWorld m_world;
	CWhoWas m_whoWas;
	std::unique_ptr<CPerfMonitor> m_pPerfMonitor;
	std::unique_ptr<CServiceNotify> m_pServiceNotify;
	CCorePart<CEvents> m_events{&m_world.pEvents};
	CCorePart<CCommands> m_commands{&m_world.pCommands};
	CCorePart<CDatabasePool> m_databasePool;
	CCorePart<CPasswordHasher> m_passwordHasher;
	CCorePart<CWebRequest> m_webRequest;
	CCorePart<CWebServer> m_webServer;
	CCorePart<CBanManager> m_bans{&m_world.pBans};
	CCorePart<CNetworkBans> m_networkBans;
	// What the scripting manager and the script functions reach the server through; it
	// outlives the scripting manager and is not used once the parts after it are gone.
	std::unique_ptr<CServerScriptHost> m_pScriptHost;
	CCorePart<CScriptingManager> m_scripting{&m_world.pScripting};
	CCorePart<CClientScriptingManager> m_clientScripting{&m_world.pClientScripting};
	CCorePart<CNetworkModule> m_network{&m_world.pNetwork};
	CCorePart<CResourceManager> m_resources;
	CCorePart<CPlayerManager> m_players{&m_world.pPlayers};
	CCorePart<CVehicleManager> m_vehicles{&m_world.pVehicles};
	CCorePart<CTimerManager> m_timers;
	CCorePart<CBlipManager> m_blips{&m_world.pBlips};
	CCorePart<CQuery> m_query;
	CCorePart<CMasterList> m_masterList;
	CCorePart<CModuleManager> m_modules;
	CCorePart<CConsole> m_console;
	CCorePart<CAdminService> m_adminService;
	// Atomic: a signal handler (SIGHUP) clears it while the main loop reads it.
	std::atomic<bool> m_bActive;
	int m_iResourcesLoaded;
	int m_iFailedResources;
	double m_dLastPassSeconds;
	String m_strLogFile;

	void CreateDirectories();
	void OpenLog();
	void LogBanner();
	void LogSettings();
	// Logs that start-up stopped and returns false for Initialise to return.
	bool StopStartup();
};
