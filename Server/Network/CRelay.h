// Sends one RPC to many clients, and decides who gets a sync record.
//
// Sending to many: the message is written once, in exactly the layout the RPC4 plug-in's
// Call writes (message id, call id, compressed name, the blocking flag, the payload from a
// byte boundary), and handed to the peer once per receiver. Broadcasts of the network
// module go this way too.
//
// Sync records: without streaming (CStreamer off) a record goes to every joined player but
// the one it skips. With streaming it goes at once to the players near where it puts what
// it moves, and to everybody at most once per far interval per key (CStreamer's budget).
// A record held back from the far clients is sent to them by the sender's Pulse once the
// sender has been quiet for QUIET_MS and the budget allows, so a sender that stops is
// shown where it stopped. Who counts as far then differs by sender:
//   - a player: every joined player not paired with it (CStreamer pairs: near at the last
//     record of either of the two);
//   - an unoccupied vehicle: every joined player beyond the distance of where the vehicle's
//     record put it, measured when the held record is sent.
//
// Owned by the network module; main thread only. The lists below are members reused by
// every call, so a relay allocates nothing once they have grown.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>
#include "Common.h"
#include "CVector3.h"
#include "Network/SendRules.h"
#include "RakNetTypes.h"

namespace RakNet
{
class BitStream;
class RakPeerInterface;
} // namespace RakNet
class CStreamer;
struct SWorld;

class CRelay
{
public:
	// A player or vehicle whose records are relayed, asked again when its held-back record
	// falls due.
	class CSource
	{
	public:
		// Writes the latest record as it is to be sent now and names its RPC; false when
		// there is nothing to send any more (the vehicle it names is gone).
		virtual bool WriteLatestRecord(RakNet::BitStream* pPayload, const char** pszRPC) = 0;
		// The client that never gets this source's records (the player itself, a vehicle's
		// last syncer); INVALID_ENTITY_ID drops a held-back record unsent.
		virtual EntityId GetRelaySkipId() const = 0;

	protected:
		~CSource() = default;
	};

	// A sender whose last record is this old has paused (clients send many a second).
	static constexpr uint32_t QUIET_MS = 100;

	// world: the joined players it sends to and the streamer that decides near and far.
	CRelay(RakNet::RakPeerInterface* pPeer, SWorld& world);

	// Appends to pOut the message RPC4's Call sends for szRPC with that payload (null for
	// none); the payload is read from its start and not modified otherwise.
	static void WriteCallMessage(const char* szRPC, RakNet::BitStream* pPayload, RakNet::BitStream* pOut);

	// The RPC to each listed system index that has a connection, in the list's order.
	void SendEach(const char* szRPC, RakNet::BitStream* pPayload, const SSendRules& rules,
	              const std::vector<EntityId>& players);
	// The RPC to every joined player except skipId (every one for INVALID_ENTITY_ID).
	void SendToAllBut(const char* szRPC, RakNet::BitStream* pPayload, const SSendRules& rules, EntityId skipId);

	// A player's record: the player is placed where the record puts it, then the record is
	// relayed. Returns the players that came into range of it (ascending; empty without
	// streaming), valid until the next relay: they have just been sent this record and
	// lack theirs.
	const std::vector<EntityId>& RelayPlayerRecord(EntityId playerId, const CVector3& vecPosition, const char* szRPC,
	                                               RakNet::BitStream* pPayload);
	// An unoccupied vehicle's record, skipping its last syncer; measured from vecPosition.
	void RelayVehicleRecord(EntityId vehicleId, EntityId syncerId, const CVector3& vecPosition, const char* szRPC,
	                        RakNet::BitStream* pPayload);

	// Sends the source's held-back record to its far clients when it is due (see above).
	void PulsePlayer(EntityId playerId, CSource& source);
	void PulseVehicle(EntityId vehicleId, CSource& source);

	// The sender is gone: its held-back record is dropped.
	void ForgetPlayer(EntityId playerId);
	void ForgetVehicle(EntityId vehicleId);

private:
	enum eFarList
	{
		FAR_UNPAIRED,
		FAR_BY_DISTANCE
	};

	struct SHeld
	{
		unsigned int ulLastRecord = 0;
		CVector3 vecPosition;
	};

	// Sends to the near ones in m_near, or to all when the key's far budget allows; holds
	// the record back from the far clients otherwise.
	void Relay(uint32_t uiKey, EntityId skipId, const CVector3& vecPosition, const char* szRPC,
	           RakNet::BitStream* pPayload);
	void PulseHeld(uint32_t uiKey, CSource& source, eFarList farList);

	RakNet::RakPeerInterface* m_pPeer;
	SWorld& m_world;
	CStreamer& m_streamer;
	// Keys (CStreamer::PlayerKey, VehicleKey) whose last record the far clients still lack.
	std::unordered_map<uint32_t, SHeld> m_held;
	// Scratch lists: near a record, newly near a player, the receivers of one send.
	std::vector<EntityId> m_near;
	std::vector<EntityId> m_entered;
	std::vector<EntityId> m_receivers;
	std::vector<RakNet::SystemAddress> m_targets; // SendEach's connections, reused
};
