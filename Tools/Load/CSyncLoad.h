// CSyncLoad: a crowd of RakNet test clients that join a server and stream on-foot
// records ("RPC_PlayerSync") at a fixed rate, counting the relays each receives.
//
// Used by the qrvt-load tool and by the relay benchmark. Every client is pumped
// from the calling thread; every loop is bounded by the run's duration. Only for
// servers on this machine: Connect refuses hosts outside the loopback range, so a
// mistyped address never aims the load at someone else's server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "CVector3.h"
#include "TestClient/TestClient.h"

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
	// The least records a second any sending client managed (its schedule was 'rate').
	double dSlowestSenderRate = 0.0;

	// Each record is relayed to every other client.
	uint64_t Expected() const { return uiClients > 1 ? ulSent * (uiClients - 1) : 0; }
	double SentPerSecond() const { return dSendSeconds > 0.0 ? ulSent / dSendSeconds : 0.0; }
	double ReceivedPerSecond() const { return dSendSeconds > 0.0 ? ulReceived / dSendSeconds : 0.0; }
	// Share of the expected relays that arrived (relays are unreliable by design).
	double DeliveredShare() const { return Expected() ? (double)ulReceived / (double)Expected() : 0.0; }
	double NearDeliveredShare() const { return ulExpectedNear ? (double)ulReceivedNear / (double)ulExpectedNear : 0.0; }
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

class CSyncLoad
{
public:
	CSyncLoad();
	~CSyncLoad();

	// Connects and joins uiClients clients named strNickPrefix + index. False (see
	// GetError) when the host is not a loopback address or any client fails; the
	// clients that did join stay connected until Disconnect.
	bool Connect(const std::string& strHost, unsigned short usPort, size_t uiClients,
	             const std::string& strPassword = "", const std::string& strNickPrefix = "load");
	// The first uiSenders clients (0 or more than there are: every client) send
	// iRate records a second for iDurationMs, while all are pumped; then all are
	// pumped for iDrainMs more so relays in flight are counted.
	SSyncLoadResult Run(int iDurationMs, int iRate, size_t uiSenders = 0, int iDrainMs = 300);
	// Placement of the following runs (default: no clusters).
	void SetPlacement(const SSyncLoadPlacement& placement) { m_placement = placement; }
	// Clean quit of every client.
	void Disconnect();

	size_t GetClientCount() const { return m_clients.size(); }
	const std::string& GetError() const { return m_strError; }

	// Whether the text names an address in 127.0.0.0/8, "localhost" or "::1".
	static bool IsLoopbackHost(const std::string& strHost);
	// Resident set size of the process in KiB (VmRSS in /proc/<pid>/status); -1
	// when it cannot be read.
	static long ReadRssKiB(pid_t pid);
	// User plus system CPU time the process has used, in seconds (fields 14 and 15
	// of /proc/<pid>/stat); -1 when it cannot be read.
	static double ReadCpuSeconds(pid_t pid);

private:
	std::vector<std::unique_ptr<TestClient>> m_clients;
	std::string m_strError;
	SSyncLoadPlacement m_placement;
	// Client index of each player id the server gave (for telling near from far relays).
	std::vector<size_t> m_clientOfPlayer;

	uint64_t PumpAndCount(SSyncLoadResult* pResult = nullptr);
};
