// CWebServer: the embedded HTTP file server (CivetWeb) that hands the client scripts and
// files of running resources to clients, on TCP "port" + 1, from "webserver" beside the
// executable. Off when the setting "httpserver" names an outside server.
//
// Every request raises "onWebRequest" for all scripts. Requests arrive on the library's
// worker threads, and script machines belong to the main thread, so the request thread
// only queues the request's data (under webMutex) and the main thread raises the event
// in Pulse. The file is served at once; scripts see requests but never change them.
#pragma once

#include <deque>

#include "CString.h"
#include "Threading/CMutex.h"

class CFileChecksum;
struct mg_context;
struct mg_connection;

// At most this many requests wait for the main thread; under a flood the rest are not
// announced to scripts (they are still served).
#define WEB_REQUEST_EVENT_QUEUE_LIMIT 4096

struct SWebRequestEvent
{
	String strAddress;
	int iPort;
	String strUri;
	String strMethod;
};

class CWebServer
{
public:
	// Starts the embedded server unless "httpserver" is set; logs
	// "[error] Failed to start webserver on port %d!" when it cannot listen.
	CWebServer();
	~CWebServer();

	// Places strDirectory/strFileName into the web root (".nut" scripts compiled to
	// bytecode when bIsScript, other files copied) and computes into pChecksum the
	// checksum of the file clients download. An earlier copy is replaced in one step (the
	// new bytes are written to "webserver/.<name>.part" and renamed over it). False when the
	// source is missing, does not compile, cannot be copied or read back; the earlier copy
	// then stays as it was. The caller logs.
	bool FileCopy(String strDirectory, String strFileName, CFileChecksum* pChecksum, bool bIsScript);

	// Main thread: raises "onWebRequest" for every request received since the last pass.
	void Pulse();

	bool IsRunning() const { return m_pMongooseContext != nullptr; }

	// CivetWeb's begin_request: queues the request for the main thread and returns 0 so
	// the library serves the file itself.
	static int MongooseEventHandler(mg_connection* pConnection);

private:
	mg_context* m_pMongooseContext;

	// Taken around every access to the pending request queue.
	static CMutex webMutex;
	static std::deque<SWebRequestEvent> m_pendingRequests;
};
