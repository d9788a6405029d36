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
#include <set>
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

struct SWorld;

class CNetworkRPC
{
public:
	// world: what the handlers act on.
	explicit CNetworkRPC(SWorld& world);
	~CNetworkRPC();

	// Registers the sixteen client RPC names once; a second call does nothing. RPC4 calls
	// its handlers without context: they reach this instance, the one registered.
	void Register(RakNet::RPC4* pRPC);
	// Removes them again; does nothing when not registered.
	void Unregister(RakNet::RPC4* pRPC);
	bool IsRegistered() const { return m_bRegistered; }
	// The dispatch of a client RPC name (the path RakNet's call takes); null for a name
	// clients do not send.
	typedef void (*Handler_t)(CNetworkRPC&, RakNet::BitStream*, RakNet::Packet*);
	static Handler_t FindHandler(const char* szName);

	// Counts a dropped short payload and logs the first one of the connection.
	void ReportMalformed(const char* szRPC, RakNet::Packet* pPacket);
	// A new connection in that slot starts with a clean record of what was logged about it
	// (malformed payloads, refused handshakes, renames and client events).
	void ResetConnection(EntityId playerId);
	unsigned int GetMalformedCount(const char* szRPC) const;

	// Sends the connection "RPC_ConnectionRejected" with the reason (scripts' handlers of
	// "onPlayerConnectionRejected" decide whether the client shows its default message).
	// The caller closes the connection after it.
	void Refuse(EntityId connection, eRejectReason reason);
	// "maxplayersperaddress": connections (joined or not) one IP address may hold; 0: no limit.
	static int GetPlayersPerAddress();

	// For the handlers (CNetworkRPC.cpp).
	// What has been logged about the connection in one slot (any connection, player or not).
	// A new connection in the slot starts with a clean record (ResetConnection).
	struct SConnectionLog
	{
		// Its first malformed payload has been logged.
		bool bMalformed = false;
		// Refusals of its handshake logged so far.
		unsigned int uiRefusals = 0;
		// When its player last had a refused rename logged (0: never).
		unsigned int uiRenameRefusedAt = 0;
		// The connection whose refused client event has been logged (one line per connection).
		RakNet::RakNetGUID eventRefusedBy = RakNet::UNASSIGNED_RAKNET_GUID;
	};
	SWorld& World() { return m_world; }
	// The sender's record; null for an index outside the table (then everything is logged).
	SConnectionLog* LogOf(EntityId connection);
	// True the first time for a script: its "onPlayerChat" handler muted a line by mistake.
	bool TakeChatHint(const std::string& strScriptPath);
	// Kept for the life of the instance and reset before each refusal.
	RakNet::BitStream& RejectStream() { return m_bsReject; }

private:
	SWorld& m_world;
	bool m_bRegistered = false;
	std::map<std::string, unsigned int> m_malformedCounts;
	// Indexed by RakNet system index.
	std::vector<SConnectionLog> m_connectionLogs;
	std::set<std::string> m_hintedScripts;
	RakNet::BitStream m_bsReject;
};
