#include "Web/CWebServer.h"

#include <civetweb.h>
#include <cstdio>
#include <cstring>

#include "CCore.h"
#include "CEvents.h"
#include "CFileChecksum.h"
#include "CLogFile.h"
#include "CSettings.h"
#include "Scripting/CSquirrelArguments.h"
#include "SharedUtility.h"

CMutex CWebServer::webMutex;
std::deque<SWebRequestEvent> CWebServer::m_pendingRequests;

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
}

CWebServer::CWebServer()
	: m_pMongooseContext(nullptr)
{
	if(!String(CSettings::GetString("httpserver")).IsEmpty())
		return;

	int iPort = CSettings::GetInteger("port") + 1;
	String strPort("%d", iPort);
	String strDocumentRoot = SharedUtility::GetAbsolutePath("webserver");

	// The root only ever holds client files: nothing in it may run on the server, so the
	// library's CGI and server-side-include handling (on by default for ".cgi", ".pl",
	// ".php" and ".shtml") is switched off and every file is served as it is.
	const char* szOptions[] = {
		"listening_ports", strPort.Get(),
		"document_root", strDocumentRoot.Get(),
		"num_threads", "50",
		"cgi_pattern", "",
		"ssi_pattern", "",
		nullptr
	};

	mg_callbacks callbacks;
	memset(&callbacks, 0, sizeof(callbacks));
	callbacks.begin_request = MongooseEventHandler;
	callbacks.log_message = SilenceLibraryLog;

	mg_init_library(0);
	m_pMongooseContext = mg_start(&callbacks, nullptr, szOptions);

	if(!m_pMongooseContext)
	{
		mg_exit_library();
		CLogFile::Printf("[error] Failed to start webserver on port %d!", iPort);
	}
}

CWebServer::~CWebServer()
{
	if(m_pMongooseContext)
	{
		mg_stop(m_pMongooseContext);
		m_pMongooseContext = nullptr;
		mg_exit_library();
	}

	webMutex.Lock();
	m_pendingRequests.clear();
	webMutex.Unlock();
}

int CWebServer::MongooseEventHandler(mg_connection* pConnection)
{
	const mg_request_info* pRequestInfo = mg_get_request_info(pConnection);

	if(!pRequestInfo)
		return 0;

	SWebRequestEvent request;
	request.strAddress = pRequestInfo->remote_addr;
	request.iPort = pRequestInfo->remote_port;

	if(pRequestInfo->local_uri)
		request.strUri = pRequestInfo->local_uri;
	else if(pRequestInfo->request_uri)
		request.strUri = pRequestInfo->request_uri;

	if(pRequestInfo->request_method)
		request.strMethod = pRequestInfo->request_method;

	webMutex.Lock();

	if(m_pendingRequests.size() < WEB_REQUEST_EVENT_QUEUE_LIMIT)
		m_pendingRequests.push_back(std::move(request));

	webMutex.Unlock();

	// Not handled here: the library serves the path from the document root.
	return 0;
}

void CWebServer::Pulse()
{
	std::deque<SWebRequestEvent> requests;

	// TryLock(0): the main thread never waits for a request thread; what is not taken
	// now is raised in the next pass.
	if(!webMutex.TryLock(0))
		return;

	requests.swap(m_pendingRequests);
	webMutex.Unlock();

	CEvents* pEvents = pCore ? pCore->GetEvents() : nullptr;

	if(!pEvents)
		return;

	for(const SWebRequestEvent& request : requests)
	{
		CSquirrelArguments arguments;
		arguments.push(request.strAddress);
		arguments.push(request.iPort);
		arguments.push(request.strUri);
		arguments.push(request.strMethod);
		pEvents->Call("onWebRequest", &arguments, nullptr);
	}
}

bool CWebServer::FileCopy(String strDirectory, String strFileName, CFileChecksum* pChecksum, bool bIsScript)
{
	String strPath("%s/%s", strDirectory.Get(), strFileName.Get());
	String strOutput = strPath;

	if(String(CSettings::GetString("httpserver")).IsEmpty())
	{
		if(!IsBareFileName(strFileName) || !SharedUtility::Exists(strPath))
			return false;

		strOutput.Format("webserver/%s", strFileName.Get());

		if(!SharedUtility::Exists("webserver"))
			SharedUtility::CreateDirectory("webserver");

		// A file that is replaced while the server runs may be downloaded at that very
		// moment: it is written beside its final name and renamed over it, so a reader
		// gets the old bytes or the new ones, never a part. On failure the old file stays.
		String strTemporary("webserver/.%s.part", strFileName.Get());
		bool bPlaced = bIsScript ? SharedUtility::CompileScript(strPath, strTemporary)
			: SharedUtility::CopyFile(strPath, strTemporary);

		if(bPlaced && pChecksum)
			bPlaced = pChecksum->Calculate(strTemporary);

		if(bPlaced)
			bPlaced = rename(strTemporary.Get(), strOutput.Get()) == 0;

		if(!bPlaced)
			remove(strTemporary.Get());

		return bPlaced;
	}

	if(pChecksum)
		return pChecksum->Calculate(strOutput);

	return true;
}
