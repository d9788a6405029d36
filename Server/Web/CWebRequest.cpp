#include "Web/CWebRequest.h"

#include <pthread.h>
#include <unistd.h>

#include "CLogFile.h"
#include "CPulseWait.h"
#include "Network/CHttpClient.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrel.h"
#include "Scripting/CSquirrelArguments.h"
#include "SharedUtility.h"

#define WEB_REQUEST_WORKER_SLEEP_MS 100

namespace
{
// The worker is cancelled at shutdown; it must not be cancelled halfway through a log
// line while holding the log's lock.
void LogFailure(const SWebRequest* pRequest, const char* szReason)
{
	int iOldState;
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &iOldState);
	// A whole URL given as the host ("https://example.com/api") is the usual mistake.
	String strReason(szReason);
	if (strReason == "Invalid host")
		strReason.Format("Invalid host '%s': webRequest takes the host alone (\"example.com\" or \"203.0.113.5\"), "
		                 "the path as its third argument (\"/api\") and the port as its fifth; https is not "
		                 "supported",
		                 pRequest->strHostGiven.Get());
	CLogFile::Printf("[error] Web request to %s:%d%s failed: %s (%s)", pRequest->strUrl.Get(), pRequest->iPort & 0xFFFF,
	                 pRequest->strPost.Get(), strReason.Get(), pRequest->strOrigin.Get());
	pthread_setcancelstate(iOldState, nullptr);
}
} // namespace

// A script cannot make requests faster than its main-thread code runs, and the worker
// performs one at a time: the inbox of finished ones rarely holds more than a few.
#define WEB_REQUEST_INBOX_CAPACITY 1024

CWebRequest::CWebRequest()
    : m_pHttpClient(new CHttpClient()), m_bActive(false), m_activeRequest(nullptr),
      m_finishedRequests(WEB_REQUEST_INBOX_CAPACITY, CPulseWait::RequestPulse)
{
	m_workerThread.pOwner = this;
	m_pHttpClient->SetReceiveHandle(RecieveHandler, this);
	m_workerThread.SetUserData<bool>(true);
	m_workerThread.Start(WorkerThread, true);
}

CWebRequest::~CWebRequest()
{
	// Cancelled at its next wait and waited for, so the client and the records are no
	// longer in use when they are freed below.
	if (m_workerThread.IsStarted())
	{
		m_workerThread.SetUserData<bool>(false);
		m_workerThread.Stop(true, false);
	}

	// Freed on the main thread: the records hold script references.
	delete m_activeRequest;
	m_activeRequest = nullptr;

	for (SWebRequest* pRequest : *this)
		delete pRequest;

	clear();

	for (SWebRequest* pRequest : m_finishedRequests.TakeAll())
		delete pRequest;

	delete m_pHttpClient;
}

bool CWebRequest::RecieveHandler(const char*, unsigned int, void*)
{
	return true;
}

void CWebRequest::AddToQueue(int iType, String strUrl, int iPort, String strPost, SQObjectPtr pFunction, SQVM* pVM)
{
	SWebRequest* pRequest = new SWebRequest();
	pRequest->iType = iType;
	pRequest->strUrl = SharedUtility::StripForWebRequest(strUrl);
	pRequest->iPort = iPort;
	pRequest->strPost = strPost;
	pRequest->pFunction = pFunction;
	pRequest->pVM = pVM;
	pRequest->strHostGiven = strUrl;
	pRequest->strOrigin = CSquirrel::DescribeCaller(pVM);
	pRequest->callee = CScriptCallee("web request callback", pVM);
	pRequest->ulTime = 0;
	pRequest->bSucceeded = false;
	pRequest->uiElapsed = 0;

	std::lock_guard<std::mutex> lock(m_queueMutex);
	push_back(pRequest);
}

void CWebRequest::Pulse(CScriptingManager& scripting)
{
	std::list<SWebRequest*> dropped;
	{
		std::lock_guard<std::mutex> lock(m_queueMutex);

		// A script's reference is released when its machine closes: its waiting requests are
		// not performed any more.
		for (iterator it = begin(); it != end();)
		{
			if ((*it)->pFunction.IsNull())
			{
				dropped.push_back(*it);
				it = erase(it);
			}
			else
			{
				++it;
			}
		}
	}

	for (SWebRequest* pRequest : dropped)
		delete pRequest;

	for (SWebRequest* pRequest : m_finishedRequests.TakeAll())
	{
		// Checked per request: an earlier callback may have ended another script.
		if (pRequest->bSucceeded && pRequest->iType == HTTP_TYPE_GET && !pRequest->pFunction.IsNull() &&
		    pRequest->callee.Accepts(scripting.Get(pRequest->pVM), pRequest->pFunction, 3))
		{
			scripting.CallWith(pRequest->pFunction, pRequest->pVM, pRequest->iType, pRequest->strResponse.Get(),
			                   (int)pRequest->uiElapsed);
		}

		delete pRequest;
	}
}

void CWebRequest::WorkerThread(CThread* pThread)
{
	CWebRequest* pWebRequest = static_cast<CWorkerThread*>(pThread)->pOwner;

	while (pThread->GetUserData<bool>())
	{
		pWebRequest->WorkerPass();
		usleep(WEB_REQUEST_WORKER_SLEEP_MS * 1000);
	}
}

void CWebRequest::WorkerPass()
{
	// Finished while the main thread's inbox was full.
	if (m_activeRequest && !m_bActive)
	{
		HandBack();
		return;
	}

	if (m_bActive)
	{
		if (m_pHttpClient->IsBusy())
			m_pHttpClient->Process();

		if (m_pHttpClient->GotData())
		{
			Finish(true);
		}
		else if (!m_pHttpClient->IsBusy())
		{
			// Timed out in the client (or ended in any other way without a response).
			LogFailure(m_activeRequest, m_pHttpClient->GetLastErrorString().Get());
			Finish(false);
		}

		return;
	}

	SWebRequest* pRequest = nullptr;
	{
		std::lock_guard<std::mutex> lock(m_queueMutex);

		if (!empty())
		{
			pRequest = front();
			pop_front();
			m_activeRequest = pRequest;
		}
	}

	if (pRequest)
		StartRequest(pRequest);
}

void CWebRequest::StartRequest(SWebRequest* pRequest)
{
	pRequest->ulTime = SharedUtility::GetTime();
	m_bActive = true;
	m_pHttpClient->SetHost(pRequest->strUrl);
	m_pHttpClient->SetPort((unsigned short)(pRequest->iPort & 0xFFFF));

	if (pRequest->iType == HTTP_TYPE_GET)
	{
		if (!m_pHttpClient->Get(pRequest->strPost))
		{
			LogFailure(pRequest, m_pHttpClient->GetLastErrorString().Get());
			Finish(false);
		}
	}
	else if (pRequest->iType == HTTP_TYPE_POST)
	{
		// Sent and forgotten: no response is read and no callback is made.
		if (!m_pHttpClient->Post(false, pRequest->strPost, "", "text/plain"))
			LogFailure(pRequest, m_pHttpClient->GetLastErrorString().Get());

		Finish(false);
	}
	else
	{
		LogFailure(pRequest, "unknown request type");
		Finish(false);
	}
}

void CWebRequest::Finish(bool bSucceeded)
{
	SWebRequest* pRequest = m_activeRequest;

	if (pRequest)
	{
		pRequest->bSucceeded = bSucceeded;

		if (bSucceeded)
			pRequest->strResponse = *m_pHttpClient->GetData();

		pRequest->uiElapsed = SharedUtility::GetTime() - pRequest->ulTime;
	}

	Reset();
	HandBack();
}

bool CWebRequest::HandBack()
{
	if (m_activeRequest && !m_finishedRequests.Push(m_activeRequest))
		return false;

	m_activeRequest = nullptr;
	return true;
}

void CWebRequest::Reset()
{
	m_pHttpClient->Reset();
	m_bActive = false;
}
