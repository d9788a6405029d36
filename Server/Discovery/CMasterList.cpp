#include "Discovery/CMasterList.h"

#include <cstdlib>
#include <unistd.h>

#include "RakString.h"
#include "TCPInterface.h"

#include "CLogFile.h"
#include "CSettings.h"
#include "Network/CPlayerSnapshot.h"
#include "SharedUtility.h"
#include "TestLimits.h"

#define MASTERLIST_DEFAULT_PORT 80
#define MASTERLIST_USER_AGENT "User-Agent: Quorvant/1.0"
// A cycle starts once this much time has passed since the previous one ended.
#define MASTERLIST_UPDATE_INTERVAL 5000
#define MASTERLIST_POLL_US (100 * 1000)
// Between cycles the worker only looks whether the next one is due.
#define MASTERLIST_IDLE_WAIT_US (500 * 1000)
#define MASTERLIST_ANSWER_WAIT_US (1000 * 1000)
#define MASTERLIST_STOP_WAIT_MS 3000

// Published before the thread starts (the core's pointer is set only after
// the constructor has returned).
static std::atomic<CMasterList*> s_pMasterListInstance(nullptr);

namespace
{
struct SWorkerExitGuard
{
	std::atomic<bool>& bDone;
	~SWorkerExitGuard() { bDone = true; }
};
} // namespace

CMasterList::CMasterList(const CPlayerSnapshot& players)
    : m_players(players), m_usPort(0), m_ulLastUpdateTime(0), m_threadState(E_STATE_ADD), m_bIsAdded(true),
      tcp(nullptr), m_usHostPort(MASTERLIST_DEFAULT_PORT), m_bWorkerDone(true)
{
	m_usPort = (unsigned short)CSettings::GetInteger("port");
	m_strServerIp = CSettings::GetString("serverip");

	// This project runs no public list: without a configured address nothing
	// is announced and no thread or TCP client is started.
	m_strAddress = CSettings::GetString("weburl");
	if (m_strAddress.IsEmpty())
	{
		m_bIsAdded = false;
		return;
	}

	if (!ParseAddress(m_strAddress, m_strHost, m_usHostPort))
	{
		CLogFile::Printf(
		    "[error] Invalid master list address '%s' (expected host or host:port); the server is not announced.",
		    m_strAddress.Get());
		m_bIsAdded = false;
		return;
	}

	tcp = RakNet::TCPInterface::GetInstance();
	// Zero incoming connections: a pure client with 64 outgoing slots and no
	// listening socket (64 incoming would open a listener on a random port).
	tcp->Start(0, 0, 64, -99999, AF_INET);

	s_pMasterListInstance = this;
	m_bWorkerDone = false;
	m_workerThread.SetUserData<bool>(true);
	m_workerThread.Start(WorkerThread, true);
}

CMasterList::~CMasterList()
{
	if (tcp)
	{
		m_workerThread.SetUserData<bool>(false);
		m_workerThread.Stop(false, true);

		// The cancelled worker may still be inside a TCP client call; the client
		// goes only once the worker has left (bounded wait, leaked otherwise).
		unsigned int uiStart = SharedUtility::GetTime();
		while (!m_bWorkerDone && (SharedUtility::GetTime() - uiStart) < MASTERLIST_STOP_WAIT_MS)
			usleep(1000);

		if (m_bWorkerDone)
		{
			tcp->Stop();
			RakNet::TCPInterface::DestroyInstance(tcp);
		}
		tcp = nullptr;
	}

	CMasterList* pSelf = this;
	s_pMasterListInstance.compare_exchange_strong(pSelf, nullptr);
}

bool CMasterList::ParseAddress(const String& strAddress, String& strHost, unsigned short& usHostPort)
{
	size_t sColon = strAddress.Find(':');
	String strNewHost = strAddress;
	unsigned short usNewPort = MASTERLIST_DEFAULT_PORT;
	if (sColon != String::nPos)
	{
		strNewHost = strAddress.substr(0, sColon);
		String strPort = strAddress.substr(sColon + 1);
		if (strPort.IsEmpty() || strPort.GetLength() > 5)
			return false;

		for (size_t i = 0; i < strPort.GetLength(); i++)
		{
			if (strPort.GetChar(i) < '0' || strPort.GetChar(i) > '9')
				return false;
		}

		long lPort = strtol(strPort.Get(), nullptr, 10);
		if (lPort < 1 || lPort > 65535)
			return false;

		usNewPort = (unsigned short)lPort;
	}

	// The host goes into the request line's Host header: no blanks, slashes or
	// line breaks.
	if (strNewHost.IsEmpty())
		return false;

	for (size_t i = 0; i < strNewHost.GetLength(); i++)
	{
		unsigned char c = strNewHost.GetChar(i);
		if (c <= ' ' || c == '/' || c >= 0x7F)
			return false;
	}

	strHost = strNewHost;
	usHostPort = usNewPort;
	return true;
}

String CMasterList::BuildRequest(eThreadState threadState, unsigned int uiPlayerCount) const
{
	String strPath;
	switch (threadState)
	{
		case E_STATE_ADD:
			if (!m_strServerIp.IsEmpty())
				strPath.Format("/apiv1/query.php?q=add&port=%d&ip=%s", (int)m_usPort, m_strServerIp.Get());
			else
				strPath.Format("/apiv1/query.php?q=add&port=%d", (int)m_usPort);
			break;

		case E_STATE_UPDATE:
			strPath.Format("/apiv1/query.php?q=update&port=%d&players=%d", (int)m_usPort, (int)uiPlayerCount);
			break;

		default:
			return String();
	}

	// RakString(const char*) would read the address as a format: assign instead.
	RakNet::RakString strUrl;
	strUrl = (m_strAddress + strPath).Get();
	RakNet::RakString strRequest = RakNet::RakString::FormatForGET(strUrl.C_String(), MASTERLIST_USER_AGENT);
	return String(strRequest.C_String());
}

void CMasterList::RunCycle()
{
	tcp->Connect(m_strHost.Get(), m_usHostPort, true, AF_INET);
	usleep(MASTERLIST_POLL_US);

	// Drain the library's bookkeeping queues, which otherwise grow every cycle.
	while (tcp->HasFailedConnectionAttempt() != RakNet::UNASSIGNED_SYSTEM_ADDRESS)
		;
	while (tcp->HasLostConnection() != RakNet::UNASSIGNED_SYSTEM_ADDRESS)
		;

	RakNet::SystemAddress serverAddress = tcp->HasCompletedConnectionAttempt();
	if (serverAddress != RakNet::UNASSIGNED_SYSTEM_ADDRESS)
	{
		String strRequest = BuildRequest(m_threadState, m_players.GetCount());
		if (!strRequest.IsEmpty())
			tcp->Send(strRequest.Get(), (unsigned int)strRequest.GetLength(), serverAddress, false);

		usleep(MASTERLIST_ANSWER_WAIT_US);

		RakNet::Packet* pPacket = tcp->Receive();
		if (pPacket)
		{
			if (m_threadState == E_STATE_ADD)
			{
				CLogFile::Printf("[network] Server successfully posted to the masterlist.");
				m_threadState = E_STATE_UPDATE;
			}

			tcp->DeallocatePacket(pPacket);
		}

		// Each cycle opens a new connection; closing the old one keeps the
		// client's 64 connection slots from running out when the service keeps
		// connections alive.
		tcp->CloseConnection(serverAddress);
	}

	// Answers arriving late for an earlier cycle must not count for a later one.
	while (RakNet::Packet* pLate = tcp->Receive())
		tcp->DeallocatePacket(pLate);

	m_ulLastUpdateTime = SharedUtility::GetTime();
}

void CMasterList::WorkerThread(CThread* pCreator)
{
	CMasterList* pMasterList = s_pMasterListInstance;
	if (!pMasterList)
		return;

	SWorkerExitGuard exitGuard{pMasterList->m_bWorkerDone};
	// A test run may shorten the interval (TestLimits.h).
	const unsigned long ulInterval = TestLimit("MASTERLIST_INTERVAL_MS", MASTERLIST_UPDATE_INTERVAL);
	while (pCreator->GetUserData<bool>())
	{
		if (pMasterList->IsAdded() && (SharedUtility::GetTime() - pMasterList->GetLastUpdateTime()) > ulInterval)
			pMasterList->RunCycle();

		usleep(MASTERLIST_IDLE_WAIT_US);
	}
}
