#include "Network/CRPCPacketGuard.h"

#include "MessageIdentifiers.h"

RakNet::PluginReceiveResult CRPCPacketGuard::OnReceive(RakNet::Packet* pPacket)
{
	if(pPacket->length >= 1 && pPacket->data[0] == ID_RPC_PLUGIN && pPacket->length < 2)
		return RakNet::RR_STOP_PROCESSING_AND_DEALLOCATE;
	return RakNet::RR_CONTINUE_PROCESSING;
}
