// CPerfHistory: one sample a second for the last hour, in a ring. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#define PERF_HISTORY_SECONDS 3600

struct SPerfSample
{
	int64_t iTime = 0; // unix seconds
	unsigned int uiPlayers = 0;
	double dPassP50 = 0, dPassP99 = 0, dPassMax = 0;
	double dCpu = 0; // fraction of one core
	uint64_t uiMemory = 0;
	uint64_t uiBytesIn = 0, uiBytesOut = 0, uiPacketsIn = 0, uiPacketsOut = 0;
	uint64_t uiRelays = 0;
	// Script CPU share per owner, indexed like CScriptProfiler's owners.
	std::vector<double> resourceShares;
};

class CPerfHistory
{
public:
	CPerfHistory();

	void Add(SPerfSample sample);
	// The newest sample; the ring must not be empty.
	const SPerfSample& GetLatest() const;

	// The last uiSeconds samples as CPerfMonitor.h documents; ownerNames names the owner
	// indexes of the samples' resource shares.
	nlohmann::json ToJson(unsigned int uiSeconds, const std::vector<std::string>& ownerNames) const;

private:
	std::vector<SPerfSample> m_samples;
	size_t m_sNext;
	size_t m_sSize;
};
