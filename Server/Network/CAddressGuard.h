// CAddressGuard: per-address limits on connection attempts.
//
// Half-open connections (open-connection requests done, connection request not yet) are
// bounded per IP address and time out early inside RakNet's handshake; this class hands
// the peer those limits and logs the addresses that hit them. (The bound across all
// addresses, at which the oldest half-open connection makes room, is counted here too.) Password guessing is bounded
// here: after a few wrong passwords in a row an address is refused, even with the right
// password, for a time that doubles with every further wrong password up to a ceiling.
// A refused request gets the answer a wrong password gets. A right password clears the
// address's record.
//
// RakNet asks from its network thread; the log lines are written by the main thread in
// Pulse, at most a few per interval however many requests arrive.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "RakPeer.h"

class CAddressGuard : public RakNet::ConnectionRequestFilter
{
public:
	struct SLimits
	{
		unsigned int uiHalfOpenPerAddress = 4; // 0: no limit
		unsigned int uiHalfOpenTimeoutMs = 3000;
		unsigned int uiPasswordAttempts = 5; // wrong passwords in a row before refusing; 0: never refuse
		unsigned int uiLockoutSeconds = 1;   // first refusal; doubles with every further wrong password
		unsigned int uiLockoutMaxSeconds = 300;
	};

	// The limits from the settings; a missing key keeps its default. A value above or below
	// its range is replaced by the nearest bound, a negative one or a text that is not a
	// number by the default, each with one line in the log.
	// bLog false: the same values without the line (a second reader of the same settings).
	static SLimits ReadSettings(bool bLog = true);

	// Hands the half-open limits to the peer and installs this guard as its filter. Call
	// before the peer starts; the guard must outlive the peer's threads.
	void Attach(RakNet::RakPeer* pPeer, const SLimits& limits);
	void SetLimits(const SLimits& limits);

	// Network thread.
	bool OnConnectionRequest(const RakNet::SystemAddress& systemAddress, bool bPasswordMatches) override;
	void OnHalfOpenLimit(const RakNet::SystemAddress& systemAddress, unsigned int uiHalfOpen) override;
	// Counted; Pulse logs how many at most once an interval.
	void OnHalfOpenEvicted(const RakNet::SystemAddress& evicted, unsigned int uiHalfOpen) override;

	// The decisions with the clock given (milliseconds, any fixed origin); what the
	// overrides above run.
	bool Admit(const std::string& strAddress, bool bPasswordMatches, uint64_t ulNowMs);
	void HalfOpenLimit(const std::string& strAddress, unsigned int uiHalfOpen, uint64_t ulNowMs);
	void HalfOpenEvicted(unsigned int uiHalfOpen);

	// Main thread: writes the pending log lines.
	void Pulse();
	// The lines that may be written now (rate-limited), in order; forgets stale records.
	std::vector<std::string> TakeLogLines(uint64_t ulNowMs);

	size_t TrackedAddresses();

	static constexpr size_t MAX_TRACKED_ADDRESSES = 4096;
	static constexpr unsigned int LOG_LINES_PER_INTERVAL = 10;
	static constexpr uint64_t LOG_INTERVAL_MS = 10000;
	static constexpr uint64_t HALF_OPEN_LOG_INTERVAL_MS = 60000;

private:
	struct SRecord
	{
		unsigned int uiFailures = 0; // wrong passwords in a row
		uint64_t ulRefusedUntil = 0;
		uint64_t ulLastFailure = 0;
		uint64_t ulHalfOpenLogged = 0; // 0: never
	};

	SRecord* Find(const std::string& strAddress, uint64_t ulNowMs, bool bCreate);
	void Queue(const std::string& strLine);
	void Forget(uint64_t ulNowMs);

	std::mutex m_mutex;
	SLimits m_limits;
	std::unordered_map<std::string, SRecord> m_records;
	std::deque<std::string> m_pending;
	unsigned int m_uiDropped = 0; // lines not queued because the queue was full
	uint64_t m_ulIntervalStart = 0;
	unsigned int m_uiLinesInInterval = 0;
	unsigned int m_uiSuppressed = 0;
	unsigned int m_uiEvicted = 0; // half-open connections replaced since the last line about them
	unsigned int m_uiEvictedAt = 0;
};
