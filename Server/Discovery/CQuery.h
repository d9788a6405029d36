// CQuery: answers server-browser queries on a UDP socket of its own (game port + 1).
//
// Request: any datagram starting with the tag "QRVT". Reply, one datagram:
//   "QRVT", [len+1]name, [len+1]player count, [len+1]player limit,
//   [len+1]game mode, password flag, ([len+1]nick)*, season flag
// where every length byte is the text length + 1 modulo 256 and no text is
// terminated. The worker answers every pending datagram in bursts 50 ms apart.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "CString.h"
#include "Threading/CThread.h"

#define QUERY_TAG "QRVT"
#define QUERY_TAG_LENGTH 4

// Everything a reply carries, gathered in one place so the byte layout can be
// built (and checked) apart from where the values come from.
struct SQueryReplyData
{
	String strHostName;
	int iPlayerCount = 0;
	int iMaxPlayers = 0;
	String strGameModeText;
	bool bPassworded = false;
	std::vector<String> nicks;
	bool bSummer = true;
};

class CQuery
{
public:
	// Opens and binds the socket (a bind failure is logged and leaves the
	// responder silent), then starts the responder thread.
	CQuery(unsigned short usPort);
	~CQuery();

	int GetSocket() const { return m_iSocket; }

	// Main thread, once per core pulse: refreshes the copy of the core's state
	// (game mode text, password and season flags) that replies are built from,
	// since the responder thread must not read the core while scripts change it.
	// Players come from CPlayerSnapshot, published by the player manager.
	void Pulse();

	// The reply to a query, as raw bytes (it may contain zero bytes).
	std::string QueryLight();

	static std::string BuildReply(const SQueryReplyData& data);
	// True when the datagram starts with the query tag.
	static bool IsQuery(const char* pData, int iLength);

	static void WorkerThread(CThread* pCreator);

private:
	CThread m_workerThread;
	int m_iSocket;
	// Set by the worker when it leaves its loop, also when it is cancelled, so
	// the destructor closes the socket only once nothing uses it any more.
	std::atomic<bool> m_bWorkerDone;

	// Fixed for the run (settings are not changed after start-up): read once.
	String m_strHostName;
	int m_iMaxPlayers;

	std::mutex m_stateMutex;
	String m_strGameModeText;
	bool m_bPassworded;
	bool m_bSummer;

	void ProcessPendingQueries();
};
