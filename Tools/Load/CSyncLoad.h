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

#include "Support/TestClient.h"

struct SSyncLoadResult
{
	size_t uiClients = 0;
	size_t uiSenders = 0;          // clients that sent records; the others only listen
	uint64_t ulSent = 0;           // records sent by all clients
	uint64_t ulReceived = 0;       // relayed records received by all clients
	double dSendSeconds = 0.0;     // length of the sending phase
	double dTotalSeconds = 0.0;    // sending phase plus the drain after it

	// Each record is relayed to every other client.
	uint64_t Expected() const { return uiClients > 1 ? ulSent * (uiClients - 1) : 0; }
	double SentPerSecond() const { return dSendSeconds > 0.0 ? ulSent / dSendSeconds : 0.0; }
	double ReceivedPerSecond() const { return dSendSeconds > 0.0 ? ulReceived / dSendSeconds : 0.0; }
	// Share of the expected relays that arrived (relays are unreliable by design).
	double DeliveredShare() const { return Expected() ? (double)ulReceived / (double)Expected() : 0.0; }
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

	uint64_t PumpAndCount();
};
