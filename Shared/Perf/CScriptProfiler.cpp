/*
 * Keeps a ring of the last PERF_SCRIPT_WINDOW_SECONDS closed seconds for each owner, beside the
 * running totals that Enter and Leave raise. CloseSecond turns each owner's growth since the
 * previous close into one ring slot; the slot index m_sNext is shared by all owners. Window adds
 * the open second to as many slots as asked for, walking backwards from the newest.
 */
#include "Perf/CScriptProfiler.h"

#include <algorithm>

CScriptProfiler::CScriptProfiler()
    : m_uiResolution(Resolution()), m_uiChildren(0), m_uiClosed(0), m_sNext(0), m_secondNs{}, m_uiOpenSince(Now())
{
}

CScriptProfiler::~CScriptProfiler() {}

uint64_t CScriptProfiler::Resolution()
{
	timespec resolution;
	if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0)
		return 0;
	return (uint64_t)resolution.tv_sec * 1000000000u + (uint64_t)resolution.tv_nsec;
}

SScriptTimes* CScriptProfiler::ForOwner(const std::string& strName)
{
	for (auto& pOwner : m_owners)
	{
		if (pOwner->times.strName == strName)
			return &pOwner->times;
	}
	// Owners are held through unique_ptr, so the returned pointer stays valid when the vector
	// grows.
	m_owners.push_back(std::make_unique<SOwner>());
	SOwner* pOwner = m_owners.back().get();
	pOwner->times.strName = strName;
	// An owner that appears now had nothing in the seconds already closed.
	return &pOwner->times;
}

void CScriptProfiler::CloseSecond(uint64_t uiElapsedNs, std::vector<double>* pShares)
{
	if (pShares)
		pShares->assign(m_owners.size(), 0.0);
	for (size_t i = 0; i < m_owners.size(); ++i)
	{
		SOwner& owner = *m_owners[i];
		SSecond& second = owner.seconds[m_sNext];
		// The closed second is the difference from the totals saved at the previous close. For
		// example, uiNs 9,000,000 with uiClosedNs 7,500,000 stores 1,500,000 ns.
		second.uiNs = owner.times.uiNs - owner.uiClosedNs;
		second.uiCalls = owner.times.uiCalls - owner.uiClosedCalls;
		second.uiSlowestNs = owner.times.uiSlowestNs;
		owner.uiClosedNs = owner.times.uiNs;
		owner.uiClosedCalls = owner.times.uiCalls;
		// The slowest call is not a running total, so it restarts for the next second.
		owner.times.uiSlowestNs = 0;
		if (pShares && uiElapsedNs > 0)
			(*pShares)[i] = (double)second.uiNs / (double)uiElapsedNs;
	}
	m_secondNs[m_sNext] = uiElapsedNs;
	m_sNext = (m_sNext + 1) % PERF_SCRIPT_WINDOW_SECONDS;
	++m_uiClosed;
	m_uiOpenSince = Now();
}

SScriptWindow CScriptProfiler::Window(size_t sOwner, unsigned int uiSeconds) const
{
	SScriptWindow window;
	if (sOwner >= m_owners.size())
		return window;

	// The open second counts as one of the window's seconds.
	const SOwner& owner = *m_owners[sOwner];
	uint64_t uiNs = owner.times.uiNs - owner.uiClosedNs;
	uint64_t uiCalls = owner.times.uiCalls - owner.uiClosedCalls;
	uint64_t uiSlowest = owner.times.uiSlowestNs;
	uint64_t uiTime = Now() - m_uiOpenSince;

	// A uiSeconds of 0 or 1 takes only the open second, and 60 adds 59 closed seconds. Fewer are
	// added when fewer seconds have closed or the ring holds fewer.
	uint64_t uiClosed =
	    std::min<uint64_t>({(uint64_t)std::max(uiSeconds, 1u) - 1, m_uiClosed, (uint64_t)PERF_SCRIPT_WINDOW_SECONDS});
	size_t sSlot = m_sNext;
	for (uint64_t i = 0; i < uiClosed; ++i)
	{
		sSlot = (sSlot + PERF_SCRIPT_WINDOW_SECONDS - 1) % PERF_SCRIPT_WINDOW_SECONDS;
		const SSecond& second = owner.seconds[sSlot];
		uiNs += second.uiNs;
		uiCalls += second.uiCalls;
		uiSlowest = std::max(uiSlowest, second.uiSlowestNs);
		uiTime += m_secondNs[sSlot];
	}

	window.dShare = uiTime > 0 ? (double)uiNs / (double)uiTime : 0;
	window.uiCalls = uiCalls;
	window.dSlowest = (double)uiSlowest / 1e9;
	return window;
}
