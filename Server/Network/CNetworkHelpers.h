// Small shared steps of the network and entity code: sending through the world's network
// module, and raising events for all scripts (SWorld::RaiseEvent, defined here). Both do
// nothing (events answer the integer 1, the result of an event without handlers) while the
// module or registry does not exist, e.g. during start-up and shutdown.
#pragma once

#include "CCore.h"
#include "CEvents.h"
#include "Entities/World.h"
#include "Scripting/CSquirrelArguments.h"
#include "Network/CNetworkModule.h"

class CNetworkHelpers
{
public:
	// Sends a written stream (null: no payload) under an RPC name with the rules of its payload type.
	static void Send(const SWorld& world, const char* szIdentifier, RakNet::BitStream* pBitStream,
	                 const SSendRules& rules, EntityId playerId, bool bBroadcast)
	{
		if (world.pNetwork)
			world.pNetwork->Send(szIdentifier, pBitStream, rules, playerId, bBroadcast);
	}

	// Sends a stream already written for payload type P under P's name and rules.
	template <typename P>
	static void SendWritten(const SWorld& world, RakNet::BitStream* pBitStream, EntityId playerId, bool bBroadcast)
	{
		Send(world, P::NAME, pBitStream, P::RULES, playerId, bBroadcast);
	}

	// Writes the payload (one of those in Network/Payloads.h) into a fresh stream and sends
	// it under the payload's RPC name and send rules.
	template <typename P> static void Send(const SWorld& world, const P& payload, EntityId playerId, bool bBroadcast)
	{
		RakNet::BitStream bitStream;
		payload.Write(&bitStream);
		SendWritten<P>(world, &bitStream, playerId, bBroadcast);
	}

	// True when an event result is the integer 1 (also the result without any handler).
	static bool IsResultOne(const CSquirrelArgument& result)
	{
		return result.GetType() == OT_INTEGER && result.GetInteger() == 1;
	}
};

// The world's events (declared in Entities/World.h).
inline CSquirrelArgument SWorld::RaiseEvent(const char* szName, CSquirrelArguments* pArguments) const
{
	if (!pEvents)
		return CSquirrelArgument(1);
	return pEvents->Call(szName, pArguments, nullptr);
}

template <typename... T> CSquirrelArgument SWorld::RaiseEvent(const char* szName, const T&... values) const
{
	CSquirrelArguments arguments;
	arguments.pushEach(values...);
	return RaiseEvent(szName, &arguments);
}
