/*
 * Keeps the newest ADMIN_LOG_FEED_LINES log lines, numbered in one rising sequence. m_ullFirst is
 * the number of the oldest kept line, so line n sits at index n - m_ullFirst. One mutex guards all
 * the state, and the condition variable wakes WaitFor callers.
 */
#include "Admin/CAdminLogFeed.h"

#include <chrono>

#include "CLogFile.h"

CAdminLogFeed::CAdminLogFeed() : m_ullFirst(0), m_bWoken(false) {}

CAdminLogFeed::~CAdminLogFeed()
{
	// Clears the log's tap, so the log stops calling Tap with this pointer once the feed is
	// destroyed.
	Detach();
}

void CAdminLogFeed::Attach()
{
	CLogFile::SetTap(Tap, this);
}

void CAdminLogFeed::Detach()
{
	CLogFile::SetTap(nullptr, nullptr);
}

void CAdminLogFeed::Tap(void* pFeed, const char* szLine)
{
	static_cast<CAdminLogFeed*>(pFeed)->Append(szLine);
}

void CAdminLogFeed::Append(const char* szLine)
{
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_lines.push_back(szLine);
		if (m_lines.size() > ADMIN_LOG_FEED_LINES)
		{
			m_lines.pop_front();
			// Dropping the oldest line moves the first number up, so the numbers of the lines
			// still kept stay the same.
			m_ullFirst++;
		}
	}
	m_condition.notify_all();
}

uint64_t CAdminLogFeed::Next()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_ullFirst + m_lines.size();
}

std::vector<std::string> CAdminLogFeed::From(uint64_t ullFrom, uint64_t* pullNext)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	std::vector<std::string> lines;
	// A start older than the oldest kept line is moved up to it, so lines already dropped are
	// skipped.
	uint64_t ullStart = ullFrom < m_ullFirst ? m_ullFirst : ullFrom;
	for (uint64_t i = ullStart; i < m_ullFirst + m_lines.size(); i++)
		lines.push_back(m_lines[(size_t)(i - m_ullFirst)]);
	*pullNext = m_ullFirst + m_lines.size();
	return lines;
}

bool CAdminLogFeed::WaitFor(uint64_t ullFrom, int iTimeoutMs)
{
	std::unique_lock<std::mutex> lock(m_mutex);
	m_condition.wait_for(lock, std::chrono::milliseconds(iTimeoutMs),
	                     [&] { return m_bWoken || m_ullFirst + m_lines.size() > ullFrom; });
	// m_bWoken is never reset, so after WakeAll every wait returns at once. It returns false on a
	// wake or timeout with no new line.
	return m_ullFirst + m_lines.size() > ullFrom;
}

void CAdminLogFeed::WakeAll()
{
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_bWoken = true;
	}
	m_condition.notify_all();
}
