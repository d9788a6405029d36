#include "Passwords/CPasswordHasher.h"

#include <pthread.h>
#include <unistd.h>

#include <sodium.h>

#include "CLogFile.h"
#include "CPulseWait.h"
#include "Scripting/CScriptingManager.h"

// How long the idle worker sleeps before it looks for work again: the first job after a
// quiet spell waits up to this long (as a script web request does), later ones not at all.
#define PASSWORD_WORKER_SLEEP_MS 100

CPasswordHasher::SJob::~SJob()
{
	// The password does not stay behind in freed memory.
	if (!strPassword.empty())
		sodium_memzero(&strPassword[0], strPassword.size());
}

CPasswordHasher::CPasswordHasher()
    : m_bReady(sodium_init() >= 0), m_bRefusing(false), m_finished(PASSWORD_QUEUE_LIMIT, CPulseWait::RequestPulse)
{
	if (!m_bReady)
	{
		CLogFile::Printf("[error] Password hashing is unavailable: libsodium could not be initialised.");
		return;
	}

	m_workerThread.pOwner = this;
	m_workerThread.SetUserData<bool>(true);
	m_workerThread.Start(WorkerThread, true);
}

CPasswordHasher::~CPasswordHasher()
{
	// Cancelled at its next sleep, which comes only after the job it works on: the
	// jobs are no longer in use when they are freed (on the main thread, as they hold
	// script references).
	if (m_workerThread.IsStarted())
	{
		m_workerThread.SetUserData<bool>(false);
		m_workerThread.Stop(true, false);
	}
}

bool CPasswordHasher::Queue(eJob job, const std::string& strPassword, const std::string& strHash,
                            const SQObjectPtr& pCallback)
{
	if (!m_bReady)
		return false;

	std::unique_ptr<SJob> pJob(new SJob());
	pJob->job = job;
	pJob->strPassword = strPassword;
	pJob->strHash = strHash;
	pJob->pCallback = pCallback;

	size_t sWaiting = 0;
	bool bQueued = false;
	{
		std::lock_guard<std::mutex> lock(m_queueMutex);
		sWaiting = m_waiting.size();
		bQueued = sWaiting < PASSWORD_QUEUE_LIMIT;
		if (bQueued)
			m_waiting.push_back(std::move(pJob));
	}

	// One line for a flood: refusals are logged again only after the queue has come down
	// to half, not each time the worker takes one job off a full queue.
	if (!bQueued && !m_bRefusing)
		CLogFile::Printf("[error] Password hashing refused: %d jobs are already waiting for the worker.",
		                 PASSWORD_QUEUE_LIMIT);

	if (!bQueued)
		m_bRefusing = true;
	else if (sWaiting < PASSWORD_QUEUE_LIMIT / 2)
		m_bRefusing = false;
	return bQueued;
}

void CPasswordHasher::Pulse(CScriptingManager& scripting)
{
	std::deque<std::unique_ptr<SJob>> dropped;
	{
		std::lock_guard<std::mutex> lock(m_queueMutex);

		for (auto it = m_waiting.begin(); it != m_waiting.end();)
		{
			if ((*it)->pCallback.IsNull())
			{
				dropped.push_back(std::move(*it));
				it = m_waiting.erase(it);
			}
			else
			{
				++it;
			}
		}
	}

	std::deque<std::unique_ptr<SJob>> finished = m_finished.TakeAll();

	for (std::unique_ptr<SJob>& pJob : finished)
	{
		// Checked per job: an earlier callback may have ended another script.
		if (pJob->pCallback.IsNull())
			continue;

		SQVM* pVM = pJob->pCallback.GetVM();
		if (pJob->job == eJob::Verify)
			scripting.CallWith(pJob->pCallback, pVM, pJob->bResult);
		else if (pJob->bResult)
			scripting.CallWith(pJob->pCallback, pVM, pJob->strHash.c_str());
		else
			scripting.CallWith(pJob->pCallback, pVM, false);
	}
}

void CPasswordHasher::WorkerThread(CThread* pThread)
{
	CPasswordHasher* pHasher = static_cast<CWorkerThread*>(pThread)->pOwner;

	while (pThread->GetUserData<bool>())
	{
		if (!pHasher->WorkerPass())
			usleep(PASSWORD_WORKER_SLEEP_MS * 1000);
	}
}

bool CPasswordHasher::WorkerPass()
{
	// A job held at the start of a pass was worked already and waits for room.
	if (!m_pActive)
	{
		{
			std::lock_guard<std::mutex> lock(m_queueMutex);
			if (m_waiting.empty())
				return false;
			m_pActive = std::move(m_waiting.front());
			m_waiting.pop_front();
		}
		Work(*m_pActive);
	}

	return m_finished.Push(std::move(m_pActive));
}

void CPasswordHasher::Work(SJob& job)
{
	if (job.job == eJob::Hash)
	{
		char szHash[crypto_pwhash_STRBYTES];
		// Fails only when the memory for the hash cannot be had.
		job.bResult = crypto_pwhash_str(szHash, job.strPassword.data(), job.strPassword.size(),
		                                crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0;
		job.strHash = job.bResult ? szHash : "";
	}
	else
	{
		// libsodium reads the stored hash as a C string of fewer than
		// crypto_pwhash_STRBYTES bytes: anything else (an md5 digest is shorter and
		// simply does not match) is no hash of ours.
		job.bResult =
		    job.strHash.size() < crypto_pwhash_STRBYTES && job.strHash.find('\0') == std::string::npos &&
		    crypto_pwhash_str_verify(job.strHash.c_str(), job.strPassword.data(), job.strPassword.size()) == 0;
	}

	sodium_memzero(&job.strPassword[0], job.strPassword.size());
	job.strPassword.clear();
}
