/*
 * Holds a ring of PERF_HISTORY_SECONDS samples in which Add overwrites the oldest. ToJson writes
 * the newest samples oldest first, one JSON array per field, plus one array per resource owner,
 * keyed by owner name.
 */
#include "Perf/CPerfHistory.h"

#include <algorithm>
#include <utility>

CPerfHistory::CPerfHistory() : m_samples(PERF_HISTORY_SECONDS), m_sNext(0), m_sSize(0) {}

void CPerfHistory::Add(SPerfSample sample)
{
	m_samples[m_sNext] = std::move(sample);
	m_sNext = (m_sNext + 1) % PERF_HISTORY_SECONDS;
	// Counts the filled slots, up to the capacity; ToJson never reads past it.
	m_sSize = std::min(m_sSize + 1, (size_t)PERF_HISTORY_SECONDS);
}

const SPerfSample& CPerfHistory::GetLatest() const
{
	return m_samples[(m_sNext + PERF_HISTORY_SECONDS - 1) % PERF_HISTORY_SECONDS];
}

nlohmann::json CPerfHistory::ToJson(unsigned int uiSeconds, const std::vector<std::string>& ownerNames) const
{
	// Asking for more seconds than are stored returns only what is stored.
	size_t sCount = std::min((size_t)uiSeconds, m_sSize);
	nlohmann::json time = nlohmann::json::array(), players = nlohmann::json::array(), passP50 = nlohmann::json::array(),
	               passP99 = nlohmann::json::array(), passMax = nlohmann::json::array(), cpu = nlohmann::json::array(),
	               memory = nlohmann::json::array(), bytesIn = nlohmann::json::array(),
	               bytesOut = nlohmann::json::array(), packetsIn = nlohmann::json::array(),
	               packetsOut = nlohmann::json::array(), relays = nlohmann::json::array();
	// Each owner's array gets one entry per sample, so it stays as long as "time".
	std::vector<nlohmann::json> shares(ownerNames.size(), nlohmann::json::array());

	// This is the oldest slot to emit. With m_sNext 10 and 20 samples, it is (10 + 3600 - 20) %
	// 3600 = 3590, and the loop wraps to slots 0 to 9.
	size_t sSlot = (m_sNext + PERF_HISTORY_SECONDS - sCount) % PERF_HISTORY_SECONDS;
	for (size_t i = 0; i < sCount; ++i, sSlot = (sSlot + 1) % PERF_HISTORY_SECONDS)
	{
		const SPerfSample& sample = m_samples[sSlot];
		time.push_back(sample.iTime);
		players.push_back(sample.uiPlayers);
		passP50.push_back(sample.dPassP50);
		passP99.push_back(sample.dPassP99);
		passMax.push_back(sample.dPassMax);
		cpu.push_back(sample.dCpu);
		memory.push_back(sample.uiMemory);
		bytesIn.push_back(sample.uiBytesIn);
		bytesOut.push_back(sample.uiBytesOut);
		packetsIn.push_back(sample.uiPacketsIn);
		packetsOut.push_back(sample.uiPacketsOut);
		relays.push_back(sample.uiRelays);
		// An owner that appeared after this sample had no time in it.
		for (size_t sOwner = 0; sOwner < shares.size(); ++sOwner)
			shares[sOwner].push_back(sOwner < sample.resourceShares.size() ? sample.resourceShares[sOwner] : 0.0);
	}

	nlohmann::json resources = nlohmann::json::object();
	for (size_t sOwner = 0; sOwner < shares.size(); ++sOwner)
		resources[ownerNames[sOwner]] = std::move(shares[sOwner]);

	// "interval" is fixed at 1 because the ring holds one sample per second.
	return {{"interval", 1},        {"time", time},           {"players", players},
	        {"passP50", passP50},   {"passP99", passP99},     {"passMax", passMax},
	        {"cpu", cpu},           {"memory", memory},       {"bytesIn", bytesIn},
	        {"bytesOut", bytesOut}, {"packetsIn", packetsIn}, {"packetsOut", packetsOut},
	        {"relays", relays},     {"resources", resources}};
}
