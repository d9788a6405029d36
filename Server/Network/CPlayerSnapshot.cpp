#include "Network/CPlayerSnapshot.h"

std::mutex CPlayerSnapshot::m_mutex;
SPlayerSnapshot CPlayerSnapshot::m_snapshot;

void CPlayerSnapshot::Publish(const SPlayerSnapshot& snapshot)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_snapshot = snapshot;
}

void CPlayerSnapshot::Clear()
{
	Publish(SPlayerSnapshot());
}

void CPlayerSnapshot::Get(SPlayerSnapshot* pSnapshot)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	*pSnapshot = m_snapshot;
}

unsigned int CPlayerSnapshot::GetCount()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_snapshot.uiCount;
}

std::vector<String> CPlayerSnapshot::GetNicks()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_snapshot.nicks;
}
