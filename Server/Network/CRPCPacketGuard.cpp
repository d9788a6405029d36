#include "Network/CRPCPacketGuard.h"

#include <cstring>

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "RakString.h"

// RPC4's sub-id of a call (its own enum is private to RPC4Plugin.cpp).
#define RPC4_SUBID_CALL 0

RakNet::PluginReceiveResult CRPCPacketGuard::OnReceive(RakNet::Packet* pPacket)
{
	if (pPacket->length < 1 || pPacket->data[0] != ID_RPC_PLUGIN)
		return RakNet::RR_CONTINUE_PROCESSING;
	if (pPacket->length < 2)
		return RakNet::RR_STOP_PROCESSING_AND_DEALLOCATE;

	// RPC4 looks a called name up by passing its text to RakString's printf-style
	// constructor, so a name with '%' in it is used as a format: "%s%s%s" made the server
	// read through wild pointers and crash. No name of ours has a '%'; such a call is
	// dropped here, unanswered. The name is decoded just as RPC4 decodes it.
	if (pPacket->data[1] == RPC4_SUBID_CALL)
	{
		RakNet::BitStream bitStream(pPacket->data, pPacket->length, false);
		bitStream.IgnoreBytes(2);
		RakNet::RakString strName;
		bitStream.ReadCompressed(strName);
		if (strchr(strName.C_String(), '%'))
			return RakNet::RR_STOP_PROCESSING_AND_DEALLOCATE;
	}
	return RakNet::RR_CONTINUE_PROCESSING;
}
