// How a server-to-client payload travels: its priority, its reliability and its ordering
// channel. Every payload type in Network/Payloads.h names its rules (RULES), and every send
// of it uses them, so a payload cannot go out one way here and another way there.
#pragma once

#include "PacketPriority.h"

struct SSendRules
{
	PacketPriority priority;
	PacketReliability reliability;
	char channel;
};

namespace SendRules
{
// Sequenced sync relays travel on their own ordering channel 1, everything else on 0. On
// channel 0 a reliable ordered RPC sent at a higher priority (the sender's ping answer)
// often overtakes a relay queued before it, and the receiving peer then drops the relay as
// stale.
constexpr char ChannelOf(PacketReliability reliability)
{
	return reliability == UNRELIABLE_SEQUENCED ? 1 : 0;
}

constexpr SSendRules Make(PacketPriority priority, PacketReliability reliability)
{
	return SSendRules{priority, reliability, ChannelOf(reliability)};
}

// World and entity changes that must arrive in the order they happened.
constexpr SSendRules ORDERED = Make(HIGH_PRIORITY, RELIABLE_ORDERED);
// Changes of the same kind that wait behind more urgent ones (spawns, pings).
constexpr SSendRules ORDERED_MEDIUM = Make(MEDIUM_PRIORITY, RELIABLE_ORDERED);
// A kick goes ahead of everything still queued for the player.
constexpr SSendRules ORDERED_IMMEDIATE = Make(IMMEDIATE_PRIORITY, RELIABLE_ORDERED);
// Single notices whose order among themselves does not matter.
constexpr SSendRules RELIABLE_ONLY = Make(HIGH_PRIORITY, RELIABLE);
// Chat lines of scripts and admins.
constexpr SSendRules RELIABLE_IMMEDIATE = Make(IMMEDIATE_PRIORITY, RELIABLE);
// Entering and leaving vehicles: only the newest state counts.
constexpr SSendRules SEQUENCED = Make(HIGH_PRIORITY, RELIABLE_SEQUENCED);
// Every relayed sync record: a lost one is replaced by the next.
constexpr SSendRules SYNC = Make(LOW_PRIORITY, UNRELIABLE_SEQUENCED);
} // namespace SendRules
