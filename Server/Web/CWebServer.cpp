#include "Web/CWebServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <civetweb.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CCore.h"
#include "Perf/PerfCounters.h"
#include "CEvents.h"
#include "CFileChecksum.h"
#include "CLogFile.h"
#include "CPulseWait.h"
#include "CSettings.h"
#include "Scripting/CSquirrelArguments.h"
#include "SharedUtility.h"
#include "Web/CListenerWake.h"

CMutex CWebServer::webMutex;
std::deque<SWebRequestEvent> CWebServer::m_pendingRequests;
std::mutex CWebServer::m_connectionMutex;
unsigned short CWebServer::m_usListenPort = 0;
unsigned int CWebServer::m_uiConnectionLimit = WEB_CONNECTIONS_PER_ADDRESS_DEFAULT;
std::map<int, CWebServer::SPeer> CWebServer::m_admittedConnections;
std::map<int, CWebServer::SPeer> CWebServer::m_refusedConnections;
unsigned int CWebServer::m_uiRefusedSinceLog = 0;
unsigned int CWebServer::m_uiLastRefusalLog = 0;
bool CWebServer::m_bRefusalLogged = false;

namespace
{
// The library's own messages are left out of the console and the log: the server
// reports what an operator can act on itself.
int SilenceLibraryLog(const mg_connection*, const char*)
{
	return 1;
}

// A file name from a resource is placed in the flat web root under its bare name;
// one that names another directory would be read from or written to outside it.
bool IsBareFileName(const String& strFileName)
{
	return !strFileName.IsEmpty() && strFileName.Find('/') == String::nPos && strFileName.Find('\\') == String::nPos &&
	       strFileName != "." && strFileName != "..";
}
} // namespace

CWebServer::CWebServer() : m_pMongooseContext(nullptr)
{
	if (!String(CSettings::GetString("httpserver")).IsEmpty())
		return;

	int iPort = CSettings::GetInteger("port") + 1;
	String strPort("%d", iPort);
	String strDocumentRoot = SharedUtility::GetAbsolutePath("webserver");
	String strThreads("%d", CSettings::GetInteger("webthreads", WEB_WORKER_THREADS));
	String strRequestTimeout("%d", CSettings::GetInteger("webrequesttimeout", WEB_REQUEST_TIMEOUT_MS));

	{
		std::lock_guard<std::mutex> lock(m_connectionMutex);
		m_usListenPort = (unsigned short)iPort;
		m_admittedConnections.clear();
		m_refusedConnections.clear();
		m_uiRefusedSinceLog = 0;
		m_bRefusalLogged = false;

		m_uiConnectionLimit =
		    (unsigned int)CSettings::GetInteger("webconnectionlimit", WEB_CONNECTIONS_PER_ADDRESS_DEFAULT);
	}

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
	callbacks.begin_request = MongooseEventHandler;
	callbacks.init_connection = InitConnection;
	callbacks.log_message = SilenceLibraryLog;

	mg_init_data init;
	memset(&init, 0, sizeof(init));
	init.callbacks = &callbacks;
	init.configuration_options = szOptions;

	unsigned int uiErrorCode = 0;
	char szError[256] = "";
	mg_error_data error;
	memset(&error, 0, sizeof(error));
	error.code = &uiErrorCode;
	error.text = szError;
	error.text_buffer_size = sizeof(szError);

	mg_init_library(0);
	m_pMongooseContext = mg_start2(&init, &error);

	if (!m_pMongooseContext)
	{
		mg_exit_library();
		// Not fatal: the game runs on, only the client files cannot be downloaded here.
		CLogFile::Printf(
		    "[error] Failed to start webserver on port %d! (TCP 0.0.0.0:%d: %s; clients cannot download files)", iPort,
		    iPort, szError[0] ? szError : "the port cannot be opened");
	}
}

CWebServer::~CWebServer()
{
	if (m_pMongooseContext)
	{
		CListenerWake wake(m_usListenPort);
		mg_stop(m_pMongooseContext);
		m_pMongooseContext = nullptr;
		mg_exit_library();
	}

	webMutex.Lock();
	m_pendingRequests.clear();
	webMutex.Unlock();
}

void CWebServer::LogRefusal(const SPeer& peer)
{
	CountPerf(ePerfCounter::RefusedWebConnections);
	// One address can open connections far faster than anyone reads the log.
	unsigned int uiNow = SharedUtility::GetTime();

	if (m_bRefusalLogged && (uiNow - m_uiLastRefusalLog) < WEB_REFUSAL_LOG_INTERVAL_MS)
	{
		m_uiRefusedSinceLog++;
		return;
	}

	char szAddress[INET6_ADDRSTRLEN] = "?";
	inet_ntop(peer.strAddress.size() == 4 ? AF_INET : AF_INET6, peer.strAddress.data(), szAddress, sizeof(szAddress));
	CLogFile::Printf("[network] Closed a web connection from %s: that address already holds %u (webconnectionlimit); "
	                 "%u more were closed since the last such line.",
	                 szAddress, m_uiConnectionLimit, m_uiRefusedSinceLog);
	m_uiRefusedSinceLog = 0;
	m_uiLastRefusalLog = uiNow;
	m_bRefusalLogged = true;
}

int CWebServer::InitConnection(const mg_connection*, void** ppConnectionData)
{
	if (ppConnectionData)
		*ppConnectionData = nullptr;

	std::lock_guard<std::mutex> lock(m_connectionMutex);

	if (m_uiConnectionLimit == 0)
		return 0;

	// Every open connection to the web port, as it is now.
	std::map<int, SPeer> live;

	if (DIR* pDirectory = opendir("/proc/self/fd"))
	{
		while (dirent* pEntry = readdir(pDirectory))
		{
			char* szEnd = nullptr;
			long lDescriptor = strtol(pEntry->d_name, &szEnd, 10);

			if (szEnd == pEntry->d_name || *szEnd != '\0' || lDescriptor < 0 || lDescriptor == dirfd(pDirectory))
				continue;

			int iDescriptor = (int)lDescriptor;
			int iType = 0;
			socklen_t typeLength = sizeof(iType);

			if (getsockopt(iDescriptor, SOL_SOCKET, SO_TYPE, &iType, &typeLength) != 0 || iType != SOCK_STREAM)
				continue;

			sockaddr_storage local;
			socklen_t localLength = sizeof(local);

			if (getsockname(iDescriptor, (sockaddr*)&local, &localLength) != 0)
				continue;

			unsigned short usLocalPort = 0;

			if (local.ss_family == AF_INET)
				usLocalPort = ntohs(((sockaddr_in*)&local)->sin_port);
			else if (local.ss_family == AF_INET6)
				usLocalPort = ntohs(((sockaddr_in6*)&local)->sin6_port);

			sockaddr_storage peer;
			socklen_t peerLength = sizeof(peer);

			if (usLocalPort != m_usListenPort || getpeername(iDescriptor, (sockaddr*)&peer, &peerLength) != 0)
				continue;

			SPeer entry;

			if (peer.ss_family == AF_INET)
			{
				const sockaddr_in* pPeer = (const sockaddr_in*)&peer;
				entry.strAddress.assign((const char*)&pPeer->sin_addr, sizeof(pPeer->sin_addr));
				entry.usPort = ntohs(pPeer->sin_port);
			}
			else if (peer.ss_family == AF_INET6)
			{
				const sockaddr_in6* pPeer = (const sockaddr_in6*)&peer;
				entry.strAddress.assign((const char*)&pPeer->sin6_addr, sizeof(pPeer->sin6_addr));
				entry.usPort = ntohs(pPeer->sin6_port);
			}
			else
				continue;

			live[iDescriptor] = entry;
		}

		closedir(pDirectory);
	}

	// Connections admitted earlier keep their place; only new ones can be over the limit.
	std::map<int, SPeer> admitted;
	std::map<int, SPeer> refused;
	std::map<std::string, unsigned int> perAddress;

	for (const auto& connection : live)
	{
		auto it = m_admittedConnections.find(connection.first);

		if (it != m_admittedConnections.end() && it->second == connection.second)
		{
			admitted.insert(connection);
			perAddress[connection.second.strAddress]++;
		}
	}

	for (const auto& connection : live)
	{
		if (admitted.count(connection.first))
			continue;

		auto it = m_refusedConnections.find(connection.first);

		if (it != m_refusedConnections.end() && it->second == connection.second)
		{
			refused.insert(connection);
			continue;
		}

		unsigned int& uiCount = perAddress[connection.second.strAddress];

		if (uiCount < m_uiConnectionLimit)
		{
			uiCount++;
			admitted.insert(connection);
		}
		else
		{
			// Shut down, not closed: the descriptor stays the library's, whose read then
			// ends at once and which closes it as any connection the peer ended.
			shutdown(connection.first, SHUT_RDWR);
			refused.insert(connection);
			LogRefusal(connection.second);
		}
	}

	m_admittedConnections.swap(admitted);
	m_refusedConnections.swap(refused);
	return 0;
}

int CWebServer::MongooseEventHandler(mg_connection* pConnection)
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

	webMutex.Lock();

	if (m_pendingRequests.size() < WEB_REQUEST_EVENT_QUEUE_LIMIT)
		m_pendingRequests.push_back(std::move(request));

	webMutex.Unlock();
	CPulseWait::RequestPulse();

	// Not handled here: the library serves the path from the document root.
	CountPerf(ePerfCounter::WebDownloads);
	return 0;
}

void CWebServer::Pulse()
{
	std::deque<SWebRequestEvent> requests;

	// TryLock(0): the main thread never waits for a request thread; what is not taken
	// now is raised in the next pass.
	if (!webMutex.TryLock(0))
		return;

	requests.swap(m_pendingRequests);
	webMutex.Unlock();

	CEvents* pEvents = Core::Events();

	if (!pEvents)
		return;

	for (const SWebRequestEvent& request : requests)
	{
		pEvents->CallWith("onWebRequest", nullptr, request.strAddress, request.iPort, request.strUri,
		                  request.strMethod);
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
