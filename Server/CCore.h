// CCore: the one core object. It creates every manager in a fixed order, owns
// them, drives them once per main-loop pass (Pulse) and destroys them in a
// fixed order. Reached everywhere through the Core:: accessors below (or pCore); the getters return
// null for a manager that does not exist (yet or any more).
#pragma once

#include <atomic>
#include <memory>

#include "CCoreInterface.h"
#include "CString.h"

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
class CConsole;
class CPasswordHasher;
class CDatabasePool;
class CNetworkBans;
class CPerfMonitor;
class CServiceNotify;
class CServerScriptHost;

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

	CNetworkModule* GetNetworkModule() { return m_pNetworkModule; }
	CPlayerManager* GetPlayerManager() { return m_pPlayerManager; }
	CScriptingManager* GetScriptingManager() { return m_pScriptingManager; }
	CEvents* GetEvents() { return m_pEvents; }
	CCommands* GetCommands() { return m_pCommands; }
	CWebServer* GetWebServer() { return m_pWebServer; }
	CClientScriptingManager* GetClientScriptingManager() { return m_pClientScriptingManager; }
	CTimerManager* GetTimerManager() { return m_pTimerManager; }
	CBanManager* GetBanManager() { return m_pBanManager; }
	CModuleManager* GetModuleManager() { return m_pModuleManager; }
	CBlipManager* GetBlipManager() { return m_pBlipManager; }
	CVehicleManager* GetVehicleManager() { return m_pVehicleManager; }
	CResourceManager* GetResourceManager() { return m_pResourceManager; }
	CWebRequest* GetWebRequest() { return m_pWebRequest; }
	CAdminService* GetAdminService() { return m_pAdminService; }
	CConsole* GetConsole() { return m_pConsole.get(); }
	// How long the last Pulse took.
	double GetLastPassSeconds() const { return m_dLastPassSeconds; }
	CPasswordHasher* GetPasswordHasher() { return m_pPasswordHasher.get(); }
	// The database workers of scripts and the shared ban list.
	CDatabasePool* GetDatabasePool() { return m_pDatabasePool.get(); }
	// Exists from construction to the end of destruction (created first, destroyed last).
	CPerfMonitor* GetPerfMonitor() { return m_pPerfMonitor.get(); }

	void SetWeather(const char* szWeather);
	const char* GetWeather() { return m_strWeather.Get(); }
	void SetSummer(bool bSummer) { m_bSummer = bSummer; }
	bool IsSummer() { return m_bSummer; }

	// Adds to the running totals of loaded and failed resources.
	void UpdateResourceTotals(int iLoaded, int iFailed);

	// The log file path opened by Initialise.
	const char* GetLogFilePath() { return m_strLogFile.Get(); }

private:
	// Declared first: destroyed after everything that counts into it.
	std::unique_ptr<CPerfMonitor> m_pPerfMonitor;
	std::unique_ptr<CServiceNotify> m_pServiceNotify;
	// Atomic: a signal handler (SIGHUP) clears it while the main loop reads it.
	std::atomic<bool> m_bActive;
	int m_iResourcesLoaded;
	int m_iFailedResources;
	CNetworkModule* m_pNetworkModule;
	CPlayerManager* m_pPlayerManager;
	CScriptingManager* m_pScriptingManager;
	CEvents* m_pEvents;
	CCommands* m_pCommands;
	CMasterList* m_pMasterList;
	CQuery* m_pQuery;
	CWebServer* m_pWebServer;
	CClientScriptingManager* m_pClientScriptingManager;
	CTimerManager* m_pTimerManager;
	CBanManager* m_pBanManager;
	CModuleManager* m_pModuleManager;
	CBlipManager* m_pBlipManager;
	CVehicleManager* m_pVehicleManager;
	CResourceManager* m_pResourceManager;
	CWebRequest* m_pWebRequest;
	CAdminService* m_pAdminService;
	std::unique_ptr<CConsole> m_pConsole;
	double m_dLastPassSeconds;
	std::unique_ptr<CPasswordHasher> m_pPasswordHasher;
	std::unique_ptr<CDatabasePool> m_pDatabasePool;
	std::unique_ptr<CNetworkBans> m_pNetworkBans;
	// What the scripting manager and the script functions reach the server through;
	// destroyed after every manager it refers to.
	std::unique_ptr<CServerScriptHost> m_pScriptHost;
	String m_strGameModeText;
	String m_strMapName;
	String m_strWeather;
	bool m_bSummer;
	String m_strLogFile;

	void CreateDirectories();
	void OpenLog();
	void LogBanner();
	void LogSettings();
	// Logs that start-up stopped and returns false for Initialise to return.
	bool StopStartup();
};

extern CCore* pCore;

// Null-safe reach of the core's managers: null while the core or the manager does not
// exist (start-up, shutdown, tests without a core). Callers test the result.
namespace Core
{
inline CNetworkModule* Network()
{
	return pCore ? pCore->GetNetworkModule() : nullptr;
}
inline CPlayerManager* Players()
{
	return pCore ? pCore->GetPlayerManager() : nullptr;
}
inline CVehicleManager* Vehicles()
{
	return pCore ? pCore->GetVehicleManager() : nullptr;
}
inline CBlipManager* Blips()
{
	return pCore ? pCore->GetBlipManager() : nullptr;
}
inline CBanManager* Bans()
{
	return pCore ? pCore->GetBanManager() : nullptr;
}
inline CEvents* Events()
{
	return pCore ? pCore->GetEvents() : nullptr;
}
inline CScriptingManager* Scripting()
{
	return pCore ? pCore->GetScriptingManager() : nullptr;
}
inline CClientScriptingManager* ClientScripting()
{
	return pCore ? pCore->GetClientScriptingManager() : nullptr;
}
inline CTimerManager* Timers()
{
	return pCore ? pCore->GetTimerManager() : nullptr;
}
inline CModuleManager* Modules()
{
	return pCore ? pCore->GetModuleManager() : nullptr;
}
inline CResourceManager* Resources()
{
	return pCore ? pCore->GetResourceManager() : nullptr;
}
inline CWebServer* WebServer()
{
	return pCore ? pCore->GetWebServer() : nullptr;
}
inline CWebRequest* WebRequests()
{
	return pCore ? pCore->GetWebRequest() : nullptr;
}
inline CPasswordHasher* Passwords()
{
	return pCore ? pCore->GetPasswordHasher() : nullptr;
}
inline CPerfMonitor* Perf()
{
	return pCore ? pCore->GetPerfMonitor() : nullptr;
}
} // namespace Core
