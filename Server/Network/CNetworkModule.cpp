#include "Network/CNetworkModule.h"

#include <chrono>

#include "CLogFile.h"
#include "CPulseWait.h"
#include "CSettings.h"
#include "CWhoWas.h"
#include "MessageIdentifiers.h"
#include "Network/CNetworkRPC.h"
#include "Network/CRelay.h"
#include "Entities/CPlayerManager.h"
#include "Entities/CStreamer.h"
#include "Entities/World.h"
#include "TestLimits.h"
#include "RakPeer.h"

// How often RakNet's update thread wakes while nobody is connected or connecting (it
// wakes at once for any datagram); with connections it keeps its 10 ms.
#define NETWORK_IDLE_UPDATE_MS 100

namespace
{
// How often connections are checked for the join time.
const uint64_t JOIN_CHECK_INTERVAL_MS = 250;
const unsigned int LOG_LINES_PER_INTERVAL = 10;
const uint64_t LOG_INTERVAL_MS = 10000;

uint64_t NowMs()
{
	return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
	           std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}
} // namespace

CNetworkModule::CNetworkModule(SWorld& world, CWhoWas& whoWas)
    : m_world(world), m_whoWas(whoWas), m_pRakPeer(RakNet::RakPeerInterface::GetInstance()), m_relay(m_pRakPeer, world),
      m_pRPC(RakNet::RPC4::GetInstance()), m_rpcHandlers(world)
{
	m_pRakPeer->AttachPlugin(&m_packetGuard);
	m_pRakPeer->AttachPlugin(m_pRPC);
	// A plug-in of the reliability layer can only be attached while the peer is stopped.
	m_pRakPeer->AttachPlugin(&m_datagramGuard);
	m_rpcHandlers.Register(m_pRPC);
	m_addressGuard.Attach(static_cast<RakNet::RakPeer*>(m_pRakPeer), CAddressGuard::ReadSettings());
	static_cast<RakNet::RakPeer*>(m_pRakPeer)->SetHalfOpenTotal(ReadHalfOpenTotal());
	m_uiJoinTimeoutMs = ReadJoinTimeoutMs();
	m_eNetworkState = NETSTATE_NONE;
}

CNetworkModule::~CNetworkModule()
{
	m_pRakPeer->Shutdown(500, 0, LOW_PRIORITY);
	m_rpcHandlers.Unregister(m_pRPC);
	m_pRakPeer->DetachPlugin(m_pRPC);
	m_pRakPeer->DetachPlugin(&m_packetGuard);
	m_pRakPeer->DetachPlugin(&m_datagramGuard);
	RakNet::RPC4::DestroyInstance(m_pRPC);
	m_pRPC = nullptr;
	RakNet::RakPeerInterface::DestroyInstance(m_pRakPeer);
	m_pRakPeer = nullptr;
}

bool CNetworkModule::Startup()
{
	String strServerIP = CSettings::GetString("serverip");
	int iPort = CSettings::GetInteger("port");
	int iMaxPlayers = CSettings::GetInteger("maxplayers");
	String strPassword = CSettings::GetString("password");

	RakNet::SocketDescriptor socketDescriptor((unsigned short)iPort,
	                                          strServerIP.IsEmpty() ? nullptr : strServerIP.Get());
	// The main loop sleeps until a message is queued (or its next pulse is due);
	// with nobody connected, RakNet's own thread need not wake every 10 ms either.
	RakNet::RakPeer* pPeer = static_cast<RakNet::RakPeer*>(m_pRakPeer);
	pPeer->SetPacketQueuedCallback(CPulseWait::PacketQueuedCallback, nullptr);
	// A client sends some dozens of messages a second and the main loop takes them every
	// pass; one with this many waiting sends faster than they can be handled and is closed.
	pPeer->SetMaxMessagesWaitingPerSystem(MAX_MESSAGES_WAITING_PER_CONNECTION);
	pPeer->SetIdleUpdateInterval(NETWORK_IDLE_UPDATE_MS);
	// Thread priority 4 is what the server asks for; on Linux RakNet's threads ignore it.
	RakNet::StartupResult result = m_pRakPeer->Startup((unsigned int)iMaxPlayers, &socketDescriptor, 1, 4);
	if (result != RakNet::RAKNET_STARTED)
	{
		CLogFile::Printf("[error] Could not open the game port %s:%d (UDP): %s.",
		                 strServerIP.IsEmpty() ? "0.0.0.0" : strServerIP.Get(), iPort,
		                 result == RakNet::SOCKET_PORT_ALREADY_IN_USE ? "the port is already in use"
		                                                              : "the socket could not be bound");
		return false;
	}

	m_pRakPeer->SetMaximumIncomingConnections((unsigned short)iMaxPlayers);
	// A test run may shorten the silence that drops a peer (TestLimits.h).
	m_pRakPeer->SetTimeoutTime(TestLimit("PEER_TIMEOUT_MS", 10000), RakNet::UNASSIGNED_SYSTEM_ADDRESS);
	m_world.streamer.ReadSettings();

	if (!strPassword.IsEmpty())
		m_pRakPeer->SetIncomingPassword(strPassword.Get(), (int)strPassword.GetLength());

	return true;
}

unsigned int CNetworkModule::ReadJoinTimeoutMs()
{
	// The range is checked where settings are read.
	return (unsigned int)CSettings::GetInteger("jointimeout", DEFAULT_JOIN_TIMEOUT_SECONDS) * 1000;
}

unsigned int CNetworkModule::ReadHalfOpenTotal()
{
	// Not written: half the slots (at least 4), so half-open connections never take every
	// slot and real players always have room to finish connecting.
	if (CSettings::Exists("halfopentotal"))
		return (unsigned int)CSettings::GetInteger("halfopentotal", 0);
	int iMaxPlayers = CSettings::GetInteger("maxplayers", 32);
	return iMaxPlayers / 2 < 4 ? 4u : (unsigned int)(iMaxPlayers / 2);
}

void CNetworkModule::Pulse()
{
	UpdateNetwork();
	CloseUnjoined();
	m_addressGuard.Pulse();
	m_datagramGuard.Report();
}

void CNetworkModule::UpdateNetwork()
{
	RakNet::Packet* pPacket;
	while ((pPacket = m_pRakPeer->Receive()) != nullptr)
	{
		if (pPacket->length > 0)
		{
			EntityId playerId = pPacket->systemAddress.systemIndex;
			CPlayerManager* pPlayerManager = m_world.pPlayers;

			switch (pPacket->data[0])
			{
				case ID_NEW_INCOMING_CONNECTION:
					m_rpcHandlers.ResetConnection(playerId);
					CLogFile::Printf("[network] Incoming connection from %s.",
					                 pPacket->systemAddress.ToString(true, ':'));
					OpenConnection(pPacket);
					break;

				case ID_DISCONNECTION_NOTIFICATION:
					m_connections.Close(playerId);
					if (pPlayerManager && pPlayerManager->IsActive(playerId))
					{
						CNetworkPlayer* pPlayer = pPlayerManager->Get(playerId);
						m_whoWas.Add(pPlayer->GetNick(), pPlayer->GetSerial(),
						             pPacket->systemAddress.ToString(true, ':'));
						pPlayerManager->Remove(playerId, DISCONNECT_QUIT);
					}
					break;

				case ID_CONNECTION_LOST:
					m_connections.Close(playerId);
					if (pPlayerManager && pPlayerManager->IsActive(playerId))
						pPlayerManager->Remove(playerId, DISCONNECT_TIMEOUT);
					break;

				default:
					break;
			}
		}
		m_pRakPeer->DeallocatePacket(pPacket);
	}
}

void CNetworkModule::OpenConnection(RakNet::Packet* pPacket)
{
	EntityId connection = pPacket->systemAddress.systemIndex;
	std::string strAddress = pPacket->systemAddress.ToString(false);
	unsigned int uiOthers = m_connections.Open(connection, strAddress, NowMs());
	// Players per address count connections: one that never joins holds a slot as well.
	int iPerAddress = CNetworkRPC::GetPlayersPerAddress();
	if (iPerAddress <= 0 || uiOthers < (unsigned int)iPerAddress)
		return;
	m_rpcHandlers.Refuse(connection, REJECT_REASON_BANNED);
	CloseAfterSending(connection);
	String strLine("[rejected] Connection from %s refused. (Too many connections from %s - at most %d)",
	               pPacket->systemAddress.ToString(true, ':'), strAddress.c_str(), iPerAddress);
	LogRateLimited(strLine.Get());
}

void CNetworkModule::CloseUnjoined()
{
	uint64_t ulNow = NowMs();
	if (ulNow - m_ulLastJoinCheckMs < JOIN_CHECK_INTERVAL_MS)
		return;
	m_ulLastJoinCheckMs = ulNow;
	CPlayerManager* pPlayerManager = m_world.pPlayers;
	std::vector<EntityId> expired =
	    m_connections.Expired(ulNow, m_uiJoinTimeoutMs,
	                          [pPlayerManager](EntityId id) { return pPlayerManager && pPlayerManager->IsActive(id); });
	for (EntityId connection : expired)
	{
		RakNet::SystemAddress systemAddress = m_pRakPeer->GetSystemAddressFromIndex((unsigned int)connection);
		if (systemAddress == RakNet::UNASSIGNED_SYSTEM_ADDRESS)
		{
			m_connections.Close(connection);
			continue;
		}
		CloseAfterSending(connection);
		String strLine("[network] Closed the connection from %s: it did not join within %u s.",
		               systemAddress.ToString(true, ':'), m_uiJoinTimeoutMs / 1000);
		LogRateLimited(strLine.Get());
	}
}

void CNetworkModule::LogRateLimited(const char* szLine)
{
	uint64_t ulNow = NowMs();
	if (ulNow - m_ulLogIntervalStart >= LOG_INTERVAL_MS)
	{
		if (m_uiLogSuppressed != 0)
			CLogFile::Printf("[network] %u more lines about closed connections were not logged.", m_uiLogSuppressed);
		m_ulLogIntervalStart = ulNow;
		m_uiLogLines = 0;
		m_uiLogSuppressed = 0;
	}
	if (m_uiLogLines < LOG_LINES_PER_INTERVAL)
	{
		++m_uiLogLines;
		CLogFile::Printf("%s", szLine);
	}
	else
	{
		++m_uiLogSuppressed;
	}
}

void CNetworkModule::CloseAfterSending(EntityId connection)
{
	RakNet::SystemAddress systemAddress = m_pRakPeer->GetSystemAddressFromIndex((unsigned int)connection);
	if (systemAddress == RakNet::UNASSIGNED_SYSTEM_ADDRESS)
		return;
	m_connections.MarkClosing(connection);
	// The notification goes reliable and ordered on channel 0 behind whatever was sent there
	// (a refusal is sent there), and the peer drops the connection once all of it is
	// acknowledged, or when the client stops answering.
	m_pRakPeer->CloseConnection(systemAddress, true, 0, LOW_PRIORITY);
}

void CNetworkModule::Send(const char* szIdentifier, RakNet::BitStream* pBitStream, const SSendRules& rules,
                          EntityId playerId, bool bBroadcast)
{
	RakNet::SystemAddress systemAddress = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
	if (playerId != INVALID_ENTITY_ID)
	{
		systemAddress = m_pRakPeer->GetSystemAddressFromIndex((unsigned int)playerId);
		// No connection at that index: a direct send goes nowhere. A broadcast excluding
		// an absent player is a broadcast to everyone.
		if (systemAddress == RakNet::UNASSIGNED_SYSTEM_ADDRESS && !bBroadcast)
			return;
	}
	else if (!bBroadcast)
	{
		return;
	}

	// Sequenced sync relays travel on their own ordering channel. On channel 0 a reliable
	// ordered RPC (the sender's ping answer, sent at a higher priority) often overtakes a
	// relay queued before it, and the receiving peer then drops the relay as stale: about
	// half of all movement updates were lost with several players moving. RPC payloads and
	// the order of every reliable RPC are unchanged.
	if (bBroadcast)
	{
		m_relay.SendToAllBut(szIdentifier, pBitStream, rules, playerId);
		return;
	}
	m_pRPC->Call(szIdentifier, pBitStream, rules.priority, rules.reliability, rules.channel, systemAddress, false);
}

int CNetworkModule::GetPlayerPing(EntityId playerId)
{
	RakNet::SystemAddress systemAddress = m_pRakPeer->GetSystemAddressFromIndex((unsigned int)playerId);
	if (systemAddress == RakNet::UNASSIGNED_SYSTEM_ADDRESS)
		return -1;
	return m_pRakPeer->GetLastPing(systemAddress);
}
