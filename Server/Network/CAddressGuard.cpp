/*
 * Keeps one record per IP address text, holding its wrong passwords in a row, its refusal deadline
 * and its last half-open log time, all under one mutex, because RakNet's network thread calls
 * Admit and HalfOpenLimit while the main thread calls Pulse. The decisions queue their log lines
 * instead of writing them, and TakeLogLines hands the main thread at most LOG_LINES_PER_INTERVAL
 * of them per interval, counting the rest. Forget drops records that no longer guard anything, and
 * MAX_TRACKED_ADDRESSES bounds the map.
 */
#include "Network/CAddressGuard.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "CLogFile.h"
#include "CSettings.h"
#include "Perf/PerfCounters.h"

namespace
{
// Bounds the lines queued between two Pulse calls; Queue counts the overflow in m_uiDropped.
const size_t MAX_PENDING_LINES = 256;

uint64_t NowMs()
{
	// A steady clock, so changing the wall clock can neither shorten nor lengthen a running
	// refusal.
	return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
	           std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

std::string Format(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* szFormat, ...)
{
	// vsnprintf cuts longer lines to 255 characters and always ends the buffer with a terminator.
	char szBuffer[256];
	va_list args;
	va_start(args, szFormat);
	vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
	va_end(args);
	return szBuffer;
}

// Each key's range is checked where settings are read (an invalid value stops the start-up).
unsigned int ReadSetting(const char* szKey, unsigned int uiDefault)
{
	return (unsigned int)CSettings::GetInteger(szKey, (int)uiDefault);
}
} // namespace

CAddressGuard::SLimits CAddressGuard::ReadSettings()
{
	SLimits defaults;
	SLimits limits;
	limits.uiHalfOpenPerAddress = ReadSetting("halfopenperaddress", defaults.uiHalfOpenPerAddress);
	limits.uiHalfOpenTimeoutMs = ReadSetting("halfopentimeout", defaults.uiHalfOpenTimeoutMs);
	limits.uiPasswordAttempts = ReadSetting("passwordattempts", defaults.uiPasswordAttempts);
	limits.uiLockoutSeconds = ReadSetting("passwordlockout", defaults.uiLockoutSeconds);
	limits.uiLockoutMaxSeconds = ReadSetting("passwordlockoutmax", defaults.uiLockoutMaxSeconds);
	// Raising the ceiling to the first lockout lets the doubling loop in Admit stop at once; with
	// 10 and 5, for example, every refusal lasts 10 s.
	if (limits.uiLockoutMaxSeconds < limits.uiLockoutSeconds)
	{
		CLogFile::Printf("[network] Setting passwordlockoutmax (%u) is below passwordlockout; using %u.",
		                 limits.uiLockoutMaxSeconds, limits.uiLockoutSeconds);
		limits.uiLockoutMaxSeconds = limits.uiLockoutSeconds;
	}
	return limits;
}

void CAddressGuard::Attach(RakNet::RakPeer* pPeer, const SLimits& limits)
{
	// The limits are stored before the guard becomes the filter, so the first request RakNet
	// passes on already sees them.
	SetLimits(limits);
	pPeer->SetHalfOpenLimits(limits.uiHalfOpenPerAddress, limits.uiHalfOpenTimeoutMs);
	pPeer->SetConnectionRequestFilter(this);
}

void CAddressGuard::SetLimits(const SLimits& limits)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_limits = limits;
}

bool CAddressGuard::OnConnectionRequest(const RakNet::SystemAddress& systemAddress, bool bPasswordMatches)
{
	return Admit(systemAddress.ToString(false), bPasswordMatches, NowMs());
}

void CAddressGuard::OnHalfOpenLimit(const RakNet::SystemAddress& systemAddress, unsigned int uiHalfOpen)
{
	HalfOpenLimit(systemAddress.ToString(false), uiHalfOpen, NowMs());
}

bool CAddressGuard::Admit(const std::string& strAddress, bool bPasswordMatches, uint64_t ulNowMs)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// A record is created only for a wrong password, so a right one from an unknown address leaves
	// the map untouched.
	SRecord* pRecord = Find(strAddress, ulNowMs, !bPasswordMatches);
	// While refused, requests are not counted: a real client behind the address gets in as
	// soon as the time is over, and a guesser gets one guess per refusal.
	if (pRecord && ulNowMs < pRecord->ulRefusedUntil)
	{
		CountPerf(ePerfCounter::RefusedPasswordAttempts);
		return false;
	}

	// A right password gets here only when no refusal is running; during one it is refused like a
	// wrong one.
	if (bPasswordMatches)
	{
		// The count starts afresh; the half-open note stays so the log is not told again.
		if (pRecord && pRecord->ulHalfOpenLogged != 0)
			*pRecord = SRecord{0, 0, 0, pRecord->ulHalfOpenLogged};
		else if (pRecord)
			m_records.erase(strAddress);
		return true;
	}
	if (!pRecord)
		return false;

	++pRecord->uiFailures;
	pRecord->ulLastFailure = ulNowMs;
	Queue(Format("[network] Wrong password from %s (%u in a row).", strAddress.c_str(), pRecord->uiFailures));
	// With 5 attempts, 1 s and a 300 s ceiling, the 5th failure refuses for 1 s, the 6th for 2 s
	// and the 7th for 4 s; at the 14th the loop doubles 256 to 512, and the clamp below brings it
	// to 300.
	if (m_limits.uiPasswordAttempts != 0 && pRecord->uiFailures >= m_limits.uiPasswordAttempts)
	{
		uint64_t ulSeconds = m_limits.uiLockoutSeconds;
		for (unsigned int i = m_limits.uiPasswordAttempts;
		     i < pRecord->uiFailures && ulSeconds < m_limits.uiLockoutMaxSeconds; ++i)
			ulSeconds *= 2;
		if (ulSeconds > m_limits.uiLockoutMaxSeconds)
			ulSeconds = m_limits.uiLockoutMaxSeconds;
		pRecord->ulRefusedUntil = ulNowMs + ulSeconds * 1000;
		Queue(Format("[network] Connection requests from %s refused for %u s after %u wrong passwords.",
		             strAddress.c_str(), (unsigned int)ulSeconds, pRecord->uiFailures));
	}
	return false;
}

void CAddressGuard::HalfOpenLimit(const std::string& strAddress, unsigned int uiHalfOpen, uint64_t ulNowMs)
{
	// Counted before the lock and before the per-address log interval, so every dropped request
	// shows in the counter even when no line is logged.
	CountPerf(ePerfCounter::RefusedHalfOpenPerAddress);
	std::lock_guard<std::mutex> lock(m_mutex);
	SRecord* pRecord = Find(strAddress, ulNowMs, true);
	if (!pRecord || (pRecord->ulHalfOpenLogged != 0 && ulNowMs - pRecord->ulHalfOpenLogged < HALF_OPEN_LOG_INTERVAL_MS))
		return;
	// 0 means never logged, so a clock reading of exactly 0 is stored as 1.
	pRecord->ulHalfOpenLogged = ulNowMs ? ulNowMs : 1;
	Queue(Format(
	    "[network] Open-connection requests from %s dropped: %u connections from it have not finished connecting.",
	    strAddress.c_str(), uiHalfOpen));
}

void CAddressGuard::Pulse()
{
	// TakeLogLines releases the mutex when it returns, so the network thread never waits on the
	// log file.
	for (const std::string& strLine : TakeLogLines(NowMs()))
		CLogFile::Printf("%s", strLine.c_str());
}

std::vector<std::string> CAddressGuard::TakeLogLines(uint64_t ulNowMs)
{
	std::vector<std::string> lines;
	std::lock_guard<std::mutex> lock(m_mutex);
	// A new interval: stale records are forgotten, and the lines held back in the last interval
	// are summed up in one line that does not count toward the new interval's ten.
	if (ulNowMs - m_ulIntervalStart >= LOG_INTERVAL_MS)
	{
		Forget(ulNowMs);
		if (m_uiSuppressed != 0)
			lines.push_back(
			    Format("[network] %u more lines about refused connections were not logged.", m_uiSuppressed));
		m_ulIntervalStart = ulNowMs;
		m_uiLinesInInterval = 0;
		m_uiSuppressed = 0;
	}
	// Lines that never fit in the queue are reported in the same summary as lines over the
	// interval's quota.
	m_uiSuppressed += m_uiDropped;
	m_uiDropped = 0;
	while (!m_pending.empty())
	{
		// For example, 15 lines in one interval: 10 are returned and 5 are counted, then reported
		// at the start of the next interval.
		if (m_uiLinesInInterval < LOG_LINES_PER_INTERVAL)
		{
			lines.push_back(m_pending.front());
			++m_uiLinesInInterval;
		}
		else
		{
			++m_uiSuppressed;
		}
		m_pending.pop_front();
	}
	return lines;
}

size_t CAddressGuard::TrackedAddresses()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_records.size();
}

CAddressGuard::SRecord* CAddressGuard::Find(const std::string& strAddress, uint64_t ulNowMs, bool bCreate)
{
	auto it = m_records.find(strAddress);
	if (it != m_records.end())
		return &it->second;
	if (!bCreate)
		return nullptr;
	// Forget runs only when the map is full, so the usual lookup stays cheap.
	if (m_records.size() >= MAX_TRACKED_ADDRESSES)
		Forget(ulNowMs);
	if (m_records.size() >= MAX_TRACKED_ADDRESSES)
	{
		// Full of live records: the one quiet for longest makes room, so a newcomer is
		// always counted.
		auto oldest = m_records.begin();
		for (auto candidate = m_records.begin(); candidate != m_records.end(); ++candidate)
		{
			// Records made only by the half-open limit keep ulLastFailure 0, so they make room
			// before any address that guessed a password.
			if (candidate->second.ulLastFailure < oldest->second.ulLastFailure)
				oldest = candidate;
		}
		m_records.erase(oldest);
	}
	// operator[] value-initialises a new SRecord: no failures, no refusal, never logged.
	return &m_records[strAddress];
}

void CAddressGuard::Queue(const std::string& strLine)
{
	if (m_pending.size() < MAX_PENDING_LINES)
		m_pending.push_back(strLine);
	else
		++m_uiDropped;
}

void CAddressGuard::Forget(uint64_t ulNowMs)
{
	// A record is kept while it refuses, and for the longest refusal after its last wrong
	// password, so pausing does not earn a guesser a fresh set of attempts any sooner.
	const uint64_t ulKeepMs = (uint64_t)m_limits.uiLockoutMaxSeconds * 1000;
	for (auto it = m_records.begin(); it != m_records.end();)
	{
		const SRecord& record = it->second;
		// A record stays while any of three things holds: a refusal is running, the last failure
		// is within the ceiling, or the half-open note is younger than HALF_OPEN_LOG_INTERVAL_MS.
		bool bQuiet = ulNowMs >= record.ulRefusedUntil && ulNowMs - record.ulLastFailure >= ulKeepMs &&
		              (record.ulHalfOpenLogged == 0 || ulNowMs - record.ulHalfOpenLogged >= HALF_OPEN_LOG_INTERVAL_MS);
		if (bQuiet)
			it = m_records.erase(it);
		else
			++it;
	}
}
