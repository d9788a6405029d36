#include "CCore.h"

#include <chrono>

#include <cstdlib>
#include <ctime>
#include <list>
#include <string>

#include "CLogFile.h"
#include "CSettings.h"
#include "Common.h"
#include "Bans/CBanManager.h"
#include "CCommands.h"
#include "CEvents.h"
#include "Resources/CResourceManager.h"
#include "Scripting/CScriptingManager.h"
#include "Timers/CTimerManager.h"
#include "Discovery/CMasterList.h"
#include "Discovery/CQuery.h"
#include "Modules/CModuleManager.h"
#include "Entities/CPlayerManager.h"
#include "Entities/CVehicleManager.h"
#include "Entities/CBlipManager.h"
#include "Network/CNetworkModule.h"
#include "CServiceNotify.h"
#include "Perf/CPerfMonitor.h"
#include "SharedUtility.h"
#include "Web/CClientScriptingManager.h"
#include "Web/CWebRequest.h"
#include "Passwords/CPasswordHasher.h"
#include "Database/CDatabasePool.h"
#include "Database/CNetworkBans.h"
#include "Web/CWebServer.h"
#include "Admin/CAdminService.h"
#include "Scripting/CServerScriptHost.h"
#include "Console.h"

static const char* const LOG_SEPARATOR = "==============================================================";

CCore::CCore()
    : m_pPerfMonitor(std::make_unique<CPerfMonitor>()), m_pServiceNotify(std::make_unique<CServiceNotify>()),
      m_bActive(true), m_iResourcesLoaded(0), m_iFailedResources(0), m_dLastPassSeconds(0.0)
{
	// Seeded before any script runs.
	srand(SharedUtility::GetTime());
}

bool CCore::Initialise(int argc, char** argv)
{
	CreateDirectories();
	OpenLog();
	LogBanner();

	// Start-up stops (Initialise returns false) where going on would run the server
	// other than its operator set it up: a settings or ban file that cannot be read, a
	// refused setting, a game port that cannot be opened. Each is logged as "[error]"
	// where it is found; the file at fault and a refused command line are never written.
	if (!CSettings::CheckCommandLine(argc, argv) || !CSettings::Load("config.xml") ||
	    !CSettings::ParseCommandLine(argc, argv))
		return StopStartup();
	LogSettings();
	// The admin service's address and TLS files are checked before anything starts: an
	// admin listener that would send passwords unencrypted off this machine stops start-up.
	if (!CAdminService::CheckSettings())
		return StopStartup();

	// Managers, in creation order (not the order of their declaration: several read settings
	// or start threads and so come after what must be checked first). Any failure inside a
	// manager other than those below is logged by it and start-up goes on.
	m_players.Create(
	    std::make_unique<CPlayerManager>(m_world,
	                                     (unsigned int)CSettings::GetInteger(CPlayerManager::SYNC_RATE_LIMIT_KEY,
	                                                                         CPlayerManager::DEFAULT_SYNC_RATE_LIMIT),
	                                     CFloodGuard::ReadSettings()));
	m_timers.Create(std::make_unique<CTimerManager>());
	m_blips.Create(std::make_unique<CBlipManager>(m_world));
	m_vehicles.Create(std::make_unique<CVehicleManager>(m_world));
	m_bans.Create(std::make_unique<CBanManager>(m_players.get()));
	m_bans->Load("bans.xml");
	if (!m_bans->IsReadable())
		return StopStartup();
	m_webServer.Create(std::make_unique<CWebServer>(*m_pPerfMonitor));
	m_webRequest.Create(std::make_unique<CWebRequest>());
	m_passwordHasher.Create(std::make_unique<CPasswordHasher>());
	m_databasePool.Create(std::make_unique<CDatabasePool>((size_t)CSettings::GetInteger("databaseconnections", 4),
	                                                      (size_t)CSettings::GetInteger("databasequeue", 1000)));
	// The shared ban list, when the setting "bandatabase" names one.
	m_networkBans.Create(CNetworkBans::FromSettings(*m_bans, *m_databasePool, *m_players));
	m_masterList.Create(std::make_unique<CMasterList>(m_world.playerSnapshot));
	m_query.Create(std::make_unique<CQuery>((unsigned short)(CSettings::GetInteger("port") + 1), m_world));
	m_network.Create(std::make_unique<CNetworkModule>(m_world, m_whoWas));
	m_pPerfMonitor->AttachTo(m_network->GetRakPeer());
	if (!m_network->Startup())
		return StopStartup();
	m_events.Create(std::make_unique<CEvents>());
	m_commands.Create(std::make_unique<CCommands>());
	m_pScriptHost = std::make_unique<CServerScriptHost>(
	    SServerScriptParts{*this, *m_events, *m_commands, *m_timers, *m_players, *m_vehicles, *m_blips, *m_bans,
	                       *m_network, *m_webRequest, *m_passwordHasher, *m_databasePool, *m_pPerfMonitor});
	m_scripting.Create(std::make_unique<CScriptingManager>(*m_pScriptHost));
	m_scripting->SetProfiler(m_pPerfMonitor->GetScriptProfiler());
	m_clientScripting.Create(std::make_unique<CClientScriptingManager>(true, *m_webServer, *m_network, *m_players));
	m_resources.Create(std::make_unique<CResourceManager>(*m_scripting, *m_clientScripting, *m_vehicles, *m_blips));
	m_pPerfMonitor->Bind(m_players.get(), m_resources.get(), m_databasePool.get());
	m_modules.Create(std::make_unique<CModuleManager>(SModuleHost{*this, *m_players, *m_vehicles, *m_blips}));
	// The host's one attach step: these two exist only now, and no script has run yet.
	m_pScriptHost->Attach(*m_resources, *m_modules);
	m_modules->LoadAll(CSettings::GetList("modules", "module"));
	SResourceTotals totals = m_resources->LoadAll(CSettings::GetList("resources", "resource"));
	UpdateResourceTotals(totals.iLoaded, totals.iFailed);
	m_console.Create(std::make_unique<CConsole>(
	    SConsoleContext{*this, *m_network, *m_players, *m_bans, *m_resources, *m_events, *m_pPerfMonitor}));
	// Last, so that every manager its requests reach exists; it listens only when an admin
	// account exists. It runs console lines, and the console's "admin" command reaches it.
	m_adminService.Create(std::make_unique<CAdminService>(
	    SAdminWorld{*m_network, *m_players, *m_bans, *m_resources, *m_pPerfMonitor, *m_console, m_dLastPassSeconds}));
	m_console->AttachAdmin(m_adminService.get());

	CLogFile::Printf("Successfully loaded %d resources. (%d failed)\n", m_iResourcesLoaded, m_iFailedResources);
	m_pServiceNotify->Ready();
	return true;
}

void CCore::Pulse()
{
	std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
	if (m_network)
		m_network->Pulse();
	if (m_players)
		m_players->Pulse();
	if (m_vehicles)
		m_vehicles->Pulse();
	if (m_timers)
		m_timers->Pulse();
	if (m_bans)
		m_bans->Pulse(false);
	if (m_networkBans)
		m_networkBans->Pulse();
	if (m_modules)
		m_modules->Pulse();
	if (m_masterList)
		m_masterList->Pulse();
	// Refreshes the copy of the game mode text and flags the query thread answers from.
	if (m_query)
		m_query->Pulse();
	// Hand-overs from other threads: requests the web server received ("onWebRequest")
	// finished script web requests and password jobs (their callbacks).
	if (m_webServer && m_events)
		m_webServer->Pulse(*m_events);
	if (m_webRequest && m_scripting)
		m_webRequest->Pulse(*m_scripting);
	if (m_passwordHasher && m_scripting)
		m_passwordHasher->Pulse(*m_scripting);
	if (m_databasePool)
		m_databasePool->Pulse();
	if (m_events)
		m_events->Call("onServerPulse", nullptr);
	// Admin requests waiting for the main thread.
	if (m_adminService)
		m_adminService->Pulse();
	m_pServiceNotify->Pulse();
	m_dLastPassSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

unsigned int CCore::GetPulseInterval()
{
	bool bBusy = (m_players && m_players->GetCount() > 0) || (m_timers && !m_timers->empty()) ||
	             (m_modules && m_modules->GetLoadedCount() > 0) || (m_events && m_events->count("onServerPulse") > 0);
	return bBusy ? CORE_PULSE_INTERVAL_MS : CORE_IDLE_PULSE_INTERVAL_MS;
}

CCore::~CCore()
{
	m_pServiceNotify->Stopping();
	// The admin listener stops first: no request may reach a manager that is going away.
	m_adminService.Destroy();

	// Players leave first, as if each had quit, while every script still runs: game
	// modes save their players' data in "onPlayerDisconnect", and the other clients
	// are told of each departure. Then every script unloads hearing "onScriptExit".
	if (m_players)
		m_players->RemoveAll(DISCONNECT_QUIT);
	if (m_scripting)
		m_scripting->UnloadAll();
	// The managers go in the reverse order of their declaration, then SStopLine ends the log.
}

CCore::SStopLine::~SStopLine()
{
	CSettings::Close();
	// The last line of a stop that finished: a log ending without it was cut off (a
	// crash, a kill, a full disk).
	CLogFile::Printf("Server stopped.");
	CLogFile::Close();
}

bool CCore::StopStartup()
{
	CLogFile::Printf("Server start-up stopped.");
	return false;
}

void CCore::CreateDirectories()
{
	SharedUtility::CreateDirectory("resources");
	SharedUtility::CreateDirectory("logs");
	SharedUtility::CreateDirectory(String("logs/%s", SharedUtility::DateToString()));
}

// "logs/<Month Year>/qrvt-server-<day>-<month>-<year>.log"; the server never calls
// setlocale, so "%B" is the C locale's English month name.
static std::string LogFileForDate(const tm& date)
{
	char szMonth[64];
	strftime(szMonth, sizeof(szMonth), "%B %Y", &date);
	return std::string("logs/") + szMonth + "/qrvt-server-" + std::to_string(date.tm_mday) + "-" +
	       std::to_string(date.tm_mon + 1) + "-" + std::to_string(date.tm_year + 1900) + ".log";
}

void CCore::OpenLog()
{
	// The log follows the date: a server running past midnight writes the new day's file.
	CLogFile::OpenDaily(LogFileForDate);
	m_strLogFile = CLogFile::GetPath().c_str();
}

void CCore::LogBanner()
{
	CLogFile::Printf("%s", LOG_SEPARATOR);
	CLogFile::Printf("= " MOD_NAME " v%s [%s]", MOD_VERSION_STRING, MOD_OS_STRING);
	CLogFile::Printf("%s", LOG_SEPARATOR);
}

void CCore::LogSettings()
{
	String strPassword(CSettings::GetString("password"));
	bool bPassword = !strPassword.IsEmpty();
	CLogFile::Printf("= Server name    : %s", CSettings::GetString("hostname"));
	CLogFile::Printf("= Server port    : %d", CSettings::GetInteger("port"));
	// The blank line is part of the format: a line break in a logged value is escaped.
	CLogFile::Printf(bPassword ? "= Max players    : %d" : "= Max players    : %d\n",
	                 CSettings::GetInteger("maxplayers"));
	if (bPassword)
		CLogFile::Printf("= Password\t    : %s\n", SharedUtility::HideCharacters(strPassword).Get());
	CLogFile::Printf("= Log file       : %s", m_strLogFile.Get());
	CLogFile::Printf("%s\n", LOG_SEPARATOR);
}

void CCore::SetActive(bool bActive)
{
	m_bActive = bActive;
}

bool CCore::IsActive()
{
	return m_bActive;
}

void CCore::SetGameModeText(const char* szGameModeText)
{
	m_world.strGameModeText = szGameModeText;
}

const char* CCore::GetGameModeText()
{
	return m_world.strGameModeText.Get();
}

void CCore::SetMapName(const char* szMapName)
{
	m_world.strMapName = szMapName;
}

const char* CCore::GetMapName()
{
	return m_world.strMapName.Get();
}

bool CCore::IsPasswordProtected()
{
	return CSettings::GetString("password")[0] != '\0';
}

void CCore::SetWeather(const char* szWeather)
{
	m_world.strWeather = szWeather;
}

void CCore::UpdateResourceTotals(int iLoaded, int iFailed)
{
	m_iResourcesLoaded += iLoaded;
	m_iFailedResources += iFailed;
}
