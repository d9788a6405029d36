// CMasterList: announces the server to the master-list web service.
//
// One "add" request after start-up, repeated each cycle until the service
// answers, then an "update" with the player count about every six seconds.
// The service's address is the "weburl" setting, "host" or "host:port" (port 80
// when absent); an empty "weburl" disables announcing and starts no thread.
#pragma once

#include <atomic>

#include "CString.h"
#include "Threading/CThread.h"

class CPlayerSnapshot;

namespace RakNet
{
class TCPInterface;
}

enum eThreadState
{
	E_STATE_ADD = 0,
	E_STATE_UPDATE = 1,
	E_STATE_DELETE = 2
};

class CMasterList
{
public:
	// players: the published player table whose count is announced.
	explicit CMasterList(const CPlayerSnapshot& players);
	~CMasterList();

	// Nothing to do on the main thread: the announcer works on its own thread.
	void Pulse() {}

	void SetServerPort(unsigned short usPort) { m_usPort = usPort; }
	void SetThreadState(eThreadState threadState) { m_threadState = threadState; }
	void SetLastUpdateTime(unsigned int ulTime) { m_ulLastUpdateTime = ulTime; }
	unsigned int GetLastUpdateTime() const { return m_ulLastUpdateTime; }
	void SetIsAdded(bool bIsAdded) { m_bIsAdded = bIsAdded; }
	bool IsAdded() const { return m_bIsAdded; }

	const String& GetHost() const { return m_strHost; }

	// Splits "host" or "host:port" (port 80 when absent). False, with the
	// outputs untouched, for an empty host or a port that is not 1 to 65535.
	static bool ParseAddress(const String& strAddress, String& strHost, unsigned short& usHostPort);

	// The HTTP request for a state, as sent on the wire ("" for E_STATE_DELETE).
	String BuildRequest(eThreadState threadState, unsigned int uiPlayerCount) const;

	static void WorkerThread(CThread* pCreator);

private:
	const CPlayerSnapshot& m_players;
	std::atomic<unsigned short> m_usPort;
	std::atomic<unsigned int> m_ulLastUpdateTime;
	std::atomic<eThreadState> m_threadState;
	std::atomic<bool> m_bIsAdded;
	// Owned; null when announcing is disabled.
	RakNet::TCPInterface* tcp;
	CThread m_workerThread;

	// "weburl" as written (used as the Host header), its host and its port.
	String m_strAddress;
	String m_strHost;
	unsigned short m_usHostPort;
	String m_strServerIp;
	// See CQuery: the destructor waits for the worker before the TCP client goes.
	std::atomic<bool> m_bWorkerDone;

	void RunCycle();
};
