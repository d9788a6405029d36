#include "Discovery/CQuery.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CCore.h"
#include "CLogFile.h"
#include "CSettings.h"
#include "Network/CPlayerSnapshot.h"
#include "SharedUtility.h"

// Requests are read in pieces of this size; anything after the tag is ignored.
#define QUERY_RECEIVE_BUFFER 1024
#define QUERY_BURST_INTERVAL_US (50 * 1000)
// Upper bound for the destructor's wait on a cancelled responder thread.
#define QUERY_STOP_WAIT_MS 3000

// The responder thread reaches its object through this pointer, published
// before the thread starts, rather than through the core's pointer, which is
// only set after construction has returned.
static std::atomic<CQuery*> s_pQueryInstance(nullptr);

namespace
{
	// Marks the worker as finished when it ends, also on cancellation
	// (cancellation unwinds the stack, so destructors run).
	struct SWorkerExitGuard
	{
		std::atomic<bool>& bDone;
		~SWorkerExitGuard() { bDone = true; }
	};

	void AppendText(std::string& strOut, const char* szText, size_t sLength)
	{
		// The length byte holds length + 1 modulo 256, the text follows whole.
		strOut += (char)(unsigned char)((sLength + 1) & 0xFF);
		strOut.append(szText, sLength);
	}
}

CQuery::CQuery(unsigned short usPort)
	: m_iSocket(-1),
	m_bWorkerDone(true),
	m_iMaxPlayers(0),
	m_bPassworded(false),
	m_bSummer(true)
{
	m_strHostName = CSettings::GetString("hostname");
	m_iMaxPlayers = CSettings::GetInteger("maxplayers");
	Pulse();

	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons(usPort);
	address.sin_addr.s_addr = INADDR_ANY;

	String strServerIp = CSettings::GetString("serverip");
	if(!strServerIp.IsEmpty())
		address.sin_addr.s_addr = inet_addr(strServerIp.Get());

	m_iSocket = socket(AF_INET, SOCK_DGRAM, 0);
	if(m_iSocket != -1)
	{
		int iFlags = fcntl(m_iSocket, F_GETFL, 0);
		fcntl(m_iSocket, F_SETFL, (iFlags == -1 ? 0 : iFlags) | O_NONBLOCK);
	}

	if(m_iSocket == -1 || bind(m_iSocket, (sockaddr*)&address, sizeof(address)) != 0)
		CLogFile::Printf("Failed to bind query socket on port %d!", (int)usPort);

	s_pQueryInstance = this;
	m_bWorkerDone = false;
	m_workerThread.SetUserData<bool>(true);
	m_workerThread.Start(WorkerThread, true);
}

CQuery::~CQuery()
{
	m_workerThread.SetUserData<bool>(false);
	m_workerThread.Stop(false, true);

	// The cancelled thread may still be on its way to its next cancellation
	// point; closing the socket under it could hand its number to another
	// file. Wait (bounded) until it has left, and leave the socket open if not.
	unsigned int uiStart = SharedUtility::GetTime();
	while(!m_bWorkerDone && (SharedUtility::GetTime() - uiStart) < QUERY_STOP_WAIT_MS)
		usleep(1000);

	if(m_bWorkerDone && m_iSocket != -1)
	{
		close(m_iSocket);
		m_iSocket = -1;
	}

	CQuery* pSelf = this;
	s_pQueryInstance.compare_exchange_strong(pSelf, nullptr);
}

bool CQuery::IsQuery(const char* pData, int iLength)
{
	return pData && iLength >= QUERY_TAG_LENGTH && memcmp(pData, QUERY_TAG, QUERY_TAG_LENGTH) == 0;
}

std::string CQuery::BuildReply(const SQueryReplyData& data)
{
	std::string strReply(QUERY_TAG, QUERY_TAG_LENGTH);
	AppendText(strReply, data.strHostName.Get(), data.strHostName.GetLength());

	String strPlayers("%d", data.iPlayerCount);
	AppendText(strReply, strPlayers.Get(), strPlayers.GetLength());

	String strMaxPlayers("%d", data.iMaxPlayers);
	AppendText(strReply, strMaxPlayers.Get(), strMaxPlayers.GetLength());

	AppendText(strReply, data.strGameModeText.Get(), data.strGameModeText.GetLength());
	strReply += (char)(data.bPassworded ? 1 : 0);

	for(const String& strNick : data.nicks)
		AppendText(strReply, strNick.Get(), strNick.GetLength());

	strReply += (char)(data.bSummer ? 1 : 0);
	return strReply;
}

void CQuery::Pulse()
{
	if(!pCore)
		return;

	std::lock_guard<std::mutex> lock(m_stateMutex);
	const char* szGameModeText = pCore->GetGameModeText();
	// Skip the copy in the usual case of an unchanged text.
	if(m_strGameModeText != (szGameModeText ? szGameModeText : ""))
		m_strGameModeText = szGameModeText ? szGameModeText : "";
	m_bPassworded = pCore->IsPasswordProtected();
	m_bSummer = pCore->IsSummer();
}

std::string CQuery::QueryLight()
{
	SQueryReplyData data;
	data.strHostName = m_strHostName;
	data.iMaxPlayers = m_iMaxPlayers;
	{
		std::lock_guard<std::mutex> lock(m_stateMutex);
		data.strGameModeText = m_strGameModeText;
		data.bPassworded = m_bPassworded;
		data.bSummer = m_bSummer;
	}

	// Count and nicknames come from one published copy, so they always agree.
	SPlayerSnapshot players;
	CPlayerSnapshot::Get(&players);
	data.iPlayerCount = (int)players.uiCount;
	data.nicks = std::move(players.nicks);
	return BuildReply(data);
}

void CQuery::ProcessPendingQueries()
{
	char szBuffer[QUERY_RECEIVE_BUFFER];
	for(;;)
	{
		sockaddr_in from;
		socklen_t fromLength = sizeof(from);
		ssize_t iReceived = recvfrom(m_iSocket, szBuffer, sizeof(szBuffer), 0, (sockaddr*)&from, &fromLength);
		if(iReceived < 0)
			break;

		if(!IsQuery(szBuffer, (int)iReceived))
			continue;

		std::string strReply = QueryLight();
		sendto(m_iSocket, strReply.data(), strReply.size(), 0, (sockaddr*)&from, fromLength);
	}
}

void CQuery::WorkerThread(CThread* pCreator)
{
	CQuery* pQuery = s_pQueryInstance;
	if(!pQuery)
		return;

	SWorkerExitGuard exitGuard{pQuery->m_bWorkerDone};
	while(pCreator->GetUserData<bool>())
	{
		if(pQuery->m_iSocket != -1)
			pQuery->ProcessPendingQueries();

		usleep(QUERY_BURST_INTERVAL_US);
	}
}
