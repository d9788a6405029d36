// CAdminService: the admin service. Its own CivetWeb context on "adminlisten" (default
// 127.0.0.1:<port + 2>), never the game or web ports; TLS with "admincert" and "adminkey"
// (PEM files); an address other than loopback only with TLS or "admininsecure" 1. It runs
// only while at least one admin account exists: the first "admin add" starts it at once.
//
// It serves the JSON API of CAdminRoutes under /api, /metrics (Prometheus text) and the
// control room's files from "controlroom/" beside the executable at /. Requests arrive on
// the library's worker threads. Accounts, sessions, tokens, the login throttle and the
// audit trail are the service's own and locked; everything that reads or changes the
// world is handed to the main thread through a bounded inbox and answered when the main
// thread has run it (Pulse). Nothing touches the world from a web thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "Admin/CAdminAccounts.h"
#include "Admin/CAdminAudit.h"
#include "Admin/CAdminLogFeed.h"
#include "Admin/CAdminRoutes.h"
#include "Admin/CAdminSessions.h"
#include "Admin/CLoginThrottle.h"
#include "Network/ListenAddress.h"
#include "Threading/CMainThreadInbox.h"

class CBanManager;
class CConsole;
class CNetworkModule;
class CPerfMonitor;
class CPlayerManager;
class CResourceManager;
struct mg_context;
struct mg_connection;

// Worker threads of the admin listener; live log streams take one each while open.
#define ADMIN_WORKER_THREADS 8
#define ADMIN_MAX_STREAMS 4
// Work items waiting for the main thread at most; more answer 503.
#define ADMIN_INBOX_CAPACITY 256
// How long a request waits for the main thread before it answers 503.
#define ADMIN_MAIN_THREAD_TIMEOUT_MS 10000
// Time for a request to arrive whole.
#define ADMIN_REQUEST_TIMEOUT_MS 10000
// Failed-login lines in the log at most per interval; the rest are counted.
#define ADMIN_LOGIN_LOG_LINES 10
#define ADMIN_LOGIN_LOG_INTERVAL_MS 60000

typedef SListenAddress SAdminListen;

// What the world handlers (CAdminWorldHandlers) read and change; the core builds it.
struct SAdminWorld
{
	CNetworkModule& network;
	CPlayerManager& players;
	CBanManager& bans;
	CResourceManager& resources;
	CPerfMonitor& perf;
	// Runs the console lines of the API and knows when the main loop started.
	CConsole& console;
	// How long the core's last pulse took.
	const double& dLastPassSeconds;
};

class CAdminService
{
public:
	// Reads the accounts file; the listener starts when an account exists. Without a world
	// (a harness with no core) the world handlers answer as a server with nothing running.
	explicit CAdminService(std::optional<SAdminWorld> world);
	~CAdminService();

	// The admin settings as they stand: false, with an "[error]" line, when start-up must
	// stop (a non-loopback address without TLS or "admininsecure", a key without a
	// certificate, an unreadable certificate or key, an unreadable accounts file).
	static bool CheckSettings();
	// "host:port" / "[v6]:port" of "adminlisten" (or the default for the game port).
	static bool ParseListen(const std::string& strValue, SAdminListen* pListen);

	// Main thread: runs the work handed over, reloads the accounts file when another
	// process changed it, starts or stops the listener as accounts come and go.
	void Pulse();
	// Main thread: runs only the work requests handed over (part of Pulse).
	void RunHandedOver();
	// Main thread: the "admin" console command.
	void ConsoleCommand(const std::string& strArguments);

	bool IsRunning() const { return m_pContext != nullptr; }
	unsigned short Port() const { return m_listen.usPort; }
	bool IsTls() const { return m_bTls; }

	// Null without a world.
	const SAdminWorld* World() const { return m_world ? &*m_world : nullptr; }
	CAdminAccounts& Accounts() { return m_accounts; }
	CAdminSessions& Sessions() { return m_sessions; }
	CLoginThrottle& Throttle() { return m_throttle; }
	CAdminAudit& Audit() { return m_audit; }
	CAdminLogFeed& LogFeed() { return m_logFeed; }
	bool IsStopping() const { return m_bStopping; }

	// Any thread: a failed login for the log, at most ADMIN_LOGIN_LOG_LINES a minute.
	void LogFailedLogin(const std::string& strName, const std::string& strAddress, unsigned int uiLockSeconds);

	// Worker thread: the whole handling of one API request (authentication, rights,
	// anti-forgery token, body, hand-over, audit). Public for the fuzz harness and tests.
	SAdminReply Dispatch(SAdminRequest& request, mg_connection* pConnection);

	// Stream slots for the live log.
	bool TakeStreamSlot();
	void ReleaseStreamSlot();

private:
	std::optional<SAdminWorld> m_world;
	CAdminAccounts m_accounts;
	CAdminSessions m_sessions;
	CLoginThrottle m_throttle;
	CAdminAudit m_audit;
	CAdminLogFeed m_logFeed;
	CMainThreadInbox<std::shared_ptr<std::packaged_task<void()>>> m_inbox;
	mg_context* m_pContext;
	SAdminListen m_listen;
	bool m_bTls;
	std::string m_strControlRoom;
	std::atomic<bool> m_bStopping;
	std::atomic<int> m_iStreams;
	uint64_t m_ulLastReloadCheck;
	uint64_t m_ulLastUsageSave;
	std::mutex m_logMutex;
	uint64_t m_ulLoginLogStart;
	unsigned int m_uiLoginLogLines;
	unsigned int m_uiLoginLogSuppressed;

	bool Start();
	void Stop();
	// Runs the handler on the main thread and waits for it; false on time-out or a full inbox.
	bool RunOnMainThread(const std::function<void()>& work);
	void ServeStatic(mg_connection* pConnection, const std::string& strPath);

	static int HandleRequest(mg_connection* pConnection, void* pData);
	static int InitSsl(void* pSslContext, void* pData);
	static int SilenceLog(const mg_connection*, const char*);
};
