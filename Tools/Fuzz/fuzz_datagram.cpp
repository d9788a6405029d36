// RakNet's datagram layer (ReliabilityLayer) fed connected datagrams as a peer sends them
// after the open-connection requests: ACK / NAK range lists, split parts and reliable
// numbering, with a few messages of its own in flight so acknowledgements have something to
// name. No message handed up may exceed the reassembly limit, and nothing may crash, leak or
// hang (libFuzzer's -timeout catches a range walked number by number).
//
// Input: byte 0 & 15 tells how many of the layer's own reliable messages are in flight;
// then entries, each a u16 (little endian):
//   below 0x8000: that many bytes follow, one datagram as it came off the wire;
//   0x8000 and up: a run the harness writes itself from a 21-byte description (SRun), so
//   small inputs make messages of hundreds of parts, thousands of ordered messages or
//   tens of reassemblies at once, as a limit needs:
//     u16 messages, u8 reliability (% 8), u16 data bytes a message (% 1400),
//     u32 split count announced (0: the run is whole messages), u16 split id,
//     u32 first split index, u8 index step, u24 first datagram / message number,
//     u8 fill byte, u8 messages a datagram (at most what fits one).
//   All runs of an input together send at most kMaxRunMessages messages.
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
#include "RakNetTypes.h"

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
struct SRun
{
	unsigned int uiMessages;
	unsigned char ucReliability;
	unsigned int uiPartBytes;
	uint32_t uiSplitCount;
	uint16_t usSplitId;
	uint32_t uiFirstIndex;
	unsigned char ucStep;
	uint32_t uiFirstNumber;
	unsigned char ucFill;
	unsigned int uiPerDatagram;
};
const size_t kRunBytes = 21;
// Past every limit a run is for (4096 ordered messages waiting, 256 KiB in one message).
const unsigned int kMaxRunMessages = 5000;
// What one datagram may carry (the MTU less the IP and UDP headers), and the longest
// message head (reliable, sequenced, ordered and split).
const unsigned int kDatagramMax = kMtu - 28;
const unsigned int kMessageHeadMax = 1 + 2 + 3 + 3 + 4 + 4 + 2 + 4;

uint32_t ReadLE(const uint8_t* pData, int iBytes)
{
	uint32_t uiValue = 0;
	for (int i = iBytes - 1; i >= 0; --i)
		uiValue = (uiValue << 8) | pData[i];
	return uiValue;
}

SRun ReadRun(const uint8_t* pData)
{
	SRun run;
	run.uiMessages = ReadLE(pData, 2) % (kMaxRunMessages + 1);
	run.ucReliability = pData[2] % 8;
	run.uiPartBytes = ReadLE(pData + 3, 2) % 1400;
	run.uiSplitCount = ReadLE(pData + 5, 4);
	run.usSplitId = (uint16_t)ReadLE(pData + 9, 2);
	run.uiFirstIndex = ReadLE(pData + 11, 4);
	run.ucStep = pData[15];
	run.uiFirstNumber = ReadLE(pData + 16, 3);
	run.ucFill = pData[19];
	run.uiPerDatagram = pData[20] ? pData[20] : 1;
	return run;
}

bool IsReliable(unsigned char ucReliability)
{
	return ucReliability == RELIABLE || ucReliability == RELIABLE_SEQUENCED || ucReliability == RELIABLE_ORDERED ||
	       ucReliability == RELIABLE_WITH_ACK_RECEIPT || ucReliability == RELIABLE_ORDERED_WITH_ACK_RECEIPT;
}

// A data datagram's header, as a peer's layer writes it.
void WriteDatagramHeader(uint32_t uiNumber, RakNet::BitStream* pOut)
{
	pOut->Reset();
	pOut->Write(true);  // valid
	pOut->Write(false); // not an ACK
	pOut->Write(false); // not a NAK
	pOut->Write(false); // packet pair
	pOut->Write(false); // continuous send
	pOut->Write(false); // needs B and AS
	pOut->AlignWriteToByteBoundary();
	RakNet::uint24_t number(uiNumber);
	pOut->Write(number);
}

// Message i of a run, in the layout a peer's layer writes: its reliability, numbers and
// split part fields, then its data.
void WriteRunMessage(const SRun& run, unsigned int i, RakNet::BitStream* pOut)
{
	RakNet::uint24_t number(run.uiFirstNumber + i);
	unsigned char ucReliability = run.ucReliability;
	pOut->WriteBits(&ucReliability, 3, true);
	pOut->Write(run.uiSplitCount > 0);
	pOut->AlignWriteToByteBoundary();
	unsigned short usBits = (unsigned short)(run.uiPartBytes * 8);
	pOut->WriteAlignedVar16((const char*)&usBits);
	if (IsReliable(ucReliability))
		pOut->Write(number);
	pOut->AlignWriteToByteBoundary();
	if (ucReliability == UNRELIABLE_SEQUENCED || ucReliability == RELIABLE_SEQUENCED)
		pOut->Write(number);
	if (ucReliability == UNRELIABLE_SEQUENCED || ucReliability == RELIABLE_SEQUENCED ||
	    ucReliability == RELIABLE_ORDERED || ucReliability == RELIABLE_ORDERED_WITH_ACK_RECEIPT)
	{
		pOut->Write(number);
		unsigned char ucChannel = 0;
		pOut->WriteAlignedVar8((const char*)&ucChannel);
	}
	if (run.uiSplitCount > 0)
	{
		uint32_t uiIndex = run.uiFirstIndex + i * (uint32_t)run.ucStep;
		pOut->WriteAlignedVar32((const char*)&run.uiSplitCount);
		pOut->WriteAlignedVar16((const char*)&run.usSplitId);
		pOut->WriteAlignedVar32((const char*)&uiIndex);
	}
	unsigned char fill[1400];
	memset(fill, run.ucFill, run.uiPartBytes);
	pOut->WriteAlignedBytes(fill, run.uiPartBytes);
}

void DrainMessages(RakNet::ReliabilityLayer& layer)
{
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
}
} // namespace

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
	RakNet::BitStream generated;
	unsigned int uiRunMessages = 0;
	auto deliver = [&](const char* pBytes, size_t sLength, int iUpdateEvery)
	{
		// A copy of its own, so reads past the datagram are caught.
		char* pDatagram = (char*)malloc(sLength ? sLength : 1);
		memcpy(pDatagram, pBytes, sLength);
		time += 1000;
		layer.HandleSocketReceiveFromConnectedPlayer(pDatagram, (unsigned int)sLength, remote, plugins, kMtu, pSocket,
		                                             &random, time, updateBitStream);
		free(pDatagram);
		DrainMessages(layer);
		if ((++iDatagram % iUpdateEvery) == 0)
			layer.Update(pSocket, remote, kMtu, time, 0, plugins, &random, updateBitStream);
	};
	while (sOffset + 2 <= sSize)
	{
		size_t sLength = pData[sOffset] | (pData[sOffset + 1] << 8);
		sOffset += 2;
		if (sLength >= 0x8000)
		{
			if (sSize - sOffset < kRunBytes)
				break;
			SRun run = ReadRun(pData + sOffset);
			sOffset += kRunBytes;
			if (run.uiMessages > kMaxRunMessages - uiRunMessages)
				run.uiMessages = kMaxRunMessages - uiRunMessages;
			uiRunMessages += run.uiMessages;
			// Messages are packed into datagrams as the input says, as far as they fit.
			uint32_t uiDatagramNumber = run.uiFirstNumber;
			for (unsigned int i = 0; i < run.uiMessages;)
			{
				WriteDatagramHeader(uiDatagramNumber++, &generated);
				unsigned int uiInThis = 0;
				do
				{
					WriteRunMessage(run, i++, &generated);
				} while (++uiInThis < run.uiPerDatagram && i < run.uiMessages &&
				         generated.GetNumberOfBytesUsed() + kMessageHeadMax + run.uiPartBytes <= kDatagramMax);
				deliver((const char*)generated.GetData(), generated.GetNumberOfBytesUsed(), 16);
			}
			continue;
		}
		if (sLength > sSize - sOffset)
			sLength = sSize - sOffset;
		deliver((const char*)pData + sOffset, sLength, 4);
		sOffset += sLength;
	}
	return 0;
}
