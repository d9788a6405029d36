// CCorePart: one manager the core owns. The core declares its parts in the order they depend
// on each other, so they are destroyed in the reverse order by the declaration alone. A part
// may also be published in a slot of the world (SWorld): the slot names the part from its
// creation to the end of its destructor and is null before and after, as get() is.
#pragma once

#include <memory>

template <typename T> class CCorePart
{
public:
	explicit CCorePart(T** ppSlot = nullptr) : m_ppSlot(ppSlot) {}
	~CCorePart() { Destroy(); }

	T* Create(std::unique_ptr<T> pPart)
	{
		// The deleter is chosen here, where T is complete: the core's header names its parts
		// by declaration only.
		m_pOwned = Owned(pPart.release(), [](T* p) { std::default_delete<T>()(p); });
		Publish(m_pOwned.get());
		return m_pOwned.get();
	}
	void Destroy()
	{
		m_pOwned.reset();
		Publish(nullptr);
	}

	T* get() const { return m_pPart; }
	T* operator->() const { return m_pPart; }
	T& operator*() const { return *m_pPart; }
	explicit operator bool() const { return m_pPart != nullptr; }

private:
	void Publish(T* pPart)
	{
		m_pPart = pPart;
		if (m_ppSlot)
			*m_ppSlot = pPart;
	}

	typedef std::unique_ptr<T, void (*)(T*)> Owned;
	Owned m_pOwned{nullptr, nullptr};
	T* m_pPart = nullptr;
	T** m_ppSlot;

	CCorePart(const CCorePart&) = delete;
	CCorePart& operator=(const CCorePart&) = delete;
};
