// CMutex: a re-entrant lock with a timed try-lock.
#pragma once

#include <pthread.h>

class CMutex
{
public:
	CMutex();
	~CMutex();

	// Blocks until the lock is held. The holding thread may take it again; every
	// take must be matched by one Unlock.
	void Lock();

	// True exactly when the lock was obtained. 0: one attempt; otherwise attempts
	// without sleeping until uiTimeout milliseconds have passed (so keep it short).
	bool TryLock(unsigned int uiTimeout);

	void Unlock();

	int GetLockCount() const { return m_iLockCount; }

private:
	pthread_mutex_t m_mutex;
	int m_iLockCount;

	CMutex(const CMutex&) = delete;
	CMutex& operator=(const CMutex&) = delete;
};

// Holds a CMutex for the lifetime of the scope.
class CMutexLock
{
public:
	explicit CMutexLock(CMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
	~CMutexLock() { m_mutex.Unlock(); }

private:
	CMutex& m_mutex;
	CMutexLock(const CMutexLock&) = delete;
	CMutexLock& operator=(const CMutexLock&) = delete;
};
