// CWebRequest: script web requests ("webRequest") performed without blocking the server.
//
// The main thread queues requests; one worker thread performs them one at a time with a
// CHttpClient. Script machines belong to the main thread, so the worker never touches a
// script object: a finished request is handed back through an inbox that the main
// thread drains in Pulse, where the callback of a GET is called. A request whose script has
// unloaded by then (its callback reference was released with the machine) is dropped
// without calling anything. A failed or timed-out request logs one line and makes no
// callback; a POST is sent and forgotten.
//
// Records are created and destroyed on the main thread only (they hold a script
// reference) and move between the two threads as pointers: to the worker through the
// list under m_queueMutex, back through the inbox.
#pragma once

#include <deque>
#include <list>
#include <mutex>

#include "CString.h"
#include "Scripting/CScriptCallee.h"
#include "Scripting/CSquirrelObject.h"
#include "Threading/CMainThreadInbox.h"
#include "Threading/CThread.h"

class CHttpClient;
class CScriptingManager;

enum eWebRequestType
{
	HTTP_TYPE_GET = 0,
	HTTP_TYPE_POST = 1
};

struct SWebRequest
{
	int iType;
	String strUrl;
	int iPort;
	String strPost;
	SQObjectPtr pFunction;
	SQVM* pVM;
	// The host as the script gave it, and where the script made the request ("resource
	// 'race', resources/race/server/main.nut, line 12"), for the failure line.
	String strHostGiven;
	String strOrigin;
	CScriptCallee callee;
	unsigned int ulTime;

	// Filled by the worker when the request ends.
	bool bSucceeded;
	String strResponse;
	unsigned int uiElapsed;
};

class CWebRequest : public std::list<SWebRequest*>
{
public:
	CWebRequest();
	~CWebRequest();

	// Main thread: appends a request (the host cleaned of "http://" and "www.").
	// The native making the request runs on pVM: its script line is kept for messages.
	void AddToQueue(int iType, String strUrl, int iPort, String strPost, SQObjectPtr pFunction, SQVM* pVM);

	// Main thread: delivers finished GET requests to their scripts through scripting and
	// drops the queued requests of scripts that have unloaded. The scripting manager is
	// handed over here rather than at construction: it is created after this worker, whose
	// script functions it registers.
	void Pulse(CScriptingManager& scripting);

	// Worker: resets the client after the active request has ended.
	void Reset();

	void SetActive(bool bActive) { m_bActive = bActive; }
	bool IsActive() { return m_bActive; }

	static bool RecieveHandler(const char* szData, unsigned int uiDataSize, void* pUserData);

private:
	// The worker's thread object also tells the work function whose worker it is; its
	// user data stays the run flag.
	struct CWorkerThread : public CThread
	{
		CWebRequest* pOwner = nullptr;
	};

	CHttpClient* m_pHttpClient;
	bool m_bActive;
	SWebRequest* m_activeRequest;
	CWorkerThread m_workerThread;
	std::mutex m_queueMutex;
	// Finished requests for the main thread. The worker performs one request at a time and
	// keeps a finished one as its active request while the inbox is full.
	CMainThreadInbox<SWebRequest*> m_finishedRequests;

	static void WorkerThread(CThread* pThread);
	void WorkerPass();
	void StartRequest(SWebRequest* pRequest);
	void Finish(bool bSucceeded);
	// Hands the active request (finished) to the main thread; false while the inbox is full.
	bool HandBack();
};
