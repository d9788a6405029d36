// CThread: a worker thread running one function, with one value of user data
// that the owner uses as the thread's run flag.
//
// Usual use:
//   thread.SetUserData<bool>(true); thread.Start(Work, true);
//   ... Work loops while thread.GetUserData<bool>() is true ...
//   thread.SetUserData<bool>(false); thread.Stop(false, true);
#pragma once

#include <cstdint>
#include <mutex>
#include <pthread.h>

class CThread
{
public:
	typedef void (*ThreadFunction_t)(CThread* pThread);

	CThread();
	// Stops the thread; a thread still finishing after a cancel is waited for
	// (bounded) so that it never runs on a destroyed CThread.
	~CThread();

	// Stops a running thread first. With bWaitForStart, returns only after the
	// new thread has set its started flag.
	void Start(ThreadFunction_t pfnThreadFunction, bool bWaitForStart = true);

	// Requests (deferred) cancellation. With bWaitForExit and not bTerminate,
	// waits until the work function has ended. False when the thread was not started.
	bool Stop(bool bWaitForExit = true, bool bTerminate = false);

	void SetStarted(bool bStarted);
	bool IsStarted();
	void SetRunning(bool bRunning);
	bool IsRunning();

	template <typename T> void SetUserData(T value)
	{
		std::lock_guard<std::mutex> lock(m_userDataMutex);
		m_pUserData = (uintptr_t)value;
	}

	template <typename T> T GetUserData()
	{
		std::lock_guard<std::mutex> lock(m_userDataMutex);
		return (T)m_pUserData;
	}

private:
	pthread_t m_thread;
	ThreadFunction_t m_pfnThreadFunction;
	std::mutex m_startedMutex;
	bool m_bStarted;
	std::mutex m_runningMutex;
	bool m_bRunning;
	std::mutex m_userDataMutex;
	uintptr_t m_pUserData;

	// A thread stopped without waiting, not yet joined; reclaimed by the next
	// Start or the destructor.
	pthread_t m_pendingThread;
	bool m_bPendingThread;

	static void* ThreadEntry(void* pArgument);
	static void ThreadCleanup(void* pArgument);
	void ReclaimPendingThread();

	CThread(const CThread&) = delete;
	CThread& operator=(const CThread&) = delete;
};
