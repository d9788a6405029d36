// CScriptProfiler: the time each resource's scripts take, measured at the one place the
// server enters a script machine (CSquirrel's guarded calls: events, commands, timers,
// client events, web request callbacks, a script's main body). A call's own time excludes
// the calls it makes into other machines (a "callEvent" handled by another resource), so
// every nanosecond is charged to one resource.
//
// The clock is the kernel's coarse monotonic one (a memory read, a few nanoseconds; a
// precise read costs more than 2 % of an event dispatch). Its ticks are a few milliseconds
// apart: a call is charged the ticks it spans, which over many calls adds up to the time
// they took (a short call spans a tick as often as it is long against the tick). The
// slowest call is taken as the ticks it spanned less one: never more than it took, and
// exact to a tick for calls that matter.
//
// Main thread only, like the script machines.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Seconds kept per resource: the longest window.
#define PERF_SCRIPT_WINDOW_SECONDS 300

// The running totals of one resource (or of a script outside any resource).
struct SScriptTimes
{
	std::string strName;
	uint64_t uiNs = 0;        // own time of every call, in all
	uint64_t uiCalls = 0;     // guarded calls, nested ones included
	uint64_t uiSlowestNs = 0; // slowest call (with what it called) in the open second
};

// One resource over one window.
struct SScriptWindow
{
	double dShare = 0; // own time over the window's time: 1.0 is one core
	uint64_t uiCalls = 0;
	double dSlowest = 0; // seconds
};

class CScriptProfiler
{
public:
	// Where a guarded call started; kept by the caller between Enter and Leave.
	struct SFrame
	{
		uint64_t uiStart;
		uint64_t uiOuterChildren;
	};

	CScriptProfiler();
	~CScriptProfiler();

	// The totals of that name, created at first use; valid as long as the profiler.
	SScriptTimes* ForOwner(const std::string& strName);

	// The coarse monotonic clock, in nanoseconds.
	static uint64_t Now()
	{
		timespec now;
		clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
		return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
	}
	// Nanoseconds between two ticks of that clock.
	static uint64_t Resolution();

	// uiNow: Now() at the call's start (the caller may have read it already).
	void Enter(SFrame& frame, uint64_t uiNow)
	{
		frame.uiStart = uiNow;
		frame.uiOuterChildren = m_uiChildren;
		m_uiChildren = 0;
	}

	void Leave(const SFrame& frame, SScriptTimes* pTimes)
	{
		uint64_t uiTotal = Now() - frame.uiStart;
		pTimes->uiNs += uiTotal > m_uiChildren ? uiTotal - m_uiChildren : 0;
		++pTimes->uiCalls;
		if (uiTotal > pTimes->uiSlowestNs + m_uiResolution)
			pTimes->uiSlowestNs = uiTotal - m_uiResolution;
		m_uiChildren = frame.uiOuterChildren + uiTotal;
	}

	// Closes the second that began at the last close (uiElapsedNs long): its own time per
	// owner goes into the windows. pShares (may be null) receives each owner's share of that
	// second, indexed like GetOwners.
	void CloseSecond(uint64_t uiElapsedNs, std::vector<double>* pShares);

	// The owner's window of the last uiSeconds (closed seconds plus the open one).
	SScriptWindow Window(size_t sOwner, unsigned int uiSeconds) const;

	size_t GetOwnerCount() const { return m_owners.size(); }
	const SScriptTimes& GetOwner(size_t sOwner) const { return m_owners[sOwner]->times; }

private:
	struct SSecond
	{
		uint64_t uiNs = 0;
		uint64_t uiCalls = 0;
		uint64_t uiSlowestNs = 0;
	};

	struct SOwner
	{
		SScriptTimes times;
		// The totals at the last close; the open second is the difference.
		uint64_t uiClosedNs = 0;
		uint64_t uiClosedCalls = 0;
		std::array<SSecond, PERF_SCRIPT_WINDOW_SECONDS> seconds;
	};

	std::vector<std::unique_ptr<SOwner>> m_owners;
	uint64_t m_uiResolution;
	// Time of the calls the running guarded call made into other machines so far.
	uint64_t m_uiChildren;
	// Closed seconds (all owners share them), the ring's next slot, their lengths in ns.
	uint64_t m_uiClosed;
	size_t m_sNext;
	std::array<uint64_t, PERF_SCRIPT_WINDOW_SECONDS> m_secondNs;
	uint64_t m_uiOpenSince;
};
