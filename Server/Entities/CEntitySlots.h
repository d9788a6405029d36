// CEntitySlots<T, N>: the fixed table behind the entity managers, N slots with
// ids 0 to N-1, each empty or holding one entity. The table neither creates
// nor destroys entities: the manager that owns it decides what adding and
// removing one tells the world. Main thread only.
#pragma once

#include "Common.h"

template <class T, EntityId N> class CEntitySlots
{
public:
	CEntitySlots()
	{
		for (EntityId id = 0; id < N; id++)
			m_pSlot[id] = nullptr;
	}

	CEntitySlots(const CEntitySlots&) = delete;
	CEntitySlots& operator=(const CEntitySlots&) = delete;

	bool IsActive(unsigned int id) const { return id < N && m_pSlot[id] != nullptr; }

	// Null for an empty slot or an id outside the table.
	T* Get(unsigned int id) const
	{
		if (id >= N)
			return nullptr;
		return m_pSlot[id];
	}

	// id must be inside the table; null empties the slot.
	void Set(EntityId id, T* pEntity) { m_pSlot[id] = pEntity; }

	unsigned int GetCount() const
	{
		unsigned int uiCount = 0;
		for (EntityId id = 0; id < N; id++)
		{
			if (m_pSlot[id])
				uiCount++;
		}
		return uiCount;
	}

	// Lowest empty id, or N when the table is full.
	EntityId FindFree() const
	{
		for (EntityId id = 0; id < N; id++)
		{
			if (!m_pSlot[id])
				return id;
		}
		return N;
	}

	// Calls fnVisit(id, pEntity) for every taken slot in id order. Each slot is
	// read when its turn comes, so a visit may add or remove entities.
	template <class TVisit> void ForEach(TVisit fnVisit) const
	{
		for (EntityId id = 0; id < N; id++)
		{
			if (m_pSlot[id])
				fnVisit(id, m_pSlot[id]);
		}
	}

	// The lowest-id entity for which fnMatch(pEntity) holds, or null.
	template <class TMatch> T* Find(TMatch fnMatch) const
	{
		for (EntityId id = 0; id < N; id++)
		{
			if (m_pSlot[id] && fnMatch(m_pSlot[id]))
				return m_pSlot[id];
		}
		return nullptr;
	}

private:
	T* m_pSlot[N];
};
