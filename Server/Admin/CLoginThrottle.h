// CLoginThrottle: failed admin logins, counted per address and per account name (names
// that do not exist count alike, so the answer never tells them apart). After
// "passwordattempts" failures in a row a key is refused, even with the right password,
// for "passwordlockout" seconds, doubling with every further failure up to
// "passwordlockoutmax": the growing lockout of the game password, with its settings.
// A successful login clears both keys. Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Network/CAddressGuard.h"

class CLoginThrottle
{
public:
	explicit CLoginThrottle(const CAddressGuard::SLimits& limits);

	// Seconds the key is still refused; 0 when it may try.
	unsigned int LockedFor(const std::string& strKey, uint64_t ulNowMs);
	// Counts a failure; the seconds of the lockout it started, or 0.
	unsigned int Failure(const std::string& strKey, uint64_t ulNowMs);
	void Success(const std::string& strKey);

	static constexpr size_t MAX_TRACKED_KEYS = 8192;

private:
	struct SRecord
	{
		unsigned int uiFailures = 0;
		uint64_t ulRefusedUntil = 0;
		uint64_t ulLastFailure = 0;
	};

	std::mutex m_mutex;
	CAddressGuard::SLimits m_limits;
	std::unordered_map<std::string, SRecord> m_records;

	void Forget(uint64_t ulNowMs);
};
