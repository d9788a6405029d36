// Registration of the handlers for every RPC that clients send (one table of
// {Payload::NAME, handler} in the .cpp), and the handlers themselves. Handlers run on the main thread inside
// CNetworkModule::Pulse; the sender's RakNet system index is its player id.
//
// Every handler reads all its fields first, through the RPC's definition in
// Network/Payloads.h, and drops the whole RPC when the payload is too short for them:
// nothing is stored, relayed or acted on. Such drops are counted per RPC
// name and the first one per connection is logged as
// "[network] Malformed <RPC name> from <address>.".
#pragma once

#include <map>
#include <string>
#include <vector>
#include "Common.h"
#include "RPC4Plugin.h"
#include "BitStream.h"

// Values are fixed (also script constants).
enum eRejectReason
{
	REJECT_REASON_VERSION = 0,
	REJECT_REASON_NICKNAME = 1,
	REJECT_REASON_BANNED = 2
};

class CNetworkRPC
{
public:
	// Registers the sixteen client RPC names once; a second call does nothing.
	static void Register(RakNet::RPC4* pRPC);
	// Removes them again; does nothing when not registered.
	static void Unregister(RakNet::RPC4* pRPC);
	static bool IsRegistered() { return m_bRegistered; }
	// The function registered for a client RPC name (the same path RakNet calls); null for a
	// name clients do not send.
	typedef void (*Handler_t)(RakNet::BitStream*, RakNet::Packet*);
	static Handler_t FindHandler(const char* szName);

	// Counts a dropped short payload and logs the first one of the connection.
	static void ReportMalformed(const char* szRPC, RakNet::Packet* pPacket);
	// A new connection in that slot starts with a clean record of what was logged about it
	// (malformed payloads, refused handshakes, renames and client events).
	static void ResetConnection(EntityId playerId);
	static unsigned int GetMalformedCount(const char* szRPC);

	// Sends the connection "RPC_ConnectionRejected" with the reason (scripts' handlers of
	// "onPlayerConnectionRejected" decide whether the client shows its default message).
	// The caller closes the connection after it.
	static void Refuse(EntityId connection, eRejectReason reason);
	// "maxplayersperaddress": connections (joined or not) one IP address may hold; 0: no limit.
	static int GetPlayersPerAddress();

private:
	static bool m_bRegistered;
	static std::map<std::string, unsigned int> m_malformedCounts;
};
