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
#include "Scripting/CServerScriptHost.h"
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
#include "Console.h"

// Defined here rather than beside main so that everything linked against the
// server library (tests, tools) shares the one core pointer.
CCore* pCore = nullptr;

static const char* const LOG_SEPARATOR = "==============================================================";

CCore::CCore()
    : m_pPerfMonitor(std::make_unique<CPerfMonitor>()), m_pServiceNotify(std::make_unique<CServiceNotify>()),
      m_bActive(true), m_iResourcesLoaded(0), m_iFailedResources(0), m_pNetworkModule(nullptr),
      m_pPlayerManager(nullptr), m_pScriptingManager(nullptr), m_pEvents(nullptr), m_pCommands(nullptr),
      m_pMasterList(nullptr), m_pQuery(nullptr), m_pWebServer(nullptr), m_pClientScriptingManager(nullptr),
      m_pTimerManager(nullptr), m_pBanManager(nullptr), m_pModuleManager(nullptr), m_pBlipManager(nullptr),
      m_pVehicleManager(nullptr), m_pResourceManager(nullptr), m_pWebRequest(nullptr), m_pAdminService(nullptr),
      m_dLastPassSeconds(0.0), m_strGameModeText("Unknown"), m_strMapName("Velmora"), m_strWeather("wx_clear_noon"),
      m_bSummer(true)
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

	// Managers, in creation order. Each is created with its default constructor
	// unless noted; any other failure inside a manager is logged by it and start-up goes on.
	m_pPlayerManager = new CPlayerManager((unsigned int)CSettings::GetInteger(CPlayerManager::SYNC_RATE_LIMIT_KEY,
	                                                                          CPlayerManager::DEFAULT_SYNC_RATE_LIMIT),
	                                      CFloodGuard::ReadSettings());
	m_pTimerManager = new CTimerManager();
	m_pBlipManager = new CBlipManager();
	m_pVehicleManager = new CVehicleManager();
	m_pBanManager = new CBanManager(m_pPlayerManager);
	m_pBanManager->Load("bans.xml");
	if (!m_pBanManager->IsReadable())
		return StopStartup();
	m_pWebServer = new CWebServer(*m_pPerfMonitor);
	m_pWebRequest = new CWebRequest();
	m_pPasswordHasher.reset(new CPasswordHasher());
	m_pDatabasePool.reset(new CDatabasePool((size_t)CSettings::GetInteger("databaseconnections", 4),
	                                        (size_t)CSettings::GetInteger("databasequeue", 1000)));
	// The shared ban list, when the setting "bandatabase" names one.
	m_pNetworkBans = CNetworkBans::FromSettings(*m_pBanManager, *m_pDatabasePool, *m_pPlayerManager);
	m_pMasterList = new CMasterList();
	m_pQuery = new CQuery((unsigned short)(CSettings::GetInteger("port") + 1));
	m_pNetworkModule = new CNetworkModule();
	m_pPerfMonitor->AttachTo(m_pNetworkModule->GetRakPeer());
	if (!m_pNetworkModule->Startup())
		return StopStartup();
	m_pEvents = new CEvents();
	m_pCommands = new CCommands();
	m_pScriptHost = std::make_unique<CServerScriptHost>(SServerScriptParts{
	    *this, *m_pEvents, *m_pCommands, *m_pTimerManager, *m_pPlayerManager, *m_pVehicleManager, *m_pBlipManager,
	    *m_pBanManager, *m_pNetworkModule, *m_pWebRequest, *m_pPasswordHasher, *m_pDatabasePool, *m_pPerfMonitor});
	m_pScriptingManager = new CScriptingManager(*m_pScriptHost);
	m_pScriptingManager->SetProfiler(m_pPerfMonitor->GetScriptProfiler());
	m_pClientScriptingManager = new CClientScriptingManager(true, *m_pWebServer, *m_pNetworkModule, *m_pPlayerManager);
	m_pResourceManager =
	    new CResourceManager(*m_pScriptingManager, *m_pClientScriptingManager, *m_pVehicleManager, *m_pBlipManager);
	m_pPerfMonitor->Bind(m_pPlayerManager, m_pResourceManager);
	m_pModuleManager = new CModuleManager({*this, *m_pPlayerManager, *m_pVehicleManager, *m_pBlipManager});
	// The host's one attach step: these two exist only now, and no script has run yet.
	m_pScriptHost->Attach(*m_pResourceManager, *m_pModuleManager);
	m_pModuleManager->LoadAll(CSettings::GetList("modules", "module"));
	SResourceTotals totals = m_pResourceManager->LoadAll(CSettings::GetList("resources", "resource"));
	UpdateResourceTotals(totals.iLoaded, totals.iFailed);
	m_pConsole.reset(new CConsole({*this, *m_pNetworkModule, *m_pPlayerManager, *m_pBanManager, *m_pResourceManager,
	                               *m_pEvents, *m_pPerfMonitor}));
	// Last, so that every manager its requests reach exists; it listens only when an admin
	// account exists. It runs console lines, and the console's "admin" command reaches it.
	m_pAdminService =
	    new CAdminService(SAdminWorld{*m_pNetworkModule, *m_pPlayerManager, *m_pBanManager, *m_pResourceManager,
	                                  *m_pPerfMonitor, *m_pConsole, m_dLastPassSeconds});
	m_pConsole->AttachAdmin(m_pAdminService);

	CLogFile::Printf("Successfully loaded %d resources. (%d failed)\n", m_iResourcesLoaded, m_iFailedResources);
	m_pServiceNotify->Ready();
	return true;
}

void CCore::Pulse()
{
	std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
	if (m_pNetworkModule)
		m_pNetworkModule->Pulse();
	if (m_pPlayerManager)
		m_pPlayerManager->Pulse();
	if (m_pVehicleManager)
		m_pVehicleManager->Pulse();
	if (m_pTimerManager)
		m_pTimerManager->Pulse();
	if (m_pBanManager)
		m_pBanManager->Pulse(false);
	if (m_pNetworkBans)
		m_pNetworkBans->Pulse();
	if (m_pModuleManager)
		m_pModuleManager->Pulse();
	if (m_pMasterList)
		m_pMasterList->Pulse();
	// Refreshes the copy of the game mode text and flags the query thread answers from.
	if (m_pQuery)
		m_pQuery->Pulse();
	// Hand-overs from other threads: requests the web server received ("onWebRequest")
	// finished script web requests and password jobs (their callbacks).
	if (m_pWebServer && m_pEvents)
		m_pWebServer->Pulse(*m_pEvents);
	if (m_pWebRequest && m_pScriptingManager)
		m_pWebRequest->Pulse(*m_pScriptingManager);
	if (m_pPasswordHasher && m_pScriptingManager)
		m_pPasswordHasher->Pulse(*m_pScriptingManager);
	if (m_pDatabasePool)
		m_pDatabasePool->Pulse();
	if (m_pEvents)
		m_pEvents->Call("onServerPulse", nullptr);
	// Admin requests waiting for the main thread.
	if (m_pAdminService)
		m_pAdminService->Pulse();
	m_pServiceNotify->Pulse();
	m_dLastPassSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

unsigned int CCore::GetPulseInterval()
{
	bool bBusy = (m_pPlayerManager && m_pPlayerManager->GetCount() > 0) ||
	             (m_pTimerManager && !m_pTimerManager->empty()) ||
	             (m_pModuleManager && m_pModuleManager->GetLoadedCount() > 0) ||
	             (m_pEvents && m_pEvents->count("onServerPulse") > 0);
	return bBusy ? CORE_PULSE_INTERVAL_MS : CORE_IDLE_PULSE_INTERVAL_MS;
}

CCore::~CCore()
{
	m_pServiceNotify->Stopping();
	// The admin listener stops first: no request may reach a manager that is going away.
	delete m_pAdminService;
	m_pAdminService = nullptr;

	// Players leave first, as if each had quit, while every script still runs: game
	// modes save their players' data in "onPlayerDisconnect", and the other clients
	// are told of each departure. Then every script unloads hearing "onScriptExit".
	if (m_pPlayerManager)
		m_pPlayerManager->RemoveAll(DISCONNECT_QUIT);
	if (m_pScriptingManager)
		m_pScriptingManager->UnloadAll();

	// Then the managers, in this order: module manager, master-list announcer,
	// query responder, blip manager, timer manager, vehicle manager, player
	// manager, resource manager, network module, client scripting manager,
	// scripting manager, web server, web-request worker, commands, events.
	delete m_pModuleManager;
	m_pModuleManager = nullptr;
	delete m_pMasterList;
	m_pMasterList = nullptr;
	delete m_pQuery;
	m_pQuery = nullptr;
	delete m_pBlipManager;
	m_pBlipManager = nullptr;
	delete m_pTimerManager;
	m_pTimerManager = nullptr;
	delete m_pVehicleManager;
	m_pVehicleManager = nullptr;
	delete m_pPlayerManager;
	m_pPlayerManager = nullptr;
	delete m_pResourceManager;
	m_pResourceManager = nullptr;
	delete m_pNetworkModule;
	m_pNetworkModule = nullptr;
	delete m_pClientScriptingManager;
	m_pClientScriptingManager = nullptr;
	delete m_pScriptingManager;
	m_pScriptingManager = nullptr;
	// The shared ban list reports to the ban list and queues on the database workers.
	m_pNetworkBans.reset();
	// The ban list needs no other manager, so its place in this order does not matter.
	delete m_pBanManager;
	m_pBanManager = nullptr;
	delete m_pWebServer;
	m_pWebServer = nullptr;
	delete m_pWebRequest;
	m_pWebRequest = nullptr;
	m_pPasswordHasher.reset();
	// After the scripts: their database callbacks were released with their machines.
	m_pDatabasePool.reset();
	delete m_pCommands;
	m_pCommands = nullptr;
	delete m_pEvents;
	m_pEvents = nullptr;
	// Scripts and the peer are gone: nothing charges time or counts traffic any more.
	m_pPerfMonitor.reset();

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
	m_strGameModeText = szGameModeText;
}

const char* CCore::GetGameModeText()
{
	return m_strGameModeText.Get();
}

void CCore::SetMapName(const char* szMapName)
{
	m_strMapName = szMapName;
}

const char* CCore::GetMapName()
{
	return m_strMapName.Get();
}

bool CCore::IsPasswordProtected()
{
	return CSettings::GetString("password")[0] != '\0';
}

void CCore::SetWeather(const char* szWeather)
{
	m_strWeather = szWeather;
}

void CCore::UpdateResourceTotals(int iLoaded, int iFailed)
{
	m_iResourcesLoaded += iLoaded;
	m_iFailedResources += iFailed;
}
