/*
 * Runs a crowd of load clients against a server on this machine and measures how the server relays
 * their sync records. Connect opens connections a few at a time, sends each one's initial data
 * once it connects, and waits for the server's join reply. Poll drives all sockets, either through
 * the io_uring ring (datagrams come back through OnDatagram and OnReceiveStopped, tagged with
 * generation and index) or through epoll, and runs every connection's timers. OnMessage sorts
 * delivered messages by their RPC header. Run sends records on a phased schedule and counts relays
 * through m_pCounting, which is set only while it runs.
 */
#include "CSyncLoad.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "StringCompressor.h"
#include "Entities/SyncRecords.h"
#include "TestClient/TestClient.h"

namespace
{
typedef std::chrono::steady_clock Clock;

// Uses the steady clock, so wall-clock changes do not skew measured durations.
double SecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

// Only differences of these values mean anything; they feed the connections' timers and handshake
// retries.
uint64_t NowMs()
{
	return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Counts user and system time of the whole process, all its threads included.
double OwnCpuSeconds()
{
	rusage usage{};
	getrusage(RUSAGE_SELF, &usage);
	return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
	       (double)usage.ru_stime.tv_usec / 1e6;
}

// The RPC plug-in's call: its message id, then "call", then the name and the blocking flag.
const unsigned char RPC4_CALL = 0;
// The connections' timers (acknowledgements, resends) run this often, as a RakNet peer's
// update cycle does.
const uint64_t UPDATE_INTERVAL_MS = 10;
// The wait Run passes to Poll between passes of sending.
const int SEND_SLACK_MS = 2;

} // namespace

// Each AddReference is paired with a RemoveReference, so the shared string compressor lives as
// long as this object.
CSyncLoad::SCompressorReference::SCompressorReference()
{
	RakNet::StringCompressor::AddReference();
}

CSyncLoad::SCompressorReference::~SCompressorReference()
{
	RakNet::StringCompressor::RemoveReference();
}

// Copies the struct's raw bytes, padding included. The z rotation cycles with the sequence: record
// 725 turns to 5.
std::vector<uint8_t> MakeOnFootRecord(const CVector3& vecPosition, uint64_t ulSequence)
{
	OnFootSync sync;
	sync.m_vecPosition = vecPosition;
	sync.m_vecRotation = CVector3(0.0f, 0.0f, (float)(ulSequence % 360));
	sync.m_vecDirection = CVector3(0.0f, 1.0f, 0.0f);
	sync.m_fHealth = 100.0f;
	sync.m_dwSelectedWeapon = 0;
	sync.m_uiModelIndex = 0;
	sync.m_vecLookAt = CVector3(0.0f, 1.0f, 0.0f);

	std::vector<uint8_t> bytes(sizeof(OnFootSync));
	memcpy(bytes.data(), &sync, sizeof(OnFootSync));
	return bytes;
}

// Without clusters, client i stays at x = 100 + i, and y grows 0.1 per record, wrapping after 1000
// records.
CVector3 SSyncLoadPlacement::PositionOf(size_t uiClient, uint64_t ulSequence) const
{
	if (uiClusters == 0)
		return CVector3(100.0f + (float)uiClient, (float)(ulSequence % 1000) * 0.1f, 20.0f);
	// Each client walks its own circle (radius and phase from its index) at about 1.5
	// units a second, so clients keep moving across cell borders but stay in their cluster.
	float fRadius = fSpread * (0.25f + 0.75f * (float)((uiClient * 7919) % 101) / 100.0f);
	// The phase is (i mod 360) degrees turned into radians. Each record moves 0.075 units of arc
	// (0.05 × 1.5), divided by the radius; a floor of 1 keeps a tiny radius from spinning wildly.
	// The radius for client 3 is 23757 mod 101 = 22, giving fSpread × 0.415.
	float fAngle = (float)(uiClient % 360) * 0.0174533f + (float)ulSequence * 0.05f * 1.5f / std::max(fRadius, 1.0f);
	// Cluster centres lie along x, fGap apart.
	float fCentre = fGap * (float)ClusterOf(uiClient);
	return CVector3(fCentre + fRadius * std::cos(fAngle), fRadius * std::sin(fAngle), 20.0f);
}

// If epoll_create1 fails, m_iEpoll stays negative and Connect refuses. If the ring fails to open,
// Poll falls back to epoll.
CSyncLoad::CSyncLoad()
    : m_compressorReference(), m_syncHeader(MakeRpcHeader("RPC_PlayerSync")),
      m_initialDataHeader(MakeRpcHeader("RPC_InitialData")), m_rejectedHeader(MakeRpcHeader("RPC_ConnectionRejected"))
{
	m_iEpoll = epoll_create1(EPOLL_CLOEXEC);
	// QRVT_LOAD_EPOLL=1 keeps the ring closed (to compare the two, or where it misbehaves).
	const char* szEpoll = getenv("QRVT_LOAD_EPOLL");
	// Any value other than exactly "1" still opens the ring.
	if (!szEpoll || strcmp(szEpoll, "1") != 0)
		m_ring.Open();
}

CSyncLoad::~CSyncLoad()
{
	Disconnect();
	if (m_iEpoll >= 0)
		close(m_iEpoll);
}

bool CSyncLoad::IsLoopbackHost(const std::string& strHost)
{
	if (strHost == "localhost")
		return true;
	in_addr address;
	if (inet_pton(AF_INET, strHost.c_str(), &address) != 1)
		return false;
	return (ntohl(address.s_addr) >> 24) == 127;
}

// The trailing false flag is a single bit, so the header usually ends partway through a byte.
// uiBits keeps the exact length, and bytes keeps the final partial byte.
CSyncLoad::SRpcHeader CSyncLoad::MakeRpcHeader(const char* szName)
{
	RakNet::BitStream header;
	header.Write((RakNet::MessageID)ID_RPC_PLUGIN);
	header.Write((RakNet::MessageID)RPC4_CALL);
	header.WriteCompressed(szName);
	header.Write(false);
	SRpcHeader result;
	result.uiBits = header.GetNumberOfBitsUsed();
	result.bytes.assign(header.GetData(), header.GetData() + header.GetNumberOfBytesUsed());
	return result;
}

bool CSyncLoad::SRpcHeader::Matches(const uint8_t* pData, size_t sBytes) const
{
	// Whole bytes are compared first. For uiBits = 43, that is 5 bytes, then the top 3 bits of
	// byte 5 under mask 0xE0, since BitStream fills bytes from the high bit. The size check
	// guarantees that pData[sWhole] exists.
	size_t sWhole = uiBits / 8;
	if (sBytes < bytes.size() || memcmp(pData, bytes.data(), sWhole) != 0)
		return false;
	size_t sRest = uiBits % 8;
	if (sRest == 0)
		return true;
	uint8_t ucMask = (uint8_t)(0xFF << (8 - sRest));
	return (pData[sWhole] & ucMask) == (bytes[sWhole] & ucMask);
}

// Returns -1 when the file cannot be read (for example, the process is gone) or has no VmRSS line.
long CSyncLoad::ReadRssKiB(pid_t pid)
{
	std::ifstream status("/proc/" + std::to_string((long)pid) + "/status");
	std::string strLine;
	while (std::getline(status, strLine))
	{
		long lKiB = 0;
		if (sscanf(strLine.c_str(), "VmRSS: %ld kB", &lKiB) == 1)
			return lKiB;
	}
	return -1;
}

double CSyncLoad::ReadCpuSeconds(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string((long)pid) + "/stat");
	std::string strLine;
	if (!std::getline(stat, strLine))
		return -1.0;
	// The command name (field 2) may hold spaces and parentheses: count fields from
	// the last ')'. After it come field 3 (state) ... field 14 (utime), 15 (stime).
	size_t sEnd = strLine.rfind(')');
	if (sEnd == std::string::npos)
		return -1.0;
	unsigned long ulUser = 0, ulSystem = 0;
	// %*c and ten numbers skip fields 3 to 13, so the two reads land on fields 14 and 15.
	if (sscanf(strLine.c_str() + sEnd + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ulUser,
	           &ulSystem) != 2)
		return -1.0;
	long lTicks = sysconf(_SC_CLK_TCK);
	// Converts clock ticks to seconds; -1 means the tick rate or the file was unavailable.
	return lTicks > 0 ? (double)(ulUser + ulSystem) / (double)lTicks : -1.0;
}

bool CSyncLoad::OpenConnection(const sockaddr_in& server, const std::string& strPassword)
{
	size_t uiIndex = m_clients.size();
	// Mixes process id, time and index, so the GUIDs of other tools and of later crowds differ
	// from these.
	uint64_t ulGuid = ((uint64_t)getpid() << 32) ^ ((uint64_t)NowMs() << 12) ^ (uint64_t)(uiIndex + 1);
	SClient client;
	client.pConnection.reset(new CLoadConnection(uiIndex, ulGuid));
	bool bOpen = client.pConnection->Open(server, strPassword, NowMs());
	if (bOpen && m_ring.IsOpen())
	{
		client.pConnection->SetRing(&m_ring);
		// The generation sits above bit 20 and the index in the low 20 bits; ClientOfTag splits
		// them again.
		m_ring.Receive(client.pConnection->GetSocket(), (m_ulGeneration << 20) | uiIndex);
	}
	else if (bOpen)
	{
		epoll_event event{};
		event.events = EPOLLIN;
		event.data.u64 = uiIndex;
		epoll_ctl(m_iEpoll, EPOLL_CTL_ADD, client.pConnection->GetSocket(), &event);
	}
	// Pushed even when Open failed, so the index of each later client still equals its position.
	m_clients.push_back(std::move(client));
	if (!bOpen)
		m_strError = "client " + std::to_string(uiIndex) + ": " + m_clients.back().pConnection->GetError();
	return bOpen;
}

// Sent once per client, reliable and ordered; the serial is "LOAD" followed by the index within
// this Connect call.
void CSyncLoad::SendInitialData(SClient& client, const std::string& strNick, size_t uiIndex)
{
	std::string strSerial = "LOAD" + std::to_string(uiIndex);
	RakNet::BitStream message;
	message.WriteAlignedBytes(m_initialDataHeader.bytes.data(), (unsigned int)m_initialDataHeader.bytes.size());
	TestClient::WriteInitialData(&message, TestClient::SPOKEN_VERSION, strNick, strSerial);
	client.pConnection->Send(message.GetData(), message.GetNumberOfBytesUsed(), RELIABLE_ORDERED, NowMs());
	client.bInitialDataSent = true;
}

bool CSyncLoad::Connect(const std::string& strHost, unsigned short usPort, size_t uiClients,
                        const std::string& strPassword, const std::string& strNickPrefix)
{
	m_strError.clear();
	if (!IsLoopbackHost(strHost))
	{
		m_strError = "'" + strHost + "' is not a loopback address; load runs only against a server on this machine";
		return false;
	}
	if (m_iEpoll < 0)
	{
		m_strError = "no epoll instance";
		return false;
	}
	sockaddr_in server{};
	server.sin_family = AF_INET;
	server.sin_port = htons(usPort);
	inet_pton(AF_INET, strHost == "localhost" ? "127.0.0.1" : strHost.c_str(), &server.sin_addr);

	size_t uiFirst = m_clients.size();
	size_t uiWanted = uiFirst + uiClients;
	Clock::time_point start = Clock::now();
	// Every client has its handshake's own bounds; this one only ends a stuck crowd.
	Clock::time_point deadline = start + std::chrono::seconds(30) + std::chrono::milliseconds(50 * uiClients);
	size_t uiJoined = 0;
	while (uiJoined < uiClients)
	{
		size_t uiJoining = 0;
		for (size_t i = uiFirst; i < m_clients.size(); i++)
		{
			SClient& client = m_clients[i];
			CLoadConnection::EState eState = client.pConnection->GetState();
			// Either the server's RPC rejection or a refusal in the handshake ends the whole
			// Connect; the connections made so far stay in m_clients.
			if (client.bRejected || eState == CLoadConnection::EState::Refused)
			{
				std::string strNick = strNickPrefix + std::to_string(i - uiFirst);
				m_strError = "client " + std::to_string(i - uiFirst) + ": join as '" + strNick + "' refused";
				if (!client.bRejected)
					m_strError += ": " + client.pConnection->GetError();
				else if (i - uiFirst >= 8)
					m_strError += " (more than 8 clients from one address need the server's -maxplayersperaddress)";
				return false;
			}
			if (eState == CLoadConnection::EState::Connected && !client.bInitialDataSent)
				SendInitialData(client, strNickPrefix + std::to_string(i - uiFirst), i - uiFirst);
			// Only clients still in the handshake hold a slot. A connected client waiting for its
			// join reply does not, so the next wave can open.
			if (!client.bJoined && eState != CLoadConnection::EState::Connected)
				uiJoining++;
		}
		// Tops up the handshakes in flight to m_uiJoinConcurrency.
		while (uiJoining < m_uiJoinConcurrency && m_clients.size() < uiWanted)
		{
			if (!OpenConnection(server, strPassword))
				return false;
			uiJoining++;
		}
		if (Clock::now() >= deadline)
		{
			m_strError = "only " + std::to_string(uiJoined) + " of " + std::to_string(uiClients) + " clients joined";
			return false;
		}
		Poll(2);
		uiJoined = 0;
		for (size_t i = uiFirst; i < m_clients.size(); i++)
			uiJoined += m_clients[i].bJoined ? 1 : 0;
	}
	m_dJoinSeconds = SecondsSince(start);
	return true;
}

void CSyncLoad::Poll(int iWaitMs)
{
	uint64_t ulNow = NowMs();
	// m_ulNowMs is taken before Run, because the sink callbacks get no time of their own.
	if (m_ring.IsOpen())
	{
		m_ulNowMs = ulNow;
		m_ring.Run(iWaitMs, *this);
		ulNow = NowMs();
	}
	else
	{
		epoll_event events[256];
		// Each ready socket gets one OnReadable, which reads one datagram. EPOLLIN is
		// level-triggered, so a socket with more waiting is reported again on the next wait.
		int iReady = epoll_wait(m_iEpoll, events, 256, iWaitMs);
		ulNow = NowMs();
		for (int i = 0; i < iReady; i++)
		{
			size_t uiIndex = (size_t)events[i].data.u64;
			if (uiIndex < m_clients.size())
				m_clients[uiIndex].pConnection->OnReadable(*this, ulNow);
		}
	}
	// Timers of all clients run at most once per UPDATE_INTERVAL_MS, however often Poll is called.
	if (ulNow >= m_ulNextUpdateMs)
	{
		m_ulNextUpdateMs = ulNow + UPDATE_INTERVAL_MS;
		for (SClient& client : m_clients)
			client.pConnection->Update(ulNow);
	}
}

CSyncLoad::SClient* CSyncLoad::ClientOfTag(uint64_t ulTag)
{
	size_t uiIndex = (size_t)(ulTag & 0xFFFFF);
	// A tag from an earlier generation gives null. Its index could now name a client of a new
	// crowd.
	if ((ulTag >> 20) != m_ulGeneration || uiIndex >= m_clients.size())
		return nullptr;
	return &m_clients[uiIndex];
}

void CSyncLoad::OnDatagram(uint64_t ulTag, const uint8_t* pData, size_t sBytes)
{
	if (SClient* pClient = ClientOfTag(ulTag))
		pClient->pConnection->OnDatagramReceived(pData, sBytes, *this, m_ulNowMs);
}

void CSyncLoad::OnReceiveStopped(uint64_t ulTag)
{
	SClient* pClient = ClientOfTag(ulTag);
	// Rearms the receive after the ring stopped it. Tags of a disconnected crowd resolve to null,
	// so cancelled sockets are not armed again.
	if (pClient && pClient->pConnection->GetState() != CLoadConnection::EState::Closed)
		m_ring.Receive(pClient->pConnection->GetSocket(), ulTag);
}

void CSyncLoad::Pump(int iMs)
{
	// A negative duration counts as zero, so no polling happens.
	Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(0, iMs));
	while (Clock::now() < end)
		Poll(1);
}

void CSyncLoad::OnMessage(CLoadConnection& connection, const uint8_t* pData, size_t sBytes)
{
	SClient& client = m_clients[connection.GetIndex()];
	// Sync relays are checked first and pass on whether or not the client has joined.
	if (m_syncHeader.Matches(pData, sBytes))
	{
		size_t sHeader = m_syncHeader.bytes.size();
		OnRelay(connection.GetIndex(), pData + sHeader, sBytes - sHeader);
	}
	else if (!client.bJoined && m_initialDataHeader.Matches(pData, sBytes))
	{
		size_t sHeader = m_initialDataHeader.bytes.size();
		RakNet::BitStream payload((unsigned char*)pData + sHeader, (unsigned int)(sBytes - sHeader), false);
		uint32_t uiPlayerId = UINT32_MAX;
		if (!payload.ReadCompressed(uiPlayerId))
			return;
		client.uiPlayerId = uiPlayerId;
		client.bJoined = true;
		// Only ids below 65536 enter the map that OnRelay uses to find the sender's client; gaps
		// hold SIZE_MAX.
		if (uiPlayerId < 65536)
		{
			if (m_clientOfPlayer.size() <= uiPlayerId)
				m_clientOfPlayer.resize(uiPlayerId + 1, SIZE_MAX);
			m_clientOfPlayer[uiPlayerId] = connection.GetIndex();
		}
	}
	else if (!client.bJoined && m_rejectedHeader.Matches(pData, sBytes))
		client.bRejected = true;
}

void CSyncLoad::OnRelay(size_t uiReceiver, const uint8_t* pPayload, size_t sBytes)
{
	// Counting happens only while Run has m_pCounting set.
	if (!m_pCounting)
		return;
	m_pCounting->ulReceived++;
	if (!m_pCounting->bClustered)
		return;
	RakNet::BitStream payload((unsigned char*)pPayload, (unsigned int)sBytes, false);
	uint32_t uiSender = UINT32_MAX;
	// The relayed payload begins with the sender's player id. A failed read leaves UINT32_MAX,
	// which counts as far.
	payload.ReadCompressed(uiSender);
	bool bNear = uiSender < m_clientOfPlayer.size() && m_clientOfPlayer[uiSender] != SIZE_MAX &&
	             m_placement.ClusterOf(m_clientOfPlayer[uiSender]) == m_placement.ClusterOf(uiReceiver);
	if (bNear)
		m_pCounting->ulReceivedNear++;
	else
		m_pCounting->ulReceivedFar++;
}

SSyncLoadResult CSyncLoad::Run(int iDurationMs, int iRate, size_t uiSenders, int iDrainMs)
{
	SSyncLoadResult result;
	result.uiClients = m_clients.size();
	// A count of 0, or more than the crowd, makes every client a sender. The senders are the first
	// uiSenders clients, and every client receives.
	if (uiSenders == 0 || uiSenders > m_clients.size())
		uiSenders = m_clients.size();
	result.uiSenders = uiSenders;
	result.bClustered = m_placement.uiClusters > 0;
	if (m_clients.empty() || iDurationMs <= 0 || iRate <= 0)
		return result;

	// Whatever arrived before the run (joins of the others, spawns) is not counted.
	Poll(0);
	double dCpuStart = OwnCpuSeconds();
	uint64_t ulDatagramsBefore = 0;
	for (const SClient& client : m_clients)
		ulDatagramsBefore += client.pConnection->GetDatagramsReceived();
	m_pCounting = &result;

	std::vector<uint64_t> sent(uiSenders, 0);
	RakNet::BitStream record;
	Clock::time_point start = Clock::now();
	Clock::time_point sendEnd = start + std::chrono::milliseconds(iDurationMs);
	double dElapsed = 0.0; // the schedule's position (in records) at the last pass
	while (Clock::now() < sendEnd)
	{
		// Each client has its own phase within the record interval, as players do; it
		// catches up with its schedule at most one second's worth at a time.
		dElapsed = SecondsSince(start) * iRate;
		uint64_t ulNow = NowMs();
		for (size_t i = 0; i < uiSenders; i++)
		{
			// With iRate 30 and 4 senders at dElapsed 74.5, client 0 is due 74 records and client
			// 2 is due 75. The offset i/uiSenders spreads the clients' send moments across one
			// interval.
			uint64_t ulDue = (uint64_t)(dElapsed + (double)i / (double)uiSenders);
			// The inner min keeps the subtraction from wrapping; the outer min caps a burst at one
			// second's worth.
			uint64_t ulBurst = std::min<uint64_t>(ulDue - std::min(ulDue, sent[i]), (uint64_t)iRate);
			for (uint64_t n = 0; n < ulBurst; n++)
			{
				std::vector<uint8_t> sync = MakeOnFootRecord(m_placement.PositionOf(i, sent[i]), sent[i]);
				record.Reset();
				record.WriteAlignedBytes(m_syncHeader.bytes.data(), (unsigned int)m_syncHeader.bytes.size());
				record.WriteAlignedBytes(sync.data(), (unsigned int)sync.size());
				// Sequenced and unreliable, so a late record is dropped rather than resent.
				m_clients[i].pConnection->Send(record.GetData(), record.GetNumberOfBytesUsed(), UNRELIABLE_SEQUENCED,
				                               ulNow);
				sent[i]++;
				result.ulSent++;
			}
		}
		// Records leave within SEND_SLACK_MS of their time: a thirtieth of a second apart,
		// they keep their rate, and the loop wakes half as often as at every millisecond.
		Poll(SEND_SLACK_MS);
	}
	result.dSendSeconds = SecondsSince(start);
	for (size_t i = 0; i < uiSenders; i++)
	{
		// The share of its schedule the client kept, as records a second: a client that
		// sent every record due at the last pass counts at the full rate, whatever its phase.
		double dDue = std::floor(dElapsed + (double)i / (double)uiSenders);
		// For example, iRate 30, dDue 300 and 294 sent give 0.98 × 30 = 29.4 records a second.
		double dRate = dDue > 0.0 ? std::min(1.0, (double)sent[i] / dDue) * iRate : 0.0;
		if (i == 0 || dRate < result.dSlowestSenderRate)
			result.dSlowestSenderRate = dRate;
		if (result.bClustered)
		{
			// Receivers of a record of client i: the other clients of its cluster.
			size_t uiCluster = m_placement.ClusterOf(i), uiMembers = 0;
			for (size_t j = 0; j < m_clients.size(); j++)
				uiMembers += (j != i && m_placement.ClusterOf(j) == uiCluster) ? 1 : 0;
			// Assumes every other member of the cluster receives each record of client i.
			result.ulExpectedNear += sent[i] * uiMembers;
		}
	}

	// Counting stays on through the drain, so relays of the last records still count.
	Pump(iDrainMs);
	Poll(0);
	m_pCounting = nullptr;
	result.dTotalSeconds = SecondsSince(start);
	result.dToolCpuSeconds = OwnCpuSeconds() - dCpuStart;
	for (const SClient& client : m_clients)
		result.ulDatagrams += client.pConnection->GetDatagramsReceived();
	// Only the datagrams that arrived during the run remain.
	result.ulDatagrams -= ulDatagramsBefore;
	return result;
}

void CSyncLoad::Disconnect()
{
	uint64_t ulNow = NowMs();
	// Each Close sends the reliable quit at once, without waiting for its acknowledgement.
	for (SClient& client : m_clients)
		client.pConnection->Close(ulNow);
	if (m_ring.IsOpen())
	{
		// The quit notifications leave before the sockets close; what still arrives for
		// this crowd after it is dropped by its generation.
		m_ulGeneration++;
		// This first run submits the queued quit sends; the second submits the cancellations.
		m_ring.Run(0, *this);
		for (SClient& client : m_clients)
			m_ring.Cancel(client.pConnection->GetSocket());
		m_ring.Run(0, *this);
	}
	m_clients.clear();
	m_clientOfPlayer.clear();
}
