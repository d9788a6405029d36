// Whole RakNet packets as the RPC layer receives them: the input is the packet (its
// first byte forced to ID_RPC_PLUGIN every other time), passed through CRPCPacketGuard
// and then RakNet's RPC4 plug-in of an in-process core, which decodes the RPC name and
// calls the server's handlers. Four players are joined.
#include <cstdint>
#include <cstring>
#include <vector>

#include "CCore.h"
#include "Common.h"
#include "FuzzCore.h"
#include "MessageIdentifiers.h"
#include "Network/CNetworkModule.h"
#include "Network/CNetworkRPC.h"
#include "Network/CPayload.h"
#include "Network/CRPCPacketGuard.h"

namespace
{
void Deliver(unsigned char* pData, unsigned int uiLength, unsigned int uiIndex)
{
	RakNet::Packet packet;
	packet.systemAddress = RakNet::SystemAddress("127.0.0.1", (unsigned short)(50000 + uiIndex));
	packet.systemAddress.systemIndex = (RakNet::SystemIndex)uiIndex;
	packet.guid = RakNet::RakNetGUID(1000 + uiIndex);
	packet.data = pData;
	packet.length = uiLength;
	packet.bitSize = uiLength * 8;
	packet.deleteData = false;
	packet.wasGeneratedLocally = false;
	CRPCPacketGuard guard;
	if (guard.OnReceive(&packet) == RakNet::RR_CONTINUE_PROCESSING)
		static_cast<RakNet::PluginInterface2*>(CNetworkModule::GetRPC())->OnReceive(&packet);
}

void Join(unsigned int uiIndex)
{
	RakNet::BitStream bitStream;
	bitStream.Write((RakNet::MessageID)ID_RPC_PLUGIN);
	bitStream.Write((RakNet::MessageID)0); // ID_RPC4_CALL, private to RPC4Plugin.cpp
	bitStream.WriteCompressed(RakNet::RakString("RPC_InitialData"));
	bitStream.Write(false);
	bitStream.AlignWriteToByteBoundary();
	RakNet::BitStream payload;
	payload.Write((int32_t)NETWORK_VERSION);
	std::string strNick = "player" + std::to_string(uiIndex);
	CPayload::WriteString(&payload, strNick.c_str(), strNick.size());
	CPayload::WriteString(&payload, "serial", 6);
	bitStream.WriteAlignedBytes(payload.GetData(), payload.GetNumberOfBytesUsed());
	Deliver(bitStream.GetData(), bitStream.GetNumberOfBytesUsed(), uiIndex);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	static bool bStarted = false;
	static unsigned int uiRuns = 0;
	if (!bStarted)
	{
		FuzzCore::EnterTempDir();
		FuzzCore::StartCore("");
		for (unsigned int i = 0; i < 4; ++i)
			Join(i);
		bStarted = true;
	}
	// RakNet hands plug-ins no empty packets: every packet has its message id.
	if (sSize < 2)
		return 0;

	// An exact-size heap copy, so a read past the packet is caught.
	std::vector<unsigned char> packet(pData + 1, pData + sSize);
	if (++uiRuns & 1)
		packet[0] = ID_RPC_PLUGIN;
	Deliver(packet.data(), (unsigned int)packet.size(), pData[0] % 6);
	return 0;
}
