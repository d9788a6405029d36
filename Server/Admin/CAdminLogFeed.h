// CAdminLogFeed: the recent console lines of the log, for the admin API. Every line the
// log writes to the console reaches Append (through CLogFile's tap), numbered in order;
// the last ADMIN_LOG_FEED_LINES are kept. "POST /api/console" reads what a console line
// logged (the lines after the number taken before it ran), the live stream waits for
// lines after the last one it sent. Any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#define ADMIN_LOG_FEED_LINES 1000

class CAdminLogFeed
{
public:
	CAdminLogFeed();
	~CAdminLogFeed();

	// Installs this feed as the log's tap / removes it.
	void Attach();
	void Detach();

	void Append(const char* szLine);
	// The number the next line will get.
	uint64_t Next();
	// Lines numbered from ullFrom on (older ones that are gone are skipped); pullNext gets
	// the number after the last one returned.
	std::vector<std::string> From(uint64_t ullFrom, uint64_t* pullNext);
	// Waits until a line numbered ullFrom or later exists, the time passes or Wake is
	// called. True when there are lines.
	bool WaitFor(uint64_t ullFrom, int iTimeoutMs);
	// Ends every wait (the service stops).
	void WakeAll();

	static void Tap(void* pFeed, const char* szLine);

private:
	std::mutex m_mutex;
	std::condition_variable m_condition;
	std::deque<std::string> m_lines;
	uint64_t m_ullFirst; // the number of m_lines.front()
	bool m_bWoken;
};
