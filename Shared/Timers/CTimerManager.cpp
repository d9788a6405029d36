#include "Timers/CTimerManager.h"

#include <algorithm>

CTimerManager::CTimerManager() : m_bPulsing(false) {}

CTimerManager::~CTimerManager()
{
	for (CTimer* pTimer : *this)
		delete pTimer;
	clear();
}

void CTimerManager::Add(CTimer* pTimer)
{
	if (pTimer)
		push_back(pTimer);
}

void CTimerManager::Pulse()
{
	if (m_bPulsing)
		return;

	m_bPulsing = true;
	// Only the timers that exist when the walk begins: one created by a timer
	// function is first pulsed in the next pass. A timer function that schedules
	// itself again with an interval of 0 would otherwise keep this walk (and the
	// main loop) going for ever. Nothing leaves the list during the walk.
	size_t sCount = size();
	auto walkIt = begin();
	for (size_t i = 0; i < sCount && walkIt != end(); ++i, ++walkIt)
	{
		CTimer* pTimer = *walkIt;
		if (pTimer->IsActive() && !pTimer->Pulse())
			pTimer->Kill();
	}

	for (auto it = begin(); it != end();)
	{
		if (!(*it)->IsActive())
		{
			delete *it;
			it = erase(it);
		}
		else
		{
			++it;
		}
	}
	m_bPulsing = false;
}

void CTimerManager::HandleScriptUnload(CSquirrel* pScript)
{
	for (auto it = begin(); it != end();)
	{
		CTimer* pTimer = *it;
		if (pTimer->GetScript() != pScript)
		{
			++it;
			continue;
		}

		pTimer->Kill();
		if (m_bPulsing)
		{
			// Destroyed at the end of the running pulse.
			++it;
		}
		else
		{
			delete pTimer;
			it = erase(it);
		}
	}
}

bool CTimerManager::Contains(CTimer* pTimer) const
{
	return std::find(begin(), end(), pTimer) != end();
}

CTimer* CTimerManager::GetById(unsigned int uiId) const
{
	if (uiId == 0)
		return nullptr;

	for (CTimer* pTimer : *this)
	{
		if (pTimer->GetId() == uiId)
			return pTimer;
	}
	return nullptr;
}
