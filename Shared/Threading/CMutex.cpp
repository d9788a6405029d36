/*
 * Wraps a recursive pthread mutex and counts its takes in m_iLockCount. Lock and TryLock raise the
 * count only after the lock is held, and Unlock lowers it before releasing, so the count changes
 * only under the lock.
 */
#include "Threading/CMutex.h"

#include "SharedUtility.h"

CMutex::CMutex() : m_iLockCount(0)
{
	pthread_mutexattr_t attributes;
	pthread_mutexattr_init(&attributes);
	// The recursive type lets the holding thread lock again without deadlocking itself.
	pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(&m_mutex, &attributes);
	pthread_mutexattr_destroy(&attributes);
}

CMutex::~CMutex()
{
	pthread_mutex_destroy(&m_mutex);
}

void CMutex::Lock()
{
	pthread_mutex_lock(&m_mutex);
	m_iLockCount++;
}

bool CMutex::TryLock(unsigned int uiTimeout)
{
	if (pthread_mutex_trylock(&m_mutex) == 0)
	{
		m_iLockCount++;
		return true;
	}

	if (uiTimeout == 0)
		return false;

	unsigned int uiStart = SharedUtility::GetTime();
	while ((unsigned int)(SharedUtility::GetTime() - uiStart) < uiTimeout)
	{
		if (pthread_mutex_trylock(&m_mutex) == 0)
		{
			m_iLockCount++;
			return true;
		}
	}
	return false;
}

void CMutex::Unlock()
{
	m_iLockCount--;
	pthread_mutex_unlock(&m_mutex);
}
