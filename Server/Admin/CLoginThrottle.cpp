/*
 * Keeps one failure record per key in a map guarded by one mutex. Failure counts a failure and,
 * from the configured attempt count on, sets a refusal deadline. LockedFor reads that deadline,
 * and Success drops the record. Forget keeps the map near MAX_TRACKED_KEYS.
 */
#include "Admin/CLoginThrottle.h"

CLoginThrottle::CLoginThrottle(const CAddressGuard::SLimits& limits) : m_limits(limits) {}

unsigned int CLoginThrottle::LockedFor(const std::string& strKey, uint64_t ulNowMs)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	auto it = m_records.find(strKey);
	if (it == m_records.end() || ulNowMs >= it->second.ulRefusedUntil)
		return 0;
	// The seconds are rounded up, so 1500 ms left reads as 2 and a locked key never reads as 0.
	return (unsigned int)((it->second.ulRefusedUntil - ulNowMs + 999) / 1000);
}

unsigned int CLoginThrottle::Failure(const std::string& strKey, uint64_t ulNowMs)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Forget runs only when a new key would grow a full table.
	if (m_records.size() >= MAX_TRACKED_KEYS && !m_records.count(strKey))
		Forget(ulNowMs);
	SRecord& record = m_records[strKey];
	++record.uiFailures;
	record.ulLastFailure = ulNowMs;
	// An attempt count of 0 turns lockouts off.
	if (m_limits.uiPasswordAttempts == 0 || record.uiFailures < m_limits.uiPasswordAttempts)
		return 0;
	uint64_t ulSeconds = m_limits.uiLockoutSeconds;
	// Example: 5 attempts, a lockout of 30 and a max of 600. The 5th failure gives 30 s, the 6th
	// 60 s, the 7th 120 s, and so on until the lockout reaches 600.
	for (unsigned int i = m_limits.uiPasswordAttempts;
	     i < record.uiFailures && ulSeconds < m_limits.uiLockoutMaxSeconds; ++i)
		ulSeconds *= 2;
	if (ulSeconds > m_limits.uiLockoutMaxSeconds)
		ulSeconds = m_limits.uiLockoutMaxSeconds;
	record.ulRefusedUntil = ulNowMs + ulSeconds * 1000;
	return (unsigned int)ulSeconds;
}

void CLoginThrottle::Success(const std::string& strKey)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_records.erase(strKey);
}

void CLoginThrottle::Forget(uint64_t ulNowMs)
{
	// Records whose lockout is over and whose last failure is older than the longest
	// lockout go first; when that frees nothing the table starts afresh rather than grow.
	uint64_t ulKeep = (uint64_t)m_limits.uiLockoutMaxSeconds * 1000;
	for (auto it = m_records.begin(); it != m_records.end();)
	{
		if (ulNowMs >= it->second.ulRefusedUntil && ulNowMs - it->second.ulLastFailure > ulKeep)
			it = m_records.erase(it);
		else
			++it;
	}
	if (m_records.size() >= MAX_TRACKED_KEYS)
		m_records.clear();
}
