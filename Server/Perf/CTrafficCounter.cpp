/*
 * Counts datagrams and whole bytes in each direction as RakNet's socket layer sends and receives
 * them.
 */
#include "Perf/CTrafficCounter.h"

void CTrafficCounter::OnDirectSocketSend(const char*, const RakNet::BitSize_t bitsUsed, RakNet::SystemAddress)
{
	// Rounds the bit count up to whole bytes, so 12 bits count as 2 bytes.
	m_uiBytesOut.fetch_add((bitsUsed + 7) / 8, std::memory_order_relaxed);
	m_uiPacketsOut.fetch_add(1, std::memory_order_relaxed);
}

void CTrafficCounter::OnDirectSocketReceive(const char*, const RakNet::BitSize_t bitsUsed, RakNet::SystemAddress)
{
	m_uiBytesIn.fetch_add((bitsUsed + 7) / 8, std::memory_order_relaxed);
	m_uiPacketsIn.fetch_add(1, std::memory_order_relaxed);
}
