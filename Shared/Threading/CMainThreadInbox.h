// CMainThreadInbox: a bounded queue from any thread to the main thread.
//
// Threads that must not touch the world (web workers, the console reader, the script
// web-request and password workers) hand work over by pushing an item; the push wakes the
// main loop (the waker given at construction: CPulseWait::RequestPulse, or CPulseWait::Wake
// for the console) so an idle server answers at once. The main thread takes everything
// queued in one step, or the oldest item alone, and runs it between two pulses. The queue
// holds at most its capacity: a push beyond it is refused and the caller answers "busy",
// drops the item or tries again later, instead of letting a flood grow memory without end.
// The lock is held only to move an item in or out, so neither side waits on the other's work.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

template <typename T> class CMainThreadInbox
{
public:
	typedef void (*Waker)();

	CMainThreadInbox(size_t sCapacity, Waker pfnWake) : m_sCapacity(sCapacity), m_pfnWake(pfnWake) {}

	// Any thread. False while the inbox is full; the item then stays with the caller (a
	// moved item is moved only when it is taken in), who may offer it again later.
	bool Push(const T& item)
	{
		T copy(item);
		return Push(std::move(copy));
	}

	bool Push(T&& item)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_items.size() >= m_sCapacity)
				return false;
			m_items.push_back(std::move(item));
		}
		if (m_pfnWake)
			m_pfnWake();
		return true;
	}

	// Main thread: everything queued so far, oldest first.
	std::deque<T> TakeAll()
	{
		std::deque<T> items;
		std::lock_guard<std::mutex> lock(m_mutex);
		items.swap(m_items);
		return items;
	}

	// Main thread: the oldest item into *pItem; false (nothing changed) when empty.
	bool TakeOne(T* pItem)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_items.empty())
			return false;
		*pItem = std::move(m_items.front());
		m_items.pop_front();
		return true;
	}

	size_t Size() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_items.size();
	}

	size_t Capacity() const { return m_sCapacity; }

private:
	const size_t m_sCapacity;
	const Waker m_pfnWake;
	mutable std::mutex m_mutex;
	std::deque<T> m_items;

	CMainThreadInbox(const CMainThreadInbox&) = delete;
	CMainThreadInbox& operator=(const CMainThreadInbox&) = delete;
};
