// CSyncLoad: a crowd of clients that join a server and stream on-foot records
// ("RPC_PlayerSync") at a fixed rate, counting the relays each receives.
//
// Used by the qrvt-load tool and by the benchmarks. Each client is a CLoadConnection on a
// socket of its own; the whole crowd runs on the calling thread, waking on its sockets and
// its send schedule. The sockets are served through one io_uring (CLoadRing) where the
// kernel allows it, or read one by one after epoll says which, so the load tool's own cost
// stays small next to the server's. Every loop is bounded by the run's duration. Only for servers on this
// machine: Connect refuses hosts outside the loopback range, so a mistyped address never
// aims the load at someone else's server. A crowd is used from one thread only: the ring
// takes submissions from the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "CVector3.h"
#include "CLoadConnection.h"
#include "CLoadRing.h"

struct SSyncLoadResult
{
	size_t uiClients = 0;
	size_t uiSenders = 0;       // clients that sent records; the others only listen
	uint64_t ulSent = 0;        // records sent by all clients
	uint64_t ulReceived = 0;    // relayed records received by all clients
	double dSendSeconds = 0.0;  // length of the sending phase
	double dTotalSeconds = 0.0; // sending phase plus the drain after it
	// With clusters: relays between clients of one cluster (near) and of different ones.
	bool bClustered = false;
	uint64_t ulExpectedNear = 0; // each record to every other client of its cluster
	uint64_t ulReceivedNear = 0;
	uint64_t ulReceivedFar = 0;
	// The least records a second any sending client managed: its share of the records due
	// by its schedule by the end of the run, times the rate.
	double dSlowestSenderRate = 0.0;
	// Datagrams with data the clients received during the run (the server packs the
	// messages of one connection into one datagram per send cycle).
	uint64_t ulDatagrams = 0;
	// CPU time the load tool itself used during the run (user + system).
	double dToolCpuSeconds = 0.0;

	// Each record is relayed to every other client.
	uint64_t Expected() const { return uiClients > 1 ? ulSent * (uiClients - 1) : 0; }
	double SentPerSecond() const { return dSendSeconds > 0.0 ? ulSent / dSendSeconds : 0.0; }
	double ReceivedPerSecond() const { return dSendSeconds > 0.0 ? ulReceived / dSendSeconds : 0.0; }
	// Share of the expected relays that arrived (relays are unreliable by design).
	double DeliveredShare() const { return Expected() ? (double)ulReceived / (double)Expected() : 0.0; }
	double NearDeliveredShare() const { return ulExpectedNear ? (double)ulReceivedNear / (double)ulExpectedNear : 0.0; }
	// The load tool's CPU per client, in percent of one core.
	double ToolCpuPercentPerClient() const
	{
		return uiClients && dTotalSeconds > 0.0 ? dToolCpuSeconds / dTotalSeconds * 100.0 / (double)uiClients : 0.0;
	}
};

// One on-foot record at that position: a walking player whose health and weapon stay the
// same, so the server raises no change events after the first record.
std::vector<uint8_t> MakeOnFootRecord(const CVector3& vecPosition, uint64_t ulSequence);

// Where the clients stand. Without clusters every client stands on its own spot in a row
// one unit apart. With K clusters client i belongs to cluster i % K; cluster k's centre is
// fGap * k along x, and its clients walk circles of up to fSpread units around it, so
// all clients of a cluster are within 2 * fSpread of each other and clients of different
// clusters at least fGap - 2 * fSpread apart.
struct SSyncLoadPlacement
{
	size_t uiClusters = 0;
	float fSpread = 20.0f;
	float fGap = 1000.0f;

	size_t ClusterOf(size_t uiClient) const { return uiClusters ? uiClient % uiClusters : 0; }
	// Position of the client at its record number ulSequence (30 a second: a walk).
	CVector3 PositionOf(size_t uiClient, uint64_t ulSequence) const;
};

class CSyncLoad : private ILoadMessageSink, private ILoadDatagramSink
{
public:
	CSyncLoad();
	~CSyncLoad();

	// Connects and joins uiClients clients named strNickPrefix + index, at most
	// SetJoinConcurrency of them connecting at a time. False (see GetError) when the host
	// is not a loopback address or any client fails; the clients that did join stay
	// connected until Disconnect.
	bool Connect(const std::string& strHost, unsigned short usPort, size_t uiClients,
	             const std::string& strPassword = "", const std::string& strNickPrefix = "load");
	// The first uiSenders clients (0 or more than there are: every client) send
	// iRate records a second for iDurationMs, while all receive; then all receive for
	// iDrainMs more so relays in flight are counted.
	SSyncLoadResult Run(int iDurationMs, int iRate, size_t uiSenders = 0, int iDrainMs = 300);
	// Keeps every connection answered (acknowledgements, pings) for iMs without sending.
	void Pump(int iMs);
	// Placement of the following runs (default: no clusters).
	void SetPlacement(const SSyncLoadPlacement& placement) { m_placement = placement; }
	// Connections in their handshake at once (default 4, the server's default
	// "halfopenperaddress"); raise both together to join a crowd faster.
	void SetJoinConcurrency(size_t uiConcurrency) { m_uiJoinConcurrency = uiConcurrency ? uiConcurrency : 1; }
	// Clean quit of every client.
	void Disconnect();
	// Whether the sockets are served through an io_uring (false: epoll).
	bool UsesRing() const { return m_ring.IsOpen(); }

	size_t GetClientCount() const { return m_clients.size(); }
	const std::string& GetError() const { return m_strError; }
	// Seconds from the first connection request to the last client's join.
	double GetJoinSeconds() const { return m_dJoinSeconds; }

	// Whether the text names an address in 127.0.0.0/8 or "localhost".
	static bool IsLoopbackHost(const std::string& strHost);
	// Resident set size of the process in KiB (VmRSS in /proc/<pid>/status); -1
	// when it cannot be read.
	static long ReadRssKiB(pid_t pid);
	// User plus system CPU time the process has used, in seconds (fields 14 and 15
	// of /proc/<pid>/stat); -1 when it cannot be read.
	static double ReadCpuSeconds(pid_t pid);

private:
	struct SClient
	{
		std::unique_ptr<CLoadConnection> pConnection;
		uint32_t uiPlayerId = UINT32_MAX;
		bool bInitialDataSent = false;
		bool bJoined = false;
		bool bRejected = false;
	};
	// The bytes every call of one RPC begins with, up to its payload.
	struct SRpcHeader
	{
		std::vector<uint8_t> bytes;
		size_t uiBits = 0;
		bool Matches(const uint8_t* pData, size_t sBytes) const;
	};

	// RPC names are encoded by RakNet's string compressor, which exists while referenced.
	struct SCompressorReference
	{
		SCompressorReference();
		~SCompressorReference();
	};

	SCompressorReference m_compressorReference;
	std::vector<SClient> m_clients;
	std::string m_strError;
	SSyncLoadPlacement m_placement;
	size_t m_uiJoinConcurrency = 4;
	double m_dJoinSeconds = 0.0;
	int m_iEpoll = -1;
	CLoadRing m_ring;
	// Tags of the ring's receives: the crowd's generation above the client's index, so a
	// datagram of a socket from before a Disconnect reaches nobody.
	uint64_t m_ulGeneration = 0;
	uint64_t m_ulNowMs = 0;
	uint64_t m_ulNextUpdateMs = 0;
	SRpcHeader m_syncHeader, m_initialDataHeader, m_rejectedHeader;
	// Client index of each player id the server gave (for telling near from far relays).
	std::vector<size_t> m_clientOfPlayer;
	// Where relays are counted while a run is on (null: they are read and dropped).
	SSyncLoadResult* m_pCounting = nullptr;

	static SRpcHeader MakeRpcHeader(const char* szName);
	void OnMessage(CLoadConnection& connection, const uint8_t* pData, size_t sBytes) override;
	void OnDatagram(uint64_t ulTag, const uint8_t* pData, size_t sBytes) override;
	void OnReceiveStopped(uint64_t ulTag) override;
	// The client a ring tag names, or null.
	SClient* ClientOfTag(uint64_t ulTag);
	void OnRelay(size_t uiReceiver, const uint8_t* pPayload, size_t sBytes);
	// Waits up to iWaitMs for datagrams, reads them, and runs the connections' timers.
	void Poll(int iWaitMs);
	bool OpenConnection(const sockaddr_in& server, const std::string& strPassword);
	void SendInitialData(SClient& client, const std::string& strNick, size_t uiIndex);
};
