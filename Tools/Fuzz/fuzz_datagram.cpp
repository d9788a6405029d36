// RakNet's datagram layer (ReliabilityLayer) fed connected datagrams as a peer sends them
// after the open-connection requests: ACK / NAK range lists, split parts and reliable
// numbering, with a few messages of its own in flight so acknowledgements have something to
// name. No message handed up may exceed the reassembly limit, and nothing may crash, leak or
// hang (libFuzzer's -timeout catches a range walked number by number).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BitStream.h"
#include "GetTime.h"
#include "RakPeerInterface.h"
#include "Rand.h"
#include "ReliabilityLayer.h"

namespace
{
const int kMtu = 1492;
RakNet::RakPeerInterface* pPeer = nullptr;
RakNet::RakNetSocket2* pSocket = nullptr;
RakNet::SystemAddress remote;

// The layer answers with ACKs and resends: they go out through a peer's socket to a
// loopback port that is bound and never read.
void Init()
{
	int iSink = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(iSink, (sockaddr*)&address, sizeof(address));
	socklen_t size = sizeof(address);
	getsockname(iSink, (sockaddr*)&address, &size);
	remote = RakNet::SystemAddress("127.0.0.1", ntohs(address.sin_port));

	pPeer = RakNet::RakPeerInterface::GetInstance();
	RakNet::SocketDescriptor descriptor(0, "127.0.0.1");
	if (pPeer->Startup(1, &descriptor, 1) != RakNet::RAKNET_STARTED)
		abort();
	pSocket = pPeer->GetSocket(RakNet::UNASSIGNED_SYSTEM_ADDRESS);
	if (!pSocket)
		abort();
}
} // namespace

// Input: datagrams, each as a u16 length (little-endian) and its bytes. Byte 0 first tells
// how many of the layer's own reliable messages are in flight (0-15).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	if (!pPeer)
		Init();
	if (sSize < 1)
		return 0;

	RakNet::ReliabilityLayer layer;
	layer.Reset(true, kMtu, false);
	layer.SetTimeoutTime(10000);
	DataStructures::List<RakNet::PluginInterface2*> plugins;
	RakNet::RakNetRandom random;
	RakNet::BitStream updateBitStream;
	RakNet::TimeUS time = RakNet::GetTimeUS();

	char message[200];
	memset(message, 0x86, sizeof(message));
	for (int i = 0; i < (pData[0] & 15); i++)
		layer.Send(message, sizeof(message) * 8, HIGH_PRIORITY, RELIABLE_ORDERED, 0, true, kMtu, time, 0);
	layer.Update(pSocket, remote, kMtu, time, 0, plugins, &random, updateBitStream);

	size_t sOffset = 1;
	int iDatagram = 0;
	while (sOffset + 2 <= sSize)
	{
		size_t sLength = pData[sOffset] | (pData[sOffset + 1] << 8);
		sOffset += 2;
		if (sLength > sSize - sOffset)
			sLength = sSize - sOffset;
		// A copy of its own, so reads past the datagram are caught.
		char* pDatagram = (char*)malloc(sLength ? sLength : 1);
		memcpy(pDatagram, pData + sOffset, sLength);
		sOffset += sLength;
		time += 1000;
		layer.HandleSocketReceiveFromConnectedPlayer(pDatagram, (unsigned int)sLength, remote, plugins, kMtu, pSocket,
		                                             &random, time, updateBitStream);
		free(pDatagram);

		unsigned char* pMessage = nullptr;
		RakNet::BitSize_t bits;
		while ((bits = layer.Receive(&pMessage)) > 0)
		{
#ifdef QRVT_MAX_MESSAGE_BYTES // set by the build-time patches; a pristine copy has no limit
			if (BITS_TO_BYTES(bits) > QRVT_MAX_MESSAGE_BYTES)
				abort();
#endif
			rakFree_Ex(pMessage, _FILE_AND_LINE_);
		}
		if ((++iDatagram & 3) == 0)
			layer.Update(pSocket, remote, kMtu, time, 0, plugins, &random, updateBitStream);
	}
	return 0;
}
