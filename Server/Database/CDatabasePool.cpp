/*
 * Runs database jobs on a fixed set of worker threads and hands finished jobs back through
 * m_finished. Queue picks the worker by the job's lane, starts its thread on first use and appends
 * the job to that worker's list under the shared mutex. Each worker takes its jobs in order; Work
 * runs them on one connection per target, and Record times and counts them. Pulse prints the log
 * lines NoteLink gathered and calls each finished job's fnDone. m_sPending counts jobs from Queue
 * until Pulse takes them and caps the queue.
 */
#include "Database/CDatabasePool.h"

#include <cstdio>

#include <mysql.h>

#include "CLogFile.h"
#include "CPulseWait.h"
#include "Database/CDatabaseConnection.h"

// Upper bounds in seconds for the nine histogram buckets; slot BUCKETS takes anything slower. A 3
// ms job passes 0.0025 and stops at 0.005, landing in slot 3.
const std::array<double, CDatabasePool::BUCKETS> CDatabasePool::s_bucketBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                                                  0.05,   0.25,  1.0,    5.0};

// A limit of 0 becomes 1, and m_finished gets the same capacity, so it can hold every job that can
// exist at once.
CDatabasePool::CDatabasePool(size_t sWorkers, size_t sQueueLimit)
    : m_sQueueLimit(sQueueLimit > 0 ? sQueueLimit : 1), m_sNextLane(0), m_bRefusing(false), m_sPending(0),
      m_bStopping(false), m_finished(m_sQueueLimit, CPulseWait::RequestPulse), m_ullQueries(0), m_ullErrors(0),
      m_ullLatencyMicros(0)
{
	for (std::atomic<uint64_t>& bucket : m_latencyBuckets)
		bucket.store(0);

	// Once, before any worker thread uses the client library.
	static bool s_bLibraryReady = mysql_library_init(0, nullptr, nullptr) == 0;
	if (!s_bLibraryReady)
		CLogFile::Printf("[error] [database] The MariaDB client library could not be initialised.");

	// At least one worker, so the modulo in NewLane and Queue never divides by zero.
	if (sWorkers < 1)
		sWorkers = 1;
	// Each worker's thread starts with its first job: a server whose scripts never use a
	// database runs no database threads.
	for (size_t i = 0; i < sWorkers; i++)
		m_workers.emplace_back(new SWorker());
}

// Workers stop without running jobs still in their lists; the finished jobs taken below are freed
// without their fnDone being called.
CDatabasePool::~CDatabasePool()
{
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_bStopping = true;
	}
	for (std::unique_ptr<SWorker>& pWorker : m_workers)
		pWorker->wake.notify_all();
	for (std::unique_ptr<SWorker>& pWorker : m_workers)
	{
		if (pWorker->thread.joinable())
			pWorker->thread.join();
	}
	// The jobs (and their script references) are freed here, on the main thread.
	m_finished.TakeAll();
}

// Lanes are handed out round robin: with 3 workers, the lanes map to workers 0, 1, 2, 0, and so
// on. One lane always maps to one worker, so its jobs run in the order they were queued.
size_t CDatabasePool::NewLane()
{
	return m_sNextLane++ % m_workers.size();
}

bool CDatabasePool::Queue(std::unique_ptr<SDatabaseJob>& pJob, std::string& strError)
{
	size_t sPending = m_sPending.load();
	if (sPending >= m_sQueueLimit)
	{
		strError = "the database queue is full (" + std::to_string(m_sQueueLimit) +
		           " queries waiting or running); try again later";
		// Only the first refusal is logged. With a limit of 100, refusals start at 100 pending,
		// and the next log needs a Queue call that sees fewer than 50 pending and then a new fill.
		if (!m_bRefusing)
			CLogFile::Printf("[error] [database] Refused queries: %u are already waiting or running (the limit "
			                 "databasequeue).",
			                 (unsigned int)m_sQueueLimit);
		m_bRefusing = true;
		m_ullErrors++;
		return false;
	}
	if (sPending < m_sQueueLimit / 2)
		m_bRefusing = false;

	pJob->queued = std::chrono::steady_clock::now();
	SWorker& worker = *m_workers[pJob->sLane % m_workers.size()];
	if (!worker.thread.joinable())
	{
		SWorker* pWorker = &worker;
		worker.thread = std::thread([this, pWorker]() { WorkerLoop(*pWorker); });
	}
	// Counted before the job reaches a worker's list, so the count never trails a job that has
	// already finished.
	m_sPending++;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		worker.jobs.push_back(std::move(pJob));
	}
	worker.wake.notify_one();
	return true;
}

void CDatabasePool::Pulse()
{
	std::vector<std::string> lines;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// The lines are swapped out under the lock and printed after it is released, so workers
		// are not held up while the log is written.
		lines.swap(m_logLines);
	}
	for (const std::string& strLine : lines)
		CLogFile::Printf("%s", strLine.c_str());

	std::deque<std::unique_ptr<SDatabaseJob>> finished = m_finished.TakeAll();
	for (std::unique_ptr<SDatabaseJob>& pJob : finished)
	{
		m_sPending--;
		// A callback may stop scripts, queue more jobs or raise a script error; each job
		// is still counted off before it is called.
		if (pJob->fnDone)
			pJob->fnDone(*pJob);
	}
}

void CDatabasePool::WorkerLoop(SWorker& worker)
{
	// The client library needs this per-thread setup before the thread makes any call into it.
	mysql_thread_init();
	for (;;)
	{
		std::unique_ptr<SDatabaseJob> pJob;
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			// Stopping wins over waiting jobs; jobs left in the list are never run.
			worker.wake.wait(lock, [&]() { return m_bStopping || !worker.jobs.empty(); });
			if (m_bStopping)
				break;
			pJob = std::move(worker.jobs.front());
			worker.jobs.pop_front();
		}

		// The job runs with the mutex released, so other workers and Queue are not blocked by a
		// slow query.
		Work(worker, *pJob);
		Record(*pJob);
		// Never refused: at most the queue limit of jobs exist, and the inbox holds as many.
		if (!m_finished.Push(std::move(pJob)))
			fprintf(stderr, "database inbox refused a job\n");
	}
	// Connections close on the thread that used them.
	worker.connections.clear();
	mysql_thread_end();
}

void CDatabasePool::Work(SWorker& worker, SDatabaseJob& job)
{
	// Each worker keeps its own connection per target key, created with the first job for that
	// target.
	std::unique_ptr<CDatabaseConnection>& pConnection = worker.connections[job.pTarget->Key()];
	if (!pConnection)
		pConnection.reset(new CDatabaseConnection(job.pTarget));

	std::string strError;
	CDatabaseConnection::eState state = pConnection->Ensure(strError);
	// An unreachable database fails the job at once, without running it.
	if (state == CDatabaseConnection::eState::Down)
	{
		NoteLink(*job.pTarget, false, strError);
		job.bOk = false;
		job.bUnreachable = true;
		job.strError = strError;
		return;
	}
	if (state == CDatabaseConnection::eState::Connected)
		NoteLink(*job.pTarget, true, "");

	// A false result means the connection broke during the job; the job keeps the error Run set.
	if (!pConnection->Run(job))
	{
		job.bUnreachable = true;
		NoteLink(*job.pTarget, false, job.strError);
	}
}

// Logs only when the shared link state of a target changes: Never to Failing logs "Cannot
// connect", Up to Lost logs "Lost", and repeated failures while Failing or Lost log nothing. Up
// after Never or Failing logs "Connected", after Lost "is back", and a second worker connecting
// while the state is already Up logs nothing.
void CDatabasePool::NoteLink(const SDatabaseTarget& target, bool bUp, const std::string& strError)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	eLinkState& state = m_links[target.Key()];
	std::string strName = target.Describe();

	if (bUp)
	{
		if (state == eLinkState::Never || state == eLinkState::Failing)
			m_logLines.push_back("[database] Connected to " + strName + ".");
		else if (state == eLinkState::Lost)
			m_logLines.push_back("[database] The connection to " + strName + " is back.");
		state = eLinkState::Up;
		return;
	}

	if (state == eLinkState::Never)
	{
		m_logLines.push_back("[error] [database] Cannot connect to " + strName + ": " + strError +
		                     "; retrying as queries come.");
		state = eLinkState::Failing;
	}
	else if (state == eLinkState::Up)
	{
		m_logLines.push_back("[error] [database] Lost the connection to " + strName + ": " + strError +
		                     "; reconnecting.");
		state = eLinkState::Lost;
	}
}

void CDatabasePool::Record(SDatabaseJob& job)
{
	// Measured from Queue to the end of the work, so time spent waiting in the worker's list is
	// included.
	double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.queued).count();
	job.dSeconds = dSeconds;
	m_ullQueries++;
	if (!job.bOk)
		m_ullErrors++;
	size_t sBucket = 0;
	while (sBucket < BUCKETS && dSeconds > s_bucketBounds[sBucket])
		sBucket++;
	m_latencyBuckets[sBucket]++;
	m_ullLatencyMicros += (uint64_t)(dSeconds * 1e6);
}

// Writes Prometheus text-format metrics. Bucket counts are cumulative, so each line includes all
// faster buckets, and the count equals the +Inf bucket. snprintf limits each formatted line to 512
// bytes.
void CDatabasePool::WritePrometheus(std::string& strOut) const
{
	char szLine[512];
	auto Line = [&](const char* szFormat, auto... values)
	{
		snprintf(szLine, sizeof(szLine), szFormat, values...);
		strOut += szLine;
	};

	size_t sUp = 0;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Counts the targets whose last noted state is Up.
		for (const auto& link : m_links)
			sUp += link.second == eLinkState::Up ? 1 : 0;
	}

	Line("# HELP qrvt_database_queries_total Database queries worked (failed ones included).\n"
	     "# TYPE qrvt_database_queries_total counter\nqrvt_database_queries_total %llu\n",
	     (unsigned long long)m_ullQueries.load());
	Line("# HELP qrvt_database_errors_total Database queries that failed or were refused.\n"
	     "# TYPE qrvt_database_errors_total counter\nqrvt_database_errors_total %llu\n",
	     (unsigned long long)m_ullErrors.load());
	Line("# HELP qrvt_database_queue_length Database queries waiting, running or not yet called back.\n"
	     "# TYPE qrvt_database_queue_length gauge\nqrvt_database_queue_length %zu\n",
	     m_sPending.load());
	Line("# HELP qrvt_database_queue_limit The most database queries that may be pending (databasequeue).\n"
	     "# TYPE qrvt_database_queue_limit gauge\nqrvt_database_queue_limit %zu\n",
	     m_sQueueLimit);
	Line("# HELP qrvt_database_connections_up Databases the server reaches now.\n"
	     "# TYPE qrvt_database_connections_up gauge\nqrvt_database_connections_up %zu\n",
	     sUp);

	strOut += "# HELP qrvt_database_query_seconds Time of a database query from queued to finished.\n"
	          "# TYPE qrvt_database_query_seconds histogram\n";
	uint64_t ullCumulative = 0;
	for (size_t i = 0; i < BUCKETS; i++)
	{
		ullCumulative += m_latencyBuckets[i].load();
		Line("qrvt_database_query_seconds_bucket{le=\"%g\"} %llu\n", s_bucketBounds[i],
		     (unsigned long long)ullCumulative);
	}
	ullCumulative += m_latencyBuckets[BUCKETS].load();
	Line("qrvt_database_query_seconds_bucket{le=\"+Inf\"} %llu\n", (unsigned long long)ullCumulative);
	Line("qrvt_database_query_seconds_sum %.6f\n", (double)m_ullLatencyMicros.load() / 1e6);
	Line("qrvt_database_query_seconds_count %llu\n", (unsigned long long)ullCumulative);
}
