#include "CSyncLoad.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <unistd.h>

#include "Entities/SyncRecords.h"

namespace
{
typedef std::chrono::steady_clock Clock;

double SecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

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

CVector3 SSyncLoadPlacement::PositionOf(size_t uiClient, uint64_t ulSequence) const
{
	if (uiClusters == 0)
		return CVector3(100.0f + (float)uiClient, (float)(ulSequence % 1000) * 0.1f, 20.0f);
	// Each client walks its own circle (radius and phase from its index) at about 1.5
	// units a second, so clients keep moving across cell borders but stay in their cluster.
	float fRadius = fSpread * (0.25f + 0.75f * (float)((uiClient * 7919) % 101) / 100.0f);
	float fAngle = (float)(uiClient % 360) * 0.0174533f + (float)ulSequence * 0.05f * 1.5f / std::max(fRadius, 1.0f);
	float fCentre = fGap * (float)ClusterOf(uiClient);
	return CVector3(fCentre + fRadius * std::cos(fAngle), fRadius * std::sin(fAngle), 20.0f);
}

CSyncLoad::CSyncLoad() {}

CSyncLoad::~CSyncLoad()
{
	Disconnect();
}

bool CSyncLoad::IsLoopbackHost(const std::string& strHost)
{
	if (strHost == "localhost" || strHost == "::1")
		return true;
	in_addr address;
	if (inet_pton(AF_INET, strHost.c_str(), &address) != 1)
		return false;
	return (ntohl(address.s_addr) >> 24) == 127;
}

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
	if (sscanf(strLine.c_str() + sEnd + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ulUser,
	           &ulSystem) != 2)
		return -1.0;
	long lTicks = sysconf(_SC_CLK_TCK);
	return lTicks > 0 ? (double)(ulUser + ulSystem) / (double)lTicks : -1.0;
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

	for (size_t i = 0; i < uiClients; i++)
	{
		std::unique_ptr<TestClient> pClient(new TestClient());
		if (!pClient->Connect(strHost, usPort, strPassword))
		{
			m_strError = "client " + std::to_string(i) + ": connection failed (RakNet message " +
			             std::to_string(pClient->GetConnectResult()) + ")";
			return false;
		}
		std::string strNick = strNickPrefix + std::to_string(i);
		if (!pClient->Join(strNick, "LOAD" + std::to_string(i)))
		{
			m_strError = "client " + std::to_string(i) + ": join as '" + strNick + "' refused or timed out";
			if (i >= 8 && pClient->Count("RPC_ConnectionRejected") > 0)
				m_strError += " (more than 8 clients from one address need the server's -maxplayersperaddress)";
			return false;
		}
		pClient->ClearReceived();
		uint32_t uiPlayerId = pClient->GetPlayerId();
		if (uiPlayerId < 65536)
		{
			if (m_clientOfPlayer.size() <= uiPlayerId)
				m_clientOfPlayer.resize(uiPlayerId + 1, SIZE_MAX);
			m_clientOfPlayer[uiPlayerId] = m_clients.size();
		}
		m_clients.push_back(std::move(pClient));
	}
	return true;
}

uint64_t CSyncLoad::PumpAndCount(SSyncLoadResult* pResult)
{
	uint64_t ulReceived = 0;
	for (size_t uiClient = 0; uiClient < m_clients.size(); uiClient++)
	{
		std::unique_ptr<TestClient>& pClient = m_clients[uiClient];
		pClient->Pump();
		if (pResult && pResult->bClustered)
		{
			size_t uiCluster = m_placement.ClusterOf(uiClient);
			for (const TestClient::RPC& rpc : pClient->Received())
			{
				if (rpc.name != "RPC_PlayerSync")
					continue;
				ulReceived++;
				uint64_t ulSender = rpc.U("playerId");
				bool bNear = ulSender < m_clientOfPlayer.size() && m_clientOfPlayer[ulSender] != SIZE_MAX &&
				             m_placement.ClusterOf(m_clientOfPlayer[ulSender]) == uiCluster;
				if (bNear)
					pResult->ulReceivedNear++;
				else
					pResult->ulReceivedFar++;
			}
		}
		else
			ulReceived += pClient->Count("RPC_PlayerSync");
		// Everything is recorded by the client; drop it so a long run stays small.
		pClient->ClearReceived();
	}
	return ulReceived;
}

SSyncLoadResult CSyncLoad::Run(int iDurationMs, int iRate, size_t uiSenders, int iDrainMs)
{
	SSyncLoadResult result;
	result.uiClients = m_clients.size();
	if (uiSenders == 0 || uiSenders > m_clients.size())
		uiSenders = m_clients.size();
	result.uiSenders = uiSenders;
	result.bClustered = m_placement.uiClusters > 0;
	if (m_clients.empty() || iDurationMs <= 0 || iRate <= 0)
		return result;

	// Whatever arrived before the run (joins of the others, spawns) is not counted.
	PumpAndCount();

	std::vector<uint64_t> sent(uiSenders, 0);
	Clock::time_point start = Clock::now();
	Clock::time_point sendEnd = start + std::chrono::milliseconds(iDurationMs);
	while (Clock::now() < sendEnd)
	{
		// Every client catches up with its schedule, at most one second's worth at a
		// time so a stalled loop does not burst.
		uint64_t ulDue = (uint64_t)(SecondsSince(start) * iRate);
		for (size_t i = 0; i < uiSenders; i++)
		{
			uint64_t ulBurst = std::min<uint64_t>(ulDue - std::min(ulDue, sent[i]), (uint64_t)iRate);
			for (uint64_t n = 0; n < ulBurst; n++)
			{
				m_clients[i]->SendRPCBytes("RPC_PlayerSync",
				                           MakeOnFootRecord(m_placement.PositionOf(i, sent[i]), sent[i]),
				                           UNRELIABLE_SEQUENCED, LOW_PRIORITY);
				sent[i]++;
				result.ulSent++;
			}
		}
		result.ulReceived += PumpAndCount(&result);
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	result.dSendSeconds = SecondsSince(start);
	for (size_t i = 0; i < uiSenders; i++)
	{
		double dRate = sent[i] / result.dSendSeconds;
		if (i == 0 || dRate < result.dSlowestSenderRate)
			result.dSlowestSenderRate = dRate;
		if (result.bClustered)
		{
			// Receivers of a record of client i: the other clients of its cluster.
			size_t uiCluster = m_placement.ClusterOf(i), uiMembers = 0;
			for (size_t j = 0; j < m_clients.size(); j++)
				uiMembers += (j != i && m_placement.ClusterOf(j) == uiCluster) ? 1 : 0;
			result.ulExpectedNear += sent[i] * uiMembers;
		}
	}

	Clock::time_point drainEnd = Clock::now() + std::chrono::milliseconds(std::max(0, iDrainMs));
	while (Clock::now() < drainEnd)
	{
		result.ulReceived += PumpAndCount(&result);
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	result.ulReceived += PumpAndCount(&result);
	result.dTotalSeconds = SecondsSince(start);
	return result;
}

void CSyncLoad::Disconnect()
{
	for (std::unique_ptr<TestClient>& pClient : m_clients)
		pClient->Disconnect();
	m_clients.clear();
}
