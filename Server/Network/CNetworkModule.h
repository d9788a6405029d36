// The server's one RakNet peer and its RPC4 plug-in. Created by the core, started once,
// pulsed first in every main-loop pass. Everything here runs on the main thread.
#pragma once

#include <vector>
#include "Common.h"
#include "RakPeerInterface.h"
#include "RPC4Plugin.h"
#include "BitStream.h"
#include "PacketPriority.h"
#include "Network/SendRules.h"
#include "Network/CAddressGuard.h"
#include "Network/CConnectionTable.h"
#include "Network/CDatagramGuard.h"
#include "Network/CRPCPacketGuard.h"
#include "Network/CNetworkRPC.h"
#include "Network/CRelay.h"

class CWhoWas;
struct SWorld;

// Values are shared with the client and with scripts.
enum eNetworkState
{
	NETSTATE_NONE = 0,
	NETSTATE_TIMEOUT = 1,
	NETSTATE_DISCONNECTED = 2,
	NETSTATE_CONNECTING = 3,
	NETSTATE_CONNECTED = 4
};

class CNetworkModule
{
public:
	// Creates the peer and the RPC plug-in and registers the client RPC handlers.
	// The peer is not started yet. world: the players and everything the handlers act on;
	// whoWas: where players who quit cleanly are remembered.
	CNetworkModule(SWorld& world, CWhoWas& whoWas);

	// Messages of one connection received and not yet handled by the main loop; more end
	// the connection.
	static const unsigned int MAX_MESSAGES_WAITING_PER_CONNECTION = 8192;
	// Notifies connected clients (up to 500 ms), unregisters the handlers, frees the peer.
	~CNetworkModule();

	// Binds to "serverip":"port" and accepts up to "maxplayers" connections.
	// False (and nothing logged) when the peer could not start; the server then runs
	// without a network.
	bool Startup();

	// Drains every pending packet; RPC handlers run from here.
	void Pulse();

	// Sends a named RPC on ordering channel 0. playerId is the system index of a connected
	// client, or INVALID_ENTITY_ID. bBroadcast false: only playerId receives it (nobody for
	// INVALID_ENTITY_ID); true: every joined player except playerId (every joined player for
	// INVALID_ENTITY_ID); a connection that has not joined receives no broadcast. A call to
	// an index without a connection sends nothing.
	// pBitStream may be null for an empty payload; it is not modified.
	void Send(const char* szIdentifier, RakNet::BitStream* pBitStream, const SSendRules& rules, EntityId playerId,
	          bool bBroadcast);

	// Sends to many clients (broadcasts go through it) and relays sync records near and far.
	CRelay& GetRelay() { return m_relay; }

	// Closes the connection once everything sent to it so far has arrived (a refusal is
	// read before the disconnection); the client is told it was disconnected.
	void CloseAfterSending(EntityId connection);
	// True from CloseAfterSending until the connection is gone: its requests are not handled.
	bool IsClosing(EntityId connection) const { return m_connections.IsClosing(connection); }

	// Last ping of the connection with that system index in ms; -1 when not connected.
	int GetPlayerPing(EntityId playerId);

	RakNet::RakPeerInterface* GetRakPeer() const { return m_pRakPeer; }
	RakNet::RPC4* GetRPC() const { return m_pRPC; }
	// The client RPC handlers and what they remember per connection.
	CNetworkRPC& GetRPCHandlers() { return m_rpcHandlers; }

	// The settings read at start-up: how long a connection may stay without joining
	// ("jointimeout", seconds), and the global bound on half-open connections.
	static unsigned int ReadJoinTimeoutMs();
	static unsigned int ReadHalfOpenTotal();

	static constexpr unsigned int DEFAULT_JOIN_TIMEOUT_SECONDS = 10;

private:
	void UpdateNetwork();
	// A connection finished connecting; one over the per-address limit is refused at once.
	void OpenConnection(RakNet::Packet* pPacket);
	// Closes the connections that have not joined in time.
	void CloseUnjoined();
	void LogRateLimited(const char* szLine);

	SWorld& m_world;
	CWhoWas& m_whoWas;
	RakNet::RakPeerInterface* m_pRakPeer;
	CRelay m_relay;
	eNetworkState m_eNetworkState;
	RakNet::RPC4* m_pRPC;
	CNetworkRPC m_rpcHandlers;
	// Attached before the RPC plug-in so it sees every packet first.
	CRPCPacketGuard m_packetGuard;
	CDatagramGuard m_datagramGuard;
	// The peer asks it from its own thread until the peer is destroyed, which the destructor's
	// body does before any member goes.
	CAddressGuard m_addressGuard;
	CConnectionTable m_connections;
	unsigned int m_uiJoinTimeoutMs = DEFAULT_JOIN_TIMEOUT_SECONDS * 1000;
	uint64_t m_ulLastJoinCheckMs = 0;
	// Lines about closed connections: at most a few per interval, the rest counted.
	uint64_t m_ulLogIntervalStart = 0;
	unsigned int m_uiLogLines = 0;
	unsigned int m_uiLogSuppressed = 0;
};
