/*
 * Runs the admin HTTP(S) listener and turns each request into a reply. HandleRequest is the single
 * library callback. It sends paths outside /api and /metrics to ServeStatic, which serves the
 * control room folder. Other requests are read into an SAdminRequest and passed to Dispatch, which
 * checks the bearer token or the session cookie and the route's rights, then runs the route
 * handler and writes an audit line. Handlers flagged for the main thread are queued in m_inbox.
 * The worker waits for them until Pulse, through RunHandedOver, runs them. Start and Stop bring
 * the listener up or down as accounts appear and vanish, and m_bStopping turns away new hand-overs
 * during shutdown.
 */
#include "Admin/CAdminService.h"

#include <arpa/inet.h>
#include <chrono>
#include <civetweb.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Admin/CAdminCommand.h"
#include "Admin/CAdminSecrets.h"
#include "CLogFile.h"
#include "CPulseWait.h"
#include "CSettings.h"
#include "SharedUtility.h"
#include "Web/CListenerWake.h"
#include "Web/WebLibrary.h"

namespace
{
// Sent with every answer of the admin listener.
const char* const SECURITY_HEADERS =
    "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'\r\n"
    "X-Frame-Options: DENY\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n";

const char* const NOT_INSTALLED = "The control room files are not installed: the folder 'controlroom' beside the "
                                  "server executable is missing. The admin API under /api works without them.\n";

uint64_t NowMs()
{
	// Uses a steady clock, so the unsigned differences taken in Pulse and LogFailedLogin never go
	// negative when the wall clock is changed.
	return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
	           std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

const char* StatusText(int iStatus)
{
	// Maps each status code the service sends to its reason phrase; any code not listed gets the
	// generic "Error".
	switch (iStatus)
	{
		case 200:
			return "OK";
		case 201:
			return "Created";
		case 400:
			return "Bad Request";
		case 401:
			return "Unauthorized";
		case 403:
			return "Forbidden";
		case 404:
			return "Not Found";
		case 405:
			return "Method Not Allowed";
		case 409:
			return "Conflict";
		case 413:
			return "Payload Too Large";
		case 415:
			return "Unsupported Media Type";
		case 429:
			return "Too Many Requests";
		case 500:
			return "Internal Server Error";
		case 503:
			return "Service Unavailable";
	}
	return "Error";
}

void SendReply(mg_connection* pConnection, const SAdminReply& reply, bool bHead)
{
	// An empty strContentType means the body is JSON. The replace error handler swaps invalid
	// UTF-8 for replacement characters instead of throwing from inside a worker thread.
	std::string strBody = reply.strContentType.empty()
	                          ? reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"
	                          : reply.strText;
	std::string strHead = "HTTP/1.1 " + std::to_string(reply.iStatus) + " " + StatusText(reply.iStatus) + "\r\n";
	strHead += "Content-Type: " +
	           (reply.strContentType.empty() ? std::string("application/json; charset=utf-8") : reply.strContentType) +
	           "\r\n";
	// Content-Length is the full body size even for HEAD, which receives the same headers but no
	// body.
	strHead += "Content-Length: " + std::to_string(strBody.size()) + "\r\n";
	strHead += "Cache-Control: no-store\r\n";
	strHead += SECURITY_HEADERS;
	// Only a 401 names the Bearer scheme, which tells clients how to authenticate.
	if (reply.iStatus == 401)
		strHead += "WWW-Authenticate: Bearer realm=\"qrvt-admin\"\r\n";
	for (const std::string& strHeader : reply.headers)
		strHead += strHeader + "\r\n";
	// Every answer closes the connection, so each request uses its own connection.
	strHead += "Connection: close\r\n\r\n";
	mg_write(pConnection, strHead.data(), strHead.size());
	if (!bHead)
		mg_write(pConnection, strBody.data(), strBody.size());
}

void SendPlain(mg_connection* pConnection, int iStatus, const char* szText)
{
	// Builds the same fixed headers as SendReply for short text answers that carry no SAdminReply.
	std::string strHead =
	    "HTTP/1.1 " + std::to_string(iStatus) + " " + StatusText(iStatus) +
	    "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(strlen(szText)) +
	    "\r\nCache-Control: no-store\r\n" + SECURITY_HEADERS + "Connection: close\r\n\r\n";
	mg_write(pConnection, strHead.data(), strHead.size());
	mg_write(pConnection, szText, strlen(szText));
}

const char* MimeType(const std::string& strPath)
{
	static const std::pair<const char*, const char*> TYPES[] = {
	    {".html", "text/html; charset=utf-8"},
	    {".js", "text/javascript; charset=utf-8"},
	    {".mjs", "text/javascript; charset=utf-8"},
	    {".css", "text/css; charset=utf-8"},
	    {".json", "application/json"},
	    {".svg", "image/svg+xml"},
	    {".png", "image/png"},
	    {".ico", "image/x-icon"},
	    {".woff2", "font/woff2"},
	    {".map", "application/json"},
	    {".txt", "text/plain; charset=utf-8"},
	};
	// Matches by file suffix in table order. For example "app.css" ends in ".css" and gets
	// text/css. Anything unlisted is sent as a generic byte stream.
	for (const auto& type : TYPES)
	{
		size_t sLength = strlen(type.first);
		if (strPath.size() >= sLength && strPath.compare(strPath.size() - sLength, sLength, type.first) == 0)
			return type.second;
	}
	return "application/octet-stream";
}

bool IsDirectory(const std::string& strPath)
{
	struct stat fileStat;
	return stat(strPath.c_str(), &fileStat) == 0 && S_ISDIR(fileStat.st_mode);
}

bool IsFile(const std::string& strPath)
{
	struct stat fileStat;
	return stat(strPath.c_str(), &fileStat) == 0 && S_ISREG(fileStat.st_mode);
}

std::string RealPath(const std::string& strPath)
{
	// With a null buffer realpath allocates the result, so it must be freed. Symlinks and ".." are
	// resolved, and a path that does not exist gives an empty string.
	char* szReal = realpath(strPath.c_str(), nullptr);
	if (!szReal)
		return std::string();
	std::string strReal(szReal);
	free(szReal);
	return strReal;
}
} // namespace

CAdminService::CAdminService(std::optional<SAdminWorld> world)
    : m_world(std::move(world)), m_throttle(CAddressGuard::ReadSettings(false)),
      m_inbox(ADMIN_INBOX_CAPACITY, CPulseWait::RequestPulse), m_pContext(nullptr), m_bTls(false), m_bStopping(false),
      m_iStreams(0), m_ulLastReloadCheck(0), m_ulLastUsageSave(0), m_ulLoginLogStart(0), m_uiLoginLogLines(0),
      m_uiLoginLogSuppressed(0)
{
	// Secrets are set up before the accounts load, and the listener starts only after both
	// succeed. An unreadable accounts file leaves the account list empty, so Start is never
	// reached.
	CAdminSecrets::Initialise();
	std::string strError;
	if (!m_accounts.Load(&strError))
		CLogFile::Printf("[error] The admin accounts file '%s' could not be read (%s); the admin service stays off.",
		                 ADMIN_ACCOUNTS_FILE, strError.c_str());
	m_strControlRoom = SharedUtility::GetAbsolutePath("controlroom").Get();
	// The log feed is attached even when the service stays off, so a later Start through Pulse or
	// ConsoleCommand finds it ready.
	m_logFeed.Attach();
	if (!m_accounts.Empty())
		Start();
}

CAdminService::~CAdminService()
{
	// The listener stops first, so no worker thread touches the accounts or the log feed while
	// usage is saved and the feed is detached.
	Stop();
	m_accounts.SaveUsage();
	m_logFeed.Detach();
}

bool CAdminService::ParseListen(const std::string& strValue, SAdminListen* pListen)
{
	return ParseListenAddress(strValue, pListen);
}

namespace
{
SAdminListen ListenSetting()
{
	SAdminListen listen;
	// The result of parsing is ignored here; CheckSettings and Start act on whatever the listen
	// structure holds afterwards.
	if (CSettings::Exists("adminlisten"))
		CAdminService::ParseListen(CSettings::GetString("adminlisten"), &listen);
	else
		CAdminService::ParseListen("127.0.0.1:" + std::to_string(CSettings::GetInteger("port") + 2), &listen);
	return listen;
}

bool InsecureAllowed()
{
	std::string strValue = CSettings::Exists("admininsecure") ? CSettings::GetString("admininsecure") : "0";
	// Only the exact strings "1" and "true" count; "yes" or "TRUE" leave insecure mode off.
	return strValue == "1" || strValue == "true";
}

bool Readable(const char* szSetting)
{
	std::string strPath = CSettings::GetString(szSetting);
	// Checks read access at startup, so a wrong path is reported by name here rather than as a
	// vague TLS failure in InitSsl.
	if (access(strPath.c_str(), R_OK) == 0)
		return true;
	CLogFile::Printf("[error] The setting '%s' names '%s', which cannot be read; the admin service cannot start.",
	                 szSetting, strPath.c_str());
	return false;
}
} // namespace

bool CAdminService::CheckSettings()
{
	SAdminListen listen = ListenSetting();
	// A setting that is present but empty counts as absent.
	bool bCert = CSettings::Exists("admincert") && *CSettings::GetString("admincert");
	bool bKey = CSettings::Exists("adminkey") && *CSettings::GetString("adminkey");
	if (bCert != bKey)
	{
		CLogFile::Printf(
		    "[error] The settings 'admincert' and 'adminkey' go together: give both PEM files or neither.");
		return false;
	}
	if (bCert && (!Readable("admincert") || !Readable("adminkey")))
		return false;
	// A plain-text listener is allowed on loopback, or elsewhere only when it is explicitly
	// enabled.
	if (!listen.bLoopback && !bCert && !InsecureAllowed())
	{
		CLogFile::Printf("[error] The setting 'adminlisten' is '%s', which is not a loopback address, and the admin "
		                 "service has no TLS: set 'admincert' and 'adminkey' (PEM files), or 'admininsecure' to 1 to "
		                 "send passwords unencrypted on purpose.",
		                 CSettings::GetString("adminlisten"));
		return false;
	}
	return true;
}

int CAdminService::SilenceLog(const mg_connection*, const char*)
{
	// A nonzero return tells the library its own logging is handled, which silences it.
	return 1;
}

int CAdminService::InitSsl(void* pSslContext, void*)
{
	SSL_CTX* pContext = (SSL_CTX*)pSslContext;
	const char* szCert = CSettings::GetString("admincert");
	const char* szKey = CSettings::GetString("adminkey");
	// Loads the whole certificate chain, then the key, and checks that they match; any failure
	// returns -1 and the listener does not start.
	if (SSL_CTX_use_certificate_chain_file(pContext, szCert) != 1 ||
	    SSL_CTX_use_PrivateKey_file(pContext, szKey, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(pContext) != 1)
	{
		CLogFile::Printf("[error] The admin service's certificate '%s' or key '%s' could not be used (not PEM, or "
		                 "they do not belong together).",
		                 szCert, szKey);
		return -1;
	}
	// Refuses TLS versions older than 1.2.
	SSL_CTX_set_min_proto_version(pContext, TLS1_2_VERSION);
	return 1;
}

bool CAdminService::Start()
{
	// Start can be called repeatedly from Pulse and ConsoleCommand; a running listener is left
	// alone.
	if (m_pContext)
		return true;
	m_listen = ListenSetting();
	m_bTls = CSettings::Exists("admincert") && *CSettings::GetString("admincert");
	m_bStopping = false;
	m_logFeed.Reset();

	// IPv6 hosts need brackets so the port separator stays unambiguous, for example [::1]:7779.
	std::string strAddress = m_listen.bIpv6 ? "[" + m_listen.strHost + "]" : m_listen.strHost;
	// The trailing "s" on the port makes the library listen with TLS on it.
	std::string strPorts = strAddress + ":" + std::to_string(m_listen.usPort) + (m_bTls ? "s" : "");
	std::string strThreads = std::to_string(ADMIN_WORKER_THREADS);
	std::string strTimeout = std::to_string(ADMIN_REQUEST_TIMEOUT_MS);
	// No document root: every request reaches HandleRequest, which serves the API and the
	// control room's files itself.
	const char* szOptions[] = {"listening_ports",
	                           strPorts.c_str(),
	                           "num_threads",
	                           strThreads.c_str(),
	                           "request_timeout_ms",
	                           strTimeout.c_str(),
	                           "enable_directory_listing",
	                           "no",
	                           nullptr};

	mg_callbacks callbacks;
	memset(&callbacks, 0, sizeof(callbacks));
	callbacks.log_message = SilenceLog;
	if (m_bTls)
		callbacks.init_ssl = InitSsl;

	std::string strError;
	// The option array points into the local strings above, which stay alive until this call
	// returns.
	m_pContext = StartWebLibrary(szOptions, callbacks, this, m_bTls ? MG_FEATURES_SSL : 0, &strError);
	if (!m_pContext)
	{
		CLogFile::Printf("[error] The admin service could not start on %s%s: %s", strAddress.c_str(),
		                 (":" + std::to_string(m_listen.usPort)).c_str(), strError.c_str());
		return false;
	}
	// Registering "/" catches every path, which is why no document root is set.
	mg_set_request_handler(m_pContext, "/", HandleRequest, this);
	CLogFile::Printf("[admin] Admin service listening on %s://%s:%u (%u account(s)).", m_bTls ? "https" : "http",
	                 strAddress.c_str(), (unsigned int)m_listen.usPort, (unsigned int)m_accounts.Count());
	if (!m_listen.bLoopback && !m_bTls)
		CLogFile::Printf("[warning] The admin service on %s sends passwords unencrypted (admininsecure).",
		                 strAddress.c_str());
	return true;
}

void CAdminService::Stop()
{
	if (!m_pContext)
		return;
	// Set first so that RunOnMainThread refuses new work while shutdown is under way.
	m_bStopping = true;
	// Wakes waiting live-log streams so their worker threads can return before mg_stop waits for
	// them.
	m_logFeed.WakeAll();
	// Work nobody will run any more: its waiting requests see it abandoned and answer 503.
	m_inbox.TakeAll();
	{
		// The CListenerWake object lives only for the duration of mg_stop, which returns after the
		// worker threads finish.
		CListenerWake wake(m_listen.usPort);
		mg_stop(m_pContext);
	}
	m_pContext = nullptr;
	mg_exit_library();
	// Items queued while the listener stopped.
	m_inbox.TakeAll();
}

void CAdminService::RunHandedOver()
{
	// Runs on the main thread; packaged_task stores any exception from a handler in the future, so
	// the worker waiting on it sees the failure.
	for (std::shared_ptr<std::packaged_task<void()>>& pTask : m_inbox.TakeAll())
		(*pTask)();
}

void CAdminService::Pulse()
{
	RunHandedOver();

	uint64_t ulNow = NowMs();
	// Account reload and start/stop decisions run at most once per second.
	if (ulNow - m_ulLastReloadCheck >= 1000)
	{
		m_ulLastReloadCheck = ulNow;
		if (m_accounts.ReloadIfChanged())
			CLogFile::Printf("[admin] The admin accounts file changed; %u account(s).",
			                 (unsigned int)m_accounts.Count());
		// A readable file with accounts brings a stopped listener up. An emptied file stops a
		// running one, and an unreadable file starts nothing.
		if (!m_accounts.Empty() && !m_pContext && m_accounts.IsReadable())
			Start();
		else if (m_accounts.Empty() && m_pContext)
		{
			CLogFile::Printf("[admin] No admin account is left; the admin service stops.");
			Stop();
		}
	}
	// Usage data is written at most once a minute; the destructor writes it once more.
	if (ulNow - m_ulLastUsageSave >= 60000)
	{
		m_ulLastUsageSave = ulNow;
		m_accounts.SaveUsage();
	}
}

void CAdminService::ConsoleCommand(const std::string& strArguments)
{
	// Whatever another process wrote is read before it is changed here.
	m_accounts.ReloadIfChanged();
	// Lines meant for the log are printed one by one; a secret goes only to standard output,
	// below.
	std::vector<std::string> args = CAdminCommand::Split(strArguments);
	SAdminCommandResult result = CAdminCommand::Run(m_accounts, args);
	for (const std::string& strLine : result.lines)
		CLogFile::Printf("%s", strLine.c_str());
	if (!result.strSecretLine.empty())
	{
		// Standard output only: never the log file.
		printf("%s\n", result.strSecretLine.c_str());
		fflush(stdout);
	}
	// After "remove" or "reset" changes an account, that account's login sessions end at once
	// rather than lasting until they lapse.
	if (result.bChanged && args.size() >= 2 && (args[0] == "remove" || args[0] == "reset"))
		m_sessions.EndAccount(args[1]);
	// The first account added starts the listener immediately, without waiting for Pulse.
	if (result.bChanged && !m_accounts.Empty())
		Start();
}

void CAdminService::LogFailedLogin(const std::string& strName, const std::string& strAddress,
                                   unsigned int uiLockSeconds)
{
	// Callable from any worker thread; the mutex guards the window counters.
	std::lock_guard<std::mutex> lock(m_logMutex);
	uint64_t ulNow = NowMs();
	// A start time of 0 means no window is open yet, so the first failure opens one. A new window
	// reports how many lines the last one held back.
	if (ulNow - m_ulLoginLogStart >= ADMIN_LOGIN_LOG_INTERVAL_MS || m_ulLoginLogStart == 0)
	{
		if (m_uiLoginLogSuppressed > 0)
			CLogFile::Printf("[admin] %u more failed logins in the last minute.", m_uiLoginLogSuppressed);
		m_ulLoginLogStart = ulNow;
		m_uiLoginLogLines = 0;
		m_uiLoginLogSuppressed = 0;
	}
	// For example, with a limit of 10 per 60 s, the 11th to 15th failures inside one window only
	// increment the counter. The next window's first failure logs "5 more" and starts over.
	if (m_uiLoginLogLines >= ADMIN_LOGIN_LOG_LINES)
	{
		m_uiLoginLogSuppressed++;
		return;
	}
	m_uiLoginLogLines++;
	// Long names are cut to 32 characters so one attempt cannot flood the log line.
	std::string strShown = strName.substr(0, 32);
	if (uiLockSeconds > 0)
		CLogFile::Printf("[admin] Failed login as '%s' from %s; logins refused for %u s.", strShown.c_str(),
		                 strAddress.c_str(), uiLockSeconds);
	else
		CLogFile::Printf("[admin] Failed login as '%s' from %s.", strShown.c_str(), strAddress.c_str());
}

bool CAdminService::TakeStreamSlot()
{
	// Increments first and undoes on overflow, so concurrent callers never both take the last
	// slot. With a limit of 4, a fifth caller sees 5, drops back to 4 and gets false.
	if (++m_iStreams > ADMIN_MAX_STREAMS)
	{
		--m_iStreams;
		return false;
	}
	return true;
}

void CAdminService::ReleaseStreamSlot()
{
	--m_iStreams;
}

bool CAdminService::RunOnMainThread(const std::function<void()>& work)
{
	if (m_bStopping)
		return false;
	// The work is wrapped in a packaged_task so that the worker waits on its future.
	auto pTask = std::make_shared<std::packaged_task<void()>>(work);
	std::future<void> done = pTask->get_future();
	if (!m_inbox.Push(pTask))
		return false;
	// Drops this thread's reference. If Stop discards the queued task, the task is destroyed unrun
	// and the future gets a broken_promise error instead of waiting out the timeout.
	pTask.reset();
	// A timeout only abandons the wait; the task stays queued and may still run later on the main
	// thread.
	if (done.wait_for(std::chrono::milliseconds(ADMIN_MAIN_THREAD_TIMEOUT_MS)) != std::future_status::ready)
		return false;
	try
	{
		done.get();
	}
	catch (...)
	{
		// Dropped unrun (the service stopped).
		return false;
	}
	return true;
}

SAdminReply CAdminService::Dispatch(SAdminRequest& request, mg_connection* pConnection)
{
	SAdminCall call;
	call.pService = this;
	call.pConnection = pConnection;
	bool bPathKnown = false;
	// Find reports whether the path exists for some other method, which decides between 405 and
	// 404.
	const SAdminRoute* pRoute = CAdminRoutes::Find(request.strMethod, request.strPath, &call.params, &bPathKnown);
	if (!pRoute)
		return bPathKnown ? SAdminReply::Error(405, "this path does not take " + request.strMethod.substr(0, 16))
		                  : SAdminReply::Error(404, "no such route");
	call.query = CAdminRequest::ParseQuery(request.strQuery);
	// Every method except GET and HEAD counts as a change; changes need the anti-forgery token and
	// get audited.
	bool bChanges = request.strMethod != "GET" && request.strMethod != "HEAD";
	int64_t llNow = (int64_t)time(nullptr);

	if (!(pRoute->uiFlags & ADMIN_ROUTE_PUBLIC))
	{
		SAdminAccount account;
		std::string strBearer = CAdminRequest::BearerToken(request.Header("authorization"));
		if (!strBearer.empty())
		{
			SAdminToken token;
			if (!m_accounts.FindToken(strBearer, llNow, &call.strAccount, &token) ||
			    !m_accounts.Get(call.strAccount, &account))
				return SAdminReply::Error(401, "a valid login session or API token is needed");
			call.strTokenId = token.strId;
			// A token's rights are those it was given that the account's current role still
			// grants. For example, a token given "kick" on an account whose role lost "kick" gets
			// no "kick".
			for (const std::string& strRight : CAdminRoles::RightsOf(account.strRole))
			{
				if (token.rights.count(strRight))
					call.rights.insert(strRight);
			}
		}
		else
		{
			SAdminSession session;
			// Without a bearer token the session cookie is used.
			call.strSessionToken = CAdminRequest::CookieValue(request.Header("cookie"), ADMIN_SESSION_COOKIE);
			if (call.strSessionToken.empty() || !m_sessions.Find(call.strSessionToken, llNow, &session) ||
			    !m_accounts.Get(session.strAccount, &account))
				return SAdminReply::Error(401, "a valid login session or API token is needed");
			call.bSession = true;
			call.strAccount = session.strAccount;
			call.rights = CAdminRoles::RightsOf(account.strRole);
			// The anti-forgery check: a page of another site can make the browser send the
			// cookie, never this header.
			if (bChanges && !CAdminSecrets::Equal(request.Header("x-csrf-token"), session.strCsrf))
			{
				m_audit.Write(call.strAccount, request.strAddress, request.strMethod + " " + pRoute->szPath,
				              request.strPath, "refused: anti-forgery token missing or wrong");
				return SAdminReply::Error(403, "the X-CSRF-Token header is missing or wrong");
			}
		}

		SAdminReply refusal;
		// Refusals are checked in order: session-only routes, then a password change that is due,
		// then the route's right. An empty szRight needs no right.
		if ((pRoute->uiFlags & ADMIN_ROUTE_SESSION_ONLY) && !call.bSession)
			refusal = SAdminReply::Error(403, "this route needs a login session, not an API token");
		else if (account.bMustChangePassword && !(pRoute->uiFlags & ADMIN_ROUTE_BEFORE_PASSWORD))
			refusal = SAdminReply::Error(403, "the password must be changed first (POST /api/password)");
		else if (*pRoute->szRight && !call.Has(pRoute->szRight))
			refusal = SAdminReply::Error(403, std::string("this needs the right '") + pRoute->szRight + "'");
		// Status 200 marks the absence of a refusal. Refused changes are audited with the error
		// text; refused reads are not.
		if (refusal.iStatus != 200)
		{
			if (bChanges)
				m_audit.Write(call.strAccount, request.strAddress, request.strMethod + " " + pRoute->szPath,
				              request.strPath, "refused: " + refusal.body["error"].get<std::string>());
			return refusal;
		}
	}

	if (!request.strBody.empty())
	{
		std::string strType = request.Header("content-type");
		// Compares only the first 16 characters, so parameters such as "; charset=utf-8" still
		// pass.
		if (strType.compare(0, 16, "application/json") != 0)
			return SAdminReply::Error(415, "a request body must be JSON (Content-Type: application/json)");
	}
	std::string strError;
	if (!CAdminRequest::ParseBody(request.strBody, &call.body, &strError))
		return SAdminReply::Error(400, strError);
	// The handler gets a copy of the request, taken after the body check.
	call.request = request;

	SAdminReply reply;
	if (pRoute->uiFlags & ADMIN_ROUTE_MAIN_THREAD)
	{
		// The call and its reply are held by a shared pointer captured in the task, so they stay
		// valid if this thread times out and leaves before the main thread runs the handler.
		auto pCall = std::make_shared<std::pair<SAdminCall, SAdminReply>>(call, SAdminReply());
		AdminHandler pfnHandler = pRoute->pfnHandler;
		if (!RunOnMainThread([pCall, pfnHandler] { pCall->second = pfnHandler(pCall->first); }))
			reply = SAdminReply::Error(503, "the server's main loop did not take the request in time");
		else
			reply = pCall->second;
	}
	else
		reply = pRoute->pfnHandler(call);

	// Public routes are not audited here.
	if (bChanges && !(pRoute->uiFlags & ADMIN_ROUTE_PUBLIC))
	{
		std::string strResult = reply.strAuditResult;
		// Without a result from the handler, it is "ok" below 300, otherwise "failed: " plus the
		// error string, or the status number when there is no string error.
		if (strResult.empty())
			strResult = reply.iStatus < 300
			                ? "ok"
			                : "failed: " + (reply.body.contains("error") && reply.body["error"].is_string()
			                                    ? reply.body["error"].get<std::string>()
			                                    : std::to_string(reply.iStatus));
		std::string strTarget = reply.strAuditTarget;
		// The target defaults to the route parameters joined by spaces, for example "alice tok1".
		if (strTarget.empty())
		{
			for (const std::string& strParam : call.params)
				strTarget += (strTarget.empty() ? "" : " ") + strParam;
		}
		m_audit.Write(call.strAccount, request.strAddress, request.strMethod + " " + pRoute->szPath, strTarget,
		              strResult);
	}
	return reply;
}

void CAdminService::ServeStatic(mg_connection* pConnection, const std::string& strPath)
{
	// A missing folder gives the notice with 200 at "/" and 404 everywhere else.
	if (!IsDirectory(m_strControlRoom))
	{
		SendPlain(pConnection, strPath == "/" ? 200 : 404, NOT_INSTALLED);
		return;
	}
	// Each segment of the decoded path must be a plain name: no "..", no hidden files,
	// no empty segments; the resolved file must lie inside the folder.
	std::string strRelative;
	// Walks segments after the leading slash. "/css/app.css" builds "/css/app.css", while "/" and
	// a trailing slash add nothing.
	size_t sStart = 1;
	while (sStart < strPath.size())
	{
		size_t sEnd = strPath.find('/', sStart);
		if (sEnd == std::string::npos)
			sEnd = strPath.size();
		std::string strSegment;
		// Each segment is decoded on its own, so an encoded "%2F" or "%2e%2e" is rejected after
		// decoding. A double slash gives an empty segment, which is also refused.
		if (!SharedUtility::PercentDecode(strPath.substr(sStart, sEnd - sStart), &strSegment, false) ||
		    strSegment.empty() || strSegment[0] == '.' || strSegment.find('/') != std::string::npos ||
		    strSegment.find('\\') != std::string::npos)
		{
			SendPlain(pConnection, 404, "Not found.\n");
			return;
		}
		strRelative += "/" + strSegment;
		sStart = sEnd + 1;
	}
	std::string strFile = m_strControlRoom + strRelative;
	// A directory serves its index.html, which is how "/" reaches the control room's start page.
	if (IsDirectory(strFile))
		strFile += "/index.html";
	std::string strRoot = RealPath(m_strControlRoom);
	std::string strReal = RealPath(strFile);
	// Compares against the resolved root plus "/". A symlink leading out of the folder, or a
	// sibling such as "controlroom2", does not match.
	if (strReal.empty() || strRoot.empty() || strReal.compare(0, strRoot.size() + 1, strRoot + "/") != 0 ||
	    !IsFile(strReal))
	{
		SendPlain(pConnection, 404, "Not found.\n");
		return;
	}
	std::string strHeaders = std::string(SECURITY_HEADERS) + "Cache-Control: no-cache\r\n";
	// The headers end without a line break: the library adds its own after them.
	strHeaders.resize(strHeaders.size() - 2);
	// The library handles the file reading; the MIME type comes from the resolved file's suffix.
	mg_send_mime_file2(pConnection, strReal.c_str(), MimeType(strReal), strHeaders.c_str());
}

int CAdminService::HandleRequest(mg_connection* pConnection, void* pData)
{
	CAdminService* pService = static_cast<CAdminService*>(pData);
	const mg_request_info* pInfo = mg_get_request_info(pConnection);
	// Returning 0 hands the request back to the library unhandled.
	if (!pInfo)
		return 0;
	SAdminRequest request;
	request.strMethod = pInfo->request_method ? pInfo->request_method : "";
	// Prefers the raw URI, so ServeStatic does the only percent-decoding.
	const char* szUri = pInfo->local_uri_raw ? pInfo->local_uri_raw : pInfo->local_uri;
	request.strPath = szUri ? szUri : "/";
	request.strQuery = pInfo->query_string ? pInfo->query_string : "";
	request.strAddress = pInfo->remote_addr;
	request.bTls = pInfo->is_ssl != 0;

	bool bHead = request.strMethod == "HEAD";
	// Only /api, paths below /api/ and /metrics go through Dispatch; everything else is a static
	// file that may only be read.
	if (request.strPath.compare(0, 5, "/api/") != 0 && request.strPath != "/api" && request.strPath != "/metrics")
	{
		if (request.strMethod != "GET" && !bHead)
			SendPlain(pConnection, 405, "Method not allowed.\n");
		else
			pService->ServeStatic(pConnection, request.strPath);
		return 1;
	}

	// Only the first 64 headers are kept. Names are lowercased, so Header lookups such as
	// "authorization" match any spelling the client used.
	for (int i = 0; i < pInfo->num_headers && i < 64; i++)
	{
		std::string strName = pInfo->http_headers[i].name ? pInfo->http_headers[i].name : "";
		for (char& c : strName)
			c = (char)tolower((unsigned char)c);
		request.headers[strName] = pInfo->http_headers[i].value ? pInfo->http_headers[i].value : "";
	}

	// A declared length over the limit is refused before any body is read.
	if (pInfo->content_length > ADMIN_MAX_BODY_BYTES)
	{
		SendReply(pConnection, SAdminReply::Error(413, "the body is too large"), bHead);
		return 1;
	}
	char szBuffer[4096];
	int iRead;
	while ((iRead = mg_read(pConnection, szBuffer, sizeof(szBuffer))) > 0)
	{
		request.strBody.append(szBuffer, (size_t)iRead);
		// Checked while reading too, which bounds bodies whose declared length is missing or
		// wrong.
		if (request.strBody.size() > ADMIN_MAX_BODY_BYTES)
		{
			SendReply(pConnection, SAdminReply::Error(413, "the body is too large"), bHead);
			return 1;
		}
	}

	SAdminReply reply = pService->Dispatch(request, pConnection);
	// A streamed reply has already been written by its handler, so nothing more is sent.
	if (!reply.bStreamed)
		SendReply(pConnection, reply, bHead);
	// Returning 1 tells the library the request was answered.
	return 1;
}
