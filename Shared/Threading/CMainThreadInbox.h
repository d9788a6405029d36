// CMainThreadInbox: a bounded queue from any thread to the main thread.
//
// Threads that must not touch the world (web workers, readers) hand work over by
// pushing an item; the push wakes the main loop (the waker given at construction, for
// the server CPulseWait::RequestPulse) so an idle server answers at once. The main thread takes
// everything queued in one step and runs it between two pulses. The queue holds at most
// its capacity: a push beyond it is refused and the caller answers "busy" instead of
// letting a flood grow memory without end.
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

	// Any thread. False (the item dropped) while the inbox is full.
	bool Push(T item)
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
