// CRateLimit: a token bucket. It admits uiPerSecond events a second on average and up to
// uiBurst at once (a full bucket); what comes faster is refused and counted. A rate of 0
// admits everything. Not thread-safe: one owner, one thread.
#pragma once

#include <algorithm>
#include <chrono>

class CRateLimit
{
public:
	typedef std::chrono::steady_clock Clock;

	CRateLimit(unsigned int uiPerSecond = 0, unsigned int uiBurst = 0) { Set(uiPerSecond, uiBurst); }

	// Starts over with a full bucket. A burst of 0 is taken as one second's worth.
	void Set(unsigned int uiPerSecond, unsigned int uiBurst)
	{
		m_uiPerSecond = uiPerSecond;
		m_dCapacity = uiBurst ? (double)uiBurst : std::max(1.0, (double)uiPerSecond);
		m_dTokens = m_dCapacity;
		m_last = Clock::now();
		m_uiRefused = 0;
	}

	// True when the event is admitted; false (and counted) when it comes too fast.
	bool Admit(Clock::time_point now = Clock::now())
	{
		if (m_uiPerSecond == 0)
			return true;
		if (now > m_last)
		{
			double dSeconds = std::chrono::duration<double>(now - m_last).count();
			m_dTokens = std::min(m_dCapacity, m_dTokens + dSeconds * m_uiPerSecond);
			m_last = now;
		}
		if (m_dTokens >= 1.0)
		{
			m_dTokens -= 1.0;
			return true;
		}
		m_uiRefused++;
		return false;
	}

	// Events refused since the last call.
	unsigned int TakeRefused()
	{
		unsigned int uiRefused = m_uiRefused;
		m_uiRefused = 0;
		return uiRefused;
	}

	unsigned int GetPerSecond() const { return m_uiPerSecond; }

private:
	unsigned int m_uiPerSecond = 0;
	double m_dCapacity = 1.0;
	double m_dTokens = 1.0;
	Clock::time_point m_last;
	unsigned int m_uiRefused = 0;
};
