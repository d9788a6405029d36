#include "Web/CWebServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <civetweb.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Perf/CPerfMonitor.h"
#include "CEvents.h"
#include "CFileChecksum.h"
#include "CLogFile.h"
#include "CPulseWait.h"
#include "CSettings.h"
#include "Scripting/CSquirrelArguments.h"
#include "SharedUtility.h"
#include "Web/CListenerWake.h"
#include "Web/WebLibrary.h"

namespace
{
// The library's own messages are left out of the console and the log: the server
// reports what an operator can act on itself.
int SilenceLibraryLog(const mg_connection*, const char*)
{
	return 1;
}

// The peer the library names for a connection (its address as text and its port).
bool PeerOfConnection(const mg_connection* pConnection, SWebPeer* pPeer)
{
	const mg_request_info* pInfo = mg_get_request_info(pConnection);

	if (!pInfo)
		return false;

	in_addr address4;
	in6_addr address6;

	if (inet_pton(AF_INET, pInfo->remote_addr, &address4) == 1)
		pPeer->strAddress.assign((const char*)&address4, sizeof(address4));
	else if (inet_pton(AF_INET6, pInfo->remote_addr, &address6) == 1)
		pPeer->strAddress.assign((const char*)&address6, sizeof(address6));
	else
		return false;

	pPeer->usPort = (unsigned short)pInfo->remote_port;
	return true;
}

// The server a callback's connection belongs to.
CWebServer* ServerOf(const mg_connection* pConnection)
{
	return (CWebServer*)mg_get_user_data(mg_get_context(pConnection));
}

// A file name from a resource is placed in the flat web root under its bare name;
// one that names another directory would be read from or written to outside it.
bool IsBareFileName(const String& strFileName)
{
	return !strFileName.IsEmpty() && strFileName.Find('/') == String::nPos && strFileName.Find('\\') == String::nPos &&
	       strFileName != "." && strFileName != "..";
}
} // namespace

CWebServer::CWebServer(CPerfMonitor& perf)
    : m_perf(perf), m_usListenPort(0), m_pContext(nullptr),
      m_requestEvents(WEB_REQUEST_EVENT_QUEUE_LIMIT, CPulseWait::RequestPulse)
{
	if (!String(CSettings::GetString("httpserver")).IsEmpty())
		return;

	int iPort = CSettings::GetInteger("port") + 1;
	String strPort("%d", iPort);
	String strDocumentRoot = SharedUtility::GetAbsolutePath("webserver");
	String strThreads("%d", CSettings::GetInteger("webthreads", WEB_WORKER_THREADS));
	String strRequestTimeout("%d", CSettings::GetInteger("webrequesttimeout", WEB_REQUEST_TIMEOUT_MS));

	m_usListenPort = (unsigned short)iPort;

	// The root only ever holds client files: nothing in it may run on the server, so the
	// library's CGI and server-side-include handling (on by default for ".cgi", ".pl",
	// ".php" and ".shtml") is switched off and every file is served as it is. Clients
	// fetch files by name, so the root is not listed either.
	const char* szOptions[] = {"listening_ports", strPort.Get(), "document_root", strDocumentRoot.Get(), "num_threads",
	                           strThreads.Get(), "cgi_pattern", "", "ssi_pattern", "", "enable_directory_listing", "no",
	                           // A file being replaced is written beside its final name as ".<name>.part" and
	                           // renamed over it; the part is never served.
	                           "hide_files_patterns", "**/.*.part$", "request_timeout_ms", strRequestTimeout.Get(),
	                           nullptr};

	mg_callbacks callbacks;
	memset(&callbacks, 0, sizeof(callbacks));
	callbacks.begin_request = BeginRequest;
	callbacks.init_connection = InitConnection;
	callbacks.log_message = SilenceLibraryLog;

	// Before the library starts: its workers read the pointer without a lock.
	int iThreads = CSettings::GetInteger("webthreads", WEB_WORKER_THREADS);
	SWebGuardLimits limits;
	limits.uiThreads = (unsigned int)iThreads;
	limits.uiHeadTimeoutMs = (unsigned int)CSettings::GetInteger("webheadtimeout", WEB_HEAD_TIMEOUT_DEFAULT_MS);
	limits.uiMinRate = (unsigned int)CSettings::GetInteger("webminrate", WEB_MIN_RATE_DEFAULT);
	// A quarter of the workers unless set: four busy addresses leave none, but the head
	// time and the minimum rate free theirs in seconds.
	limits.uiThreadsPerAddress =
	    (unsigned int)CSettings::GetInteger("webthreadsperaddress", iThreads / 4 > 0 ? iThreads / 4 : 1);
	m_pGuard.reset(new CWebGuard((unsigned short)iPort, limits));
	m_pConnectionLimit.reset(new CWebConnectionLimit(
	    (unsigned short)iPort,
	    (unsigned int)CSettings::GetInteger("webconnectionlimit", WEB_CONNECTIONS_PER_ADDRESS_DEFAULT), m_perf));

	std::string strError;
	m_pContext = StartWebLibrary(szOptions, callbacks, this, 0, &strError);
	if (!m_pContext)
	{
		m_pGuard.reset();
		m_pConnectionLimit.reset();
		// Not fatal: the game runs on, only the client files cannot be downloaded here.
		CLogFile::Printf(
		    "[error] Failed to start webserver on port %d! (TCP 0.0.0.0:%d: %s; clients cannot download files)", iPort,
		    iPort, strError.c_str());
	}
}

CWebServer::~CWebServer()
{
	if (m_pContext)
	{
		CListenerWake wake(m_usListenPort);
		mg_stop(m_pContext);
		m_pContext = nullptr;
		mg_exit_library();
	}

	// Only now: a worker that was still answering a request may have told them of that.
	m_pGuard.reset();
	m_pConnectionLimit.reset();
}

int CWebServer::InitConnection(const mg_connection* pConnection, void** ppConnectionData)
{
	if (ppConnectionData)
		*ppConnectionData = nullptr;

	CWebServer* pServer = ServerOf(pConnection);

	if (pServer && pServer->m_pConnectionLimit)
		pServer->m_pConnectionLimit->AdmitNew();

	return 0;
}

int CWebServer::BeginRequest(mg_connection* pConnection)
{
	const mg_request_info* pRequestInfo = mg_get_request_info(pConnection);

	if (!pRequestInfo)
		return 0;

	SWebRequestEvent request;
	request.strAddress = pRequestInfo->remote_addr;
	request.iPort = pRequestInfo->remote_port;

	if (pRequestInfo->local_uri)
		request.strUri = pRequestInfo->local_uri;
	else if (pRequestInfo->request_uri)
		request.strUri = pRequestInfo->request_uri;

	if (pRequestInfo->request_method)
		request.strMethod = pRequestInfo->request_method;

	// The guard measures this connection as a download from now on, not as a request
	// that is still arriving.
	CWebServer* pServer = ServerOf(pConnection);
	SWebPeer peer;

	if (pServer && pServer->m_pGuard && PeerOfConnection(pConnection, &peer))
		pServer->m_pGuard->RequestBegun(peer);

	if (pServer)
		pServer->m_requestEvents.Push(std::move(request));

	// Not handled here: the library serves the path from the document root.
	if (pServer)
		pServer->m_perf.Count(ePerfCounter::WebDownloads);
	return 0;
}

void CWebServer::Pulse(CEvents& events)
{
	for (const SWebRequestEvent& request : m_requestEvents.TakeAll())
	{
		events.CallWith("onWebRequest", nullptr, request.strAddress, request.iPort, request.strUri, request.strMethod);
	}
}

bool CWebServer::FileCopy(String strDirectory, String strFileName, CFileChecksum* pChecksum, bool bIsScript)
{
	String strPath("%s/%s", strDirectory.Get(), strFileName.Get());
	String strOutput = strPath;

	if (String(CSettings::GetString("httpserver")).IsEmpty())
	{
		if (!IsBareFileName(strFileName) || !SharedUtility::Exists(strPath))
			return false;

		strOutput.Format("webserver/%s", strFileName.Get());

		if (!SharedUtility::Exists("webserver"))
			SharedUtility::CreateDirectory("webserver");

		// A file that is replaced while the server runs may be downloaded at that very
		// moment: it is written beside its final name and renamed over it, so a reader
		// gets the old bytes or the new ones, never a part. On failure the old file stays.
		String strTemporary("webserver/.%s.part", strFileName.Get());
		bool bPlaced = bIsScript ? SharedUtility::CompileScript(strPath, strTemporary)
		                         : SharedUtility::CopyFile(strPath, strTemporary);

		if (bPlaced && pChecksum)
			bPlaced = pChecksum->Calculate(strTemporary);

		if (bPlaced)
			bPlaced = rename(strTemporary.Get(), strOutput.Get()) == 0;

		if (!bPlaced)
			remove(strTemporary.Get());

		return bPlaced;
	}

	if (pChecksum)
		return pChecksum->Calculate(strOutput);

	return true;
}
