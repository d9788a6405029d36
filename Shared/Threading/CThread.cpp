#include "Threading/CThread.h"

#include <ctime>
#include <unistd.h>

// How long the reclaim of a cancelled thread waits for it to reach its next
// cancellation point before giving up and detaching it.
static const long PENDING_JOIN_TIMEOUT_MS = 2000;

CThread::CThread()
    : m_thread(0), m_pfnThreadFunction(nullptr), m_bStarted(false), m_bRunning(false), m_pUserData(0),
      m_pendingThread(0), m_bPendingThread(false)
{
}

CThread::~CThread()
{
	Stop(true, false);
	ReclaimPendingThread();
}

void CThread::Start(ThreadFunction_t pfnThreadFunction, bool bWaitForStart)
{
	Stop(true, false);
	ReclaimPendingThread();

	m_pfnThreadFunction = pfnThreadFunction;
	SetStarted(false);
	SetRunning(false);

	if (pthread_create(&m_thread, nullptr, ThreadEntry, this) != 0)
	{
		m_thread = 0;
		return;
	}

	if (bWaitForStart)
	{
		while (!IsStarted())
			usleep(1);
	}
}

bool CThread::Stop(bool bWaitForExit, bool bTerminate)
{
	if (!IsStarted())
		return false;

	pthread_t thread = m_thread;
	bool bSelf = pthread_equal(thread, pthread_self()) != 0;

	pthread_cancel(thread);

	if (!bTerminate && bWaitForExit && !bSelf)
	{
		// ThreadCleanup clears the running flag also when the thread ends by
		// cancellation, so this wait ends once the thread has really stopped.
		while (IsRunning())
			usleep(1);

		// The work function is over; the join only collects the exiting thread.
		pthread_join(thread, nullptr);
	}
	else if (bSelf)
	{
		// A thread stopping itself cannot be joined by itself.
		pthread_detach(thread);
	}
	else
	{
		// Not waiting: the thread may still be on its way to a cancellation
		// point and still uses this object, so it is joined later (next Start or
		// the destructor) rather than detached now.
		ReclaimPendingThread();
		m_pendingThread = thread;
		m_bPendingThread = true;
	}

	SetRunning(false);
	SetStarted(false);
	m_thread = 0;
	return true;
}

void CThread::ReclaimPendingThread()
{
	if (!m_bPendingThread)
		return;
	m_bPendingThread = false;

	timespec deadline;
	clock_gettime(CLOCK_REALTIME, &deadline);
	deadline.tv_sec += PENDING_JOIN_TIMEOUT_MS / 1000;
	deadline.tv_nsec += (PENDING_JOIN_TIMEOUT_MS % 1000) * 1000000L;
	if (deadline.tv_nsec >= 1000000000L)
	{
		deadline.tv_sec++;
		deadline.tv_nsec -= 1000000000L;
	}

	// A thread blocked somewhere that is not a cancellation point must not hang
	// the owner: after the bounded wait it is detached and reclaimed when it ends.
	if (pthread_timedjoin_np(m_pendingThread, nullptr, &deadline) != 0)
		pthread_detach(m_pendingThread);
	m_pendingThread = 0;
}

void CThread::SetStarted(bool bStarted)
{
	std::lock_guard<std::mutex> lock(m_startedMutex);
	m_bStarted = bStarted;
}

bool CThread::IsStarted()
{
	std::lock_guard<std::mutex> lock(m_startedMutex);
	return m_bStarted;
}

void CThread::SetRunning(bool bRunning)
{
	std::lock_guard<std::mutex> lock(m_runningMutex);
	m_bRunning = bRunning;
}

bool CThread::IsRunning()
{
	std::lock_guard<std::mutex> lock(m_runningMutex);
	return m_bRunning;
}

void CThread::ThreadCleanup(void* pArgument)
{
	// Runs both when the work function returns and when the thread is cancelled
	// inside it: a cancelled thread never reaches the code after the call.
	((CThread*)pArgument)->SetRunning(false);
}

void* CThread::ThreadEntry(void* pArgument)
{
	CThread* pThread = (CThread*)pArgument;
	pThread->SetStarted(true);
	pThread->SetRunning(true);
	pthread_cleanup_push(ThreadCleanup, pThread);
	if (pThread->m_pfnThreadFunction)
		pThread->m_pfnThreadFunction(pThread);
	pthread_cleanup_pop(1);
	return nullptr;
}
