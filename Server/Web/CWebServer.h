// CWebServer: the embedded HTTP file server (CivetWeb) that hands the client scripts and
// files of running resources to clients, on TCP "port" + 1, from "webserver" beside the
// executable. Off when the setting "httpserver" names an outside server.
//
// Every request raises "onWebRequest" for all scripts. Requests arrive on the library's
// worker threads, and script machines belong to the main thread, so the request thread
// only pushes the request's data into the server's inbox and the main thread raises the
// event in Pulse. The file is served at once; scripts see requests but never change them.
//
// Joining players must get their files while others misbehave: a request has
// WEB_REQUEST_TIMEOUT_MS ("webrequesttimeout") to arrive whole, one address holds at most "webconnectionlimit"
// connections at once (CWebConnectionLimit; the rest are closed before a byte is read, so
// they never hold a worker), CWebGuard closes slow request heads, slow downloads and
// an address's excess over its share of the workers, and the web root is never listed.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "CString.h"
#include "Threading/CMainThreadInbox.h"
#include "Web/CWebConnectionLimit.h"
#include "Web/CWebGuard.h"

class CEvents;
class CFileChecksum;
class CPerfMonitor;
struct mg_context;
struct mg_connection;

// At most this many requests wait for the main thread; under a flood the rest are not
// announced to scripts (they are still served).
#define WEB_REQUEST_EVENT_QUEUE_LIMIT 4096

// Threads serving requests ("webthreads" may set it; the ranges of these settings are
// checked where settings are read). A download
// holds one for as long as it runs, so a crowd on slow links may want more; keep it above
// "webconnectionlimit", or one address can hold every worker until the request time ends.
#define WEB_WORKER_THREADS 16
// Time for a request's line and headers to arrive (and for each send to make progress);
// a client that trickles its headers loses its worker after this.
// "webrequesttimeout" may set it, in milliseconds.
#define WEB_REQUEST_TIMEOUT_MS 10000
// Connections one address may hold open when "webconnectionlimit" is not given.
#define WEB_CONNECTIONS_PER_ADDRESS_DEFAULT 10
// Closed connections are reported in at most one log line per this time.
#define WEB_REFUSAL_LOG_INTERVAL_MS 60000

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
	// "[error] Failed to start webserver on port %d!" when it cannot listen. Downloads and
	// refused connections are counted into perf.
	explicit CWebServer(CPerfMonitor& perf);
	~CWebServer();

	// Places strDirectory/strFileName into the web root (".nut" scripts compiled to
	// bytecode when bIsScript, other files copied) and computes into pChecksum the
	// checksum of the file clients download. An earlier copy is replaced in one step (the
	// new bytes are written to "webserver/.<name>.part" and renamed over it). False when the
	// source is missing, does not compile, cannot be copied or read back; the earlier copy
	// then stays as it was. The caller logs.
	bool FileCopy(String strDirectory, String strFileName, CFileChecksum* pChecksum, bool bIsScript);

	// Main thread: raises "onWebRequest" through events for every request received since the
	// last pass. The events are handed over here rather than at construction: the web
	// server starts before the scripting side exists.
	void Pulse(CEvents& events);

	bool IsRunning() const { return m_pContext != nullptr; }

	// CivetWeb's begin_request: queues the request for the main thread and returns 0 so
	// the library serves the file itself.
	static int BeginRequest(mg_connection* pConnection);

	// CivetWeb's init_connection, on the worker that is about to read a new connection:
	// applies the per-address limit.
	static int InitConnection(const mg_connection* pConnection, void** ppConnectionData);

private:
	CPerfMonitor& m_perf;
	unsigned short m_usListenPort;
	mg_context* m_pContext;
	// Started before the library, stopped after it; null while the server is off.
	std::unique_ptr<CWebGuard> m_pGuard;
	std::unique_ptr<CWebConnectionLimit> m_pConnectionLimit;

	// Requests not yet announced to scripts; full, a request is served unannounced.
	CMainThreadInbox<SWebRequestEvent> m_requestEvents;
};
