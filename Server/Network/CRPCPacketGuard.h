// A RakNet plug-in attached in front of RPC4 that drops RPC plug-in messages too short to
// hold their own sub-id. RPC4 reads that second byte unchecked: a client sending the single
// byte ID_RPC_PLUGIN makes it read past the packet and treat its stream position as beyond
// the end, which crashes the server. It also drops calls whose RPC name holds a '%':
// RPC4 hands the name to a printf-style constructor when it looks it up.
#pragma once

#include "PluginInterface2.h"

class CRPCPacketGuard : public RakNet::PluginInterface2
{
public:
	RakNet::PluginReceiveResult OnReceive(RakNet::Packet* pPacket) override;
};
