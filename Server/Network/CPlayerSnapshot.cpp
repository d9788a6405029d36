/*
 * Each member holds the one mutex for its whole body, so a copy taken never mixes two publishes.
 */
#include "Network/CPlayerSnapshot.h"

void CPlayerSnapshot::Publish(const SPlayerSnapshot& snapshot)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_snapshot = snapshot;
}

void CPlayerSnapshot::Clear()
{
	// Goes through Publish, so an empty table is swapped in under the same lock.
	Publish(SPlayerSnapshot());
}

void CPlayerSnapshot::Get(SPlayerSnapshot* pSnapshot) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	*pSnapshot = m_snapshot;
}

unsigned int CPlayerSnapshot::GetCount() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_snapshot.uiCount;
}

std::vector<String> CPlayerSnapshot::GetNicks() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_snapshot.nicks;
}
