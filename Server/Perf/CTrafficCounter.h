// CTrafficCounter: UDP datagrams and bytes through the game port, counted as RakNet's
// socket layer sends and receives them (every datagram: handshakes, acknowledgements and
// resends included). RakNet's per-connection statistics end with their connection; these
// totals never go down, as Prometheus counters must not.
//
// RakNet calls the overrides on its network threads; the getters may be read anywhere.
#pragma once

#include <atomic>
#include <cstdint>

#include "PluginInterface2.h"

class CTrafficCounter : public RakNet::PluginInterface2
{
public:
	void OnDirectSocketSend(const char* pData, const RakNet::BitSize_t bitsUsed,
	                        RakNet::SystemAddress remoteSystemAddress) override;
	void OnDirectSocketReceive(const char* pData, const RakNet::BitSize_t bitsUsed,
	                           RakNet::SystemAddress remoteSystemAddress) override;
	// RakNet calls the socket hooks only of plug-ins of the reliability layer.
	bool UsesReliabilityLayer() const override { return true; }

	uint64_t GetBytesIn() const { return m_uiBytesIn.load(std::memory_order_relaxed); }
	uint64_t GetBytesOut() const { return m_uiBytesOut.load(std::memory_order_relaxed); }
	uint64_t GetPacketsIn() const { return m_uiPacketsIn.load(std::memory_order_relaxed); }
	uint64_t GetPacketsOut() const { return m_uiPacketsOut.load(std::memory_order_relaxed); }

private:
	std::atomic<uint64_t> m_uiBytesIn{0};
	std::atomic<uint64_t> m_uiBytesOut{0};
	std::atomic<uint64_t> m_uiPacketsIn{0};
	std::atomic<uint64_t> m_uiPacketsOut{0};
};
