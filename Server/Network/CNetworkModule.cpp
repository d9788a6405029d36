#include "Network/CNetworkModule.h"

#include "CCore.h"
#include "CLogFile.h"
#include "CPulseWait.h"
#include "CSettings.h"
#include "CWhoWas.h"
#include "MessageIdentifiers.h"
#include "Network/CNetworkRPC.h"
#include "Entities/CPlayerManager.h"
#include "Entities/CStreamer.h"
#include "TestLimits.h"
#include "RakPeer.h"

// How often RakNet's update thread wakes while nobody is connected or connecting (it
// wakes at once for any datagram); with connections it keeps its 10 ms.
#define NETWORK_IDLE_UPDATE_MS 100

RakNet::RPC4* CNetworkModule::m_pRPC = nullptr;

CNetworkModule::CNetworkModule()
{
	m_pRakPeer = RakNet::RakPeerInterface::GetInstance();
	m_pRPC = RakNet::RPC4::GetInstance();
	m_pRakPeer->AttachPlugin(&m_packetGuard);
	m_pRakPeer->AttachPlugin(m_pRPC);
	// A plug-in of the reliability layer can only be attached while the peer is stopped.
	m_pRakPeer->AttachPlugin(&m_datagramGuard);
	CNetworkRPC::Register(m_pRPC);
	m_addressGuard.Attach(static_cast<RakNet::RakPeer*>(m_pRakPeer), CAddressGuard::ReadSettings());
	m_eNetworkState = NETSTATE_NONE;
}

CNetworkModule::~CNetworkModule()
{
	m_pRakPeer->Shutdown(500, 0, LOW_PRIORITY);
	CNetworkRPC::Unregister(m_pRPC);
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
	CStreamer::Get().ReadSettings();

	if (!strPassword.IsEmpty())
		m_pRakPeer->SetIncomingPassword(strPassword.Get(), (int)strPassword.GetLength());

	return true;
}

void CNetworkModule::Pulse()
{
	UpdateNetwork();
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
			CPlayerManager* pPlayerManager = Core::Players();

			switch (pPacket->data[0])
			{
				case ID_NEW_INCOMING_CONNECTION:
					CNetworkRPC::ResetConnection(playerId);
					CLogFile::Printf("[network] Incoming connection from %s.",
					                 pPacket->systemAddress.ToString(true, ':'));
					break;

				case ID_DISCONNECTION_NOTIFICATION:
					if (pPlayerManager && pPlayerManager->IsActive(playerId))
					{
						CNetworkPlayer* pPlayer = pPlayerManager->Get(playerId);
						CWhoWas::Add(pPlayer->GetNick(), pPlayer->GetSerial(),
						             pPacket->systemAddress.ToString(true, ':'));
						pPlayerManager->Remove(playerId, DISCONNECT_QUIT);
					}
					break;

				case ID_CONNECTION_LOST:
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

void CNetworkModule::Call(const char* szIdentifier, RakNet::BitStream* pBitStream, PacketPriority priority,
                          PacketReliability reliability, EntityId playerId, bool bBroadcast)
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
	const char cOrderingChannel = (reliability == UNRELIABLE_SEQUENCED) ? 1 : 0;
	m_pRPC->Call(szIdentifier, pBitStream, priority, reliability, cOrderingChannel, systemAddress, bBroadcast);
}

void CNetworkModule::CallEach(const char* szIdentifier, RakNet::BitStream* pBitStream, PacketPriority priority,
                              PacketReliability reliability, const std::vector<EntityId>& players)
{
	if (players.empty())
		return;
	// Exactly the message RPC4::Call writes, built once instead of once per receiver. The
	// plug-in keeps its sub-identifiers private; a call is the first, 0.
	const RakNet::MessageID RPC4_CALL = 0;
	RakNet::BitStream out;
	out.Write((RakNet::MessageID)ID_RPC_PLUGIN);
	out.Write(RPC4_CALL);
	out.WriteCompressed(szIdentifier);
	out.Write(false);
	if (pBitStream)
	{
		pBitStream->ResetReadPointer();
		out.AlignWriteToByteBoundary();
		out.Write(pBitStream);
	}
	const char cOrderingChannel = (reliability == UNRELIABLE_SEQUENCED) ? 1 : 0;
	for (EntityId playerId : players)
	{
		RakNet::SystemAddress systemAddress = m_pRakPeer->GetSystemAddressFromIndex((unsigned int)playerId);
		if (systemAddress != RakNet::UNASSIGNED_SYSTEM_ADDRESS)
			m_pRakPeer->Send(&out, priority, reliability, cOrderingChannel, systemAddress, false);
	}
}

int CNetworkModule::GetPlayerPing(EntityId playerId)
{
	RakNet::SystemAddress systemAddress = m_pRakPeer->GetSystemAddressFromIndex((unsigned int)playerId);
	if (systemAddress == RakNet::UNASSIGNED_SYSTEM_ADDRESS)
		return -1;
	return m_pRakPeer->GetLastPing(systemAddress);
}
