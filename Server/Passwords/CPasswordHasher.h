// CPasswordHasher: password hashing and checking for scripts ("hashPassword",
// "verifyPassword") without blocking the server.
//
// One Argon2id hash with libsodium's interactive limits takes tens of milliseconds
// and 64 MiB, far too long for the main thread. The main thread queues jobs; one
// worker thread works them one at a time, in the order queued, and hands each back
// through an inbox that the main thread drains in Pulse, where the callback is
// called. A job whose script has unloaded (its callback reference was released with
// the machine) is dropped without calling anything; one still waiting then is not
// worked at all.
//
// Jobs are created and destroyed on the main thread only (they hold a script
// reference); the worker touches only their texts and result, and only while it holds
// the job as its active one.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "Scripting/CSquirrelObject.h"
#include "Threading/CMainThreadInbox.h"
#include "Threading/CThread.h"

// Jobs that may wait for the worker at once; more are refused (the script function
// returns false), so a flood of logins cannot pile up minutes of work.
#define PASSWORD_QUEUE_LIMIT 256

class CScriptingManager;

class CPasswordHasher
{
public:
	enum class eJob
	{
		Hash,
		Verify
	};

	// Starts the worker. IsReady is false when libsodium could not be initialised;
	// every Queue is refused then.
	CPasswordHasher();
	// Stops the worker (a hash in progress is finished first) and drops every job
	// without calling back.
	~CPasswordHasher();

	bool IsReady() const { return m_bReady; }

	// Main thread: queues a job. strHash is the stored hash for Verify, unused for
	// Hash. The callback gets the hash text (false when hashing failed) or whether the
	// password matched. False when the queue is full; the first refusal is logged, and the
	// next only after the queue has come down to half.
	bool Queue(eJob job, const std::string& strPassword, const std::string& strHash, const SQObjectPtr& pCallback);

	// Main thread: calls back the finished jobs of scripts still loaded through scripting and
	// drops the waiting jobs of scripts that have unloaded. The scripting manager is handed
	// over here rather than at construction: it is created after this worker, whose script
	// functions it registers.
	void Pulse(CScriptingManager& scripting);

private:
	struct SJob
	{
		eJob job;
		std::string strPassword;
		std::string strHash;
		bool bResult = false;
		SQObjectPtr pCallback;

		~SJob();
	};

	// The worker's thread object also tells the work function whose worker it is; its
	// user data stays the run flag.
	struct CWorkerThread : public CThread
	{
		CPasswordHasher* pOwner = nullptr;
	};

	bool m_bReady;
	bool m_bRefusing;
	std::mutex m_queueMutex;
	std::deque<std::unique_ptr<SJob>> m_waiting;
	// Worker only: the job being worked, or a worked one while the inbox is full.
	std::unique_ptr<SJob> m_pActive;
	CMainThreadInbox<std::unique_ptr<SJob>> m_finished;
	CWorkerThread m_workerThread;

	static void WorkerThread(CThread* pThread);
	// Works one waiting job; false when there was none.
	bool WorkerPass();
	static void Work(SJob& job);
};
