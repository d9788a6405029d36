// CDatabasePool: the server's database workers. A few threads, each with its own
// connections (one per database it was asked to reach), work the jobs that scripts and
// the shared ban list queue, and hand every finished job back to the main thread, which
// calls it back in Pulse. The main loop never waits for a database.
//
// A worker's thread starts with the first job queued on it.
//
// Jobs are queued on lanes: a lane is one worker, and the jobs of one lane run one after
// another in the order queued. A script's database object keeps one lane, so its queries
// run in the order it made them; different objects spread over the workers.
//
// The queue is bounded: a job counts from Queue until it has been called back, and
// Queue refuses a job at once (the caller reports it) while the limit is reached.
//
// Connections: a worker connects when it first needs a database, pings a connection
// idle for over a second before using it, and after a failed attempt waits (250 ms,
// doubling up to 8 s) before the next; a job that meets a database it cannot reach
// fails at once with the reason, it does not wait. The log says when a database is
// first reached ("up"), when it is lost and when it is back, once each.
//
// Every member is for the main thread except what the workers use inside.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Database/DatabaseJob.h"
#include "Threading/CMainThreadInbox.h"

class CDatabaseConnection;

class CDatabasePool
{
public:
	// sWorkers threads (at least 1), at most sQueueLimit jobs pending.
	CDatabasePool(size_t sWorkers, size_t sQueueLimit);
	// Stops the workers (a statement running is finished first, bounded by the
	// connection's read time-out) and drops every job without calling back.
	~CDatabasePool();

	// The lane for a new user of the pool (round robin over the workers).
	size_t NewLane();

	// Queues the job on its lane. False when the queue is full: the job is handed back
	// untouched in pJob and strError says why (the first refusal of a flood is logged,
	// the next only after the queue has come down to half).
	bool Queue(std::unique_ptr<SDatabaseJob>& pJob, std::string& strError);

	// Calls back every finished job (its fnDone) and logs what the workers noticed.
	void Pulse();

	// Jobs queued and not yet called back.
	size_t GetPending() const { return m_sPending.load(); }
	size_t GetQueueLimit() const { return m_sQueueLimit; }

	// Prometheus lines (see docs/metrics.md):
	//   qrvt_database_queries_total, qrvt_database_errors_total (counters)
	//   qrvt_database_queue_length, qrvt_database_queue_limit (gauges)
	//   qrvt_database_query_seconds (histogram: time from queued to finished)
	//   qrvt_database_connections_up (gauge: databases reached now)
	void WritePrometheus(std::string& strOut) const;

	uint64_t GetQueryCount() const { return m_ullQueries.load(); }
	uint64_t GetErrorCount() const { return m_ullErrors.load(); }

private:
	static constexpr size_t BUCKETS = 9;
	static const std::array<double, BUCKETS> s_bucketBounds;

	enum class eLinkState
	{
		Never,   // not tried yet
		Failing, // never reached (reported once)
		Up,
		Lost
	};

	struct SWorker
	{
		std::thread thread;
		std::deque<std::unique_ptr<SDatabaseJob>> jobs;
		std::condition_variable wake;
		// The worker's own: one connection per database, by target key.
		std::map<std::string, std::unique_ptr<CDatabaseConnection>> connections;
	};

	const size_t m_sQueueLimit;
	std::vector<std::unique_ptr<SWorker>> m_workers;
	size_t m_sNextLane;
	bool m_bRefusing;
	std::atomic<size_t> m_sPending;

	mutable std::mutex m_mutex; // guards every worker's jobs, m_bStopping, the links and m_logLines
	bool m_bStopping;
	std::map<std::string, eLinkState> m_links;
	std::vector<std::string> m_logLines;

	CMainThreadInbox<std::unique_ptr<SDatabaseJob>> m_finished;

	std::atomic<uint64_t> m_ullQueries;
	std::atomic<uint64_t> m_ullErrors;
	std::array<std::atomic<uint64_t>, BUCKETS + 1> m_latencyBuckets; // the last: above every bound
	std::atomic<uint64_t> m_ullLatencyMicros;

	void WorkerLoop(SWorker& worker);
	void Work(SWorker& worker, SDatabaseJob& job);
	// Worker: records what became of a database's connection, and the line to log.
	void NoteLink(const SDatabaseTarget& target, bool bUp, const std::string& strError);
	void Record(SDatabaseJob& job);
};
