/*
 * A RakNet peer built by hand over a UDP socket connected to loopback. Open performs the two
 * offline handshake steps. Datagram, AckDatagram and the static message builders return raw bytes
 * that Send writes unchanged. WaitForMessage drives Receive and ParseConnected, which append every
 * message of the server's connected datagrams to m_messages. The session holds one socket, a
 * running datagram number, the GUID sent in request 2 and the collected messages; Send and Receive
 * only work once Open has made the socket. ProcessStatusKiB stands apart and reads /proc.
 */
#include "Support/RawSession.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "BitStream.h"
#include "DS_RangeList.h"
#include "MessageIdentifiers.h"
#include "PacketPriority.h"
#include "RakNetTypes.h"
#include "RakNetVersion.h"
#include "StringCompressor.h"

namespace
{
// The marker every offline message of the library carries after its id.
const unsigned char kOfflineMagic[16] = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                         0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};
// The first open-connection request is padded so the server answers with this MTU.
const int kMtu = 1492;
// 20 bytes of IPv4 header plus 8 of UDP header: the first request is padded to 1492 - 28 = 1464
// bytes, making the IP packet 1492 bytes.
const int kUdpHeader = 28;

bool IsReliable(uint8_t r)
{
	return r == RELIABLE || r == RELIABLE_ORDERED || r == RELIABLE_SEQUENCED;
}
bool IsSequenced(uint8_t r)
{
	return r == UNRELIABLE_SEQUENCED || r == RELIABLE_SEQUENCED;
}
// Sequenced kinds carry an ordering index and channel as well, which is why Datagram and
// ParseConnected write and skip both for them.
bool IsOrdered(uint8_t r)
{
	return IsSequenced(r) || r == RELIABLE_ORDERED;
}

std::vector<uint8_t> Bytes(const RakNet::BitStream& bs)
{
	return std::vector<uint8_t>(bs.GetData(), bs.GetData() + bs.GetNumberOfBytesUsed());
}
} // namespace

RawSession::RawSession()
    : m_iSocket(-1), m_usPort(0), m_usLocalPort(0), m_ucLastReply(0), m_uiNextDatagram(0), m_ullGuid(0)
{
	std::random_device random;
	// Two 32-bit draws form the high and low halves of the GUID sent in request 2.
	m_ullGuid = ((uint64_t)random() << 32) | random();
}

RawSession::~RawSession()
{
	if (m_iSocket >= 0)
		close(m_iSocket);
}

// A second Open on the same object returns false. Connecting the UDP socket fixes the peer, so
// send and recv need no address and only the server's datagrams arrive. The kernel chooses the
// local port at connect, and getsockname reads it back. m_ucLastReply keeps the id of each offline
// answer, so a test can see which answer the server gave when it was not the expected reply.
bool RawSession::Open(unsigned short usPort, int iTimeoutMs)
{
	if (m_iSocket >= 0)
		return false;
	m_iSocket = socket(AF_INET, SOCK_DGRAM, 0);
	if (m_iSocket < 0)
		return false;
	sockaddr_in server = {};
	server.sin_family = AF_INET;
	server.sin_port = htons(usPort);
	server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(m_iSocket, (sockaddr*)&server, sizeof(server)) != 0)
		return false;
	sockaddr_in local = {};
	socklen_t localSize = sizeof(local);
	getsockname(m_iSocket, (sockaddr*)&local, &localSize);
	m_usLocalPort = ntohs(local.sin_port);
	m_usPort = usPort;

	RakNet::BitStream request1;
	request1.Write((RakNet::MessageID)ID_OPEN_CONNECTION_REQUEST_1);
	request1.WriteAlignedBytes(kOfflineMagic, sizeof(kOfflineMagic));
	request1.Write((unsigned char)RAKNET_PROTOCOL_VERSION);
	request1.PadWithZeroToByteLength(kMtu - kUdpHeader);
	if (!Send(Bytes(request1)))
		return false;
	std::vector<uint8_t> reply;
	if (!Receive(&reply, iTimeoutMs) || reply.empty())
		return false;
	m_ucLastReply = reply[0];
	if (reply[0] != ID_OPEN_CONNECTION_REPLY_1)
		return false;

	RakNet::BitStream request2;
	request2.Write((RakNet::MessageID)ID_OPEN_CONNECTION_REQUEST_2);
	request2.WriteAlignedBytes(kOfflineMagic, sizeof(kOfflineMagic));
	request2.Write(RakNet::SystemAddress("127.0.0.1", usPort));
	request2.Write((uint16_t)kMtu);
	request2.Write(RakNet::RakNetGUID(m_ullGuid));
	if (!Send(Bytes(request2)))
		return false;
	if (!Receive(&reply, iTimeoutMs) || reply.empty())
		return false;
	m_ucLastReply = reply[0];
	return reply[0] == ID_OPEN_CONNECTION_REPLY_2;
}

std::vector<uint8_t> RawSession::Datagram(const std::vector<Frame>& frames)
{
	RakNet::BitStream bs;
	bs.Write(true);  // a connected datagram
	bs.Write(false); // not an ACK
	bs.Write(false); // not a NAK
	bs.Write(false); // not a packet pair
	bs.Write(false); // not a continuous send
	bs.Write(false); // needs no bandwidth figures
	bs.AlignWriteToByteBoundary();
	// A 24-bit number that grows with each datagram and wraps from 0xFFFFFF to 0.
	bs.Write(RakNet::uint24_t(m_uiNextDatagram++ & 0xFFFFFF));
	// Fields a frame's kind does not carry are not written, whatever the Frame holds. For example,
	// a RELIABLE_ORDERED frame of 5 bytes gives the kind 3, the length 40 (in bits), the reliable
	// number, the ordering index and channel, then the 5 bytes.
	for (const Frame& frame : frames)
	{
		bs.AlignWriteToByteBoundary();
		unsigned char ucReliability = frame.reliability;
		bs.WriteBits(&ucReliability, 3, true);
		bs.Write(frame.split);
		bs.AlignWriteToByteBoundary();
		unsigned short usBits = (unsigned short)(frame.data.size() * 8);
		bs.WriteAlignedVar16((const char*)&usBits);
		if (IsReliable(frame.reliability))
			bs.Write(RakNet::uint24_t(frame.reliableNumber & 0xFFFFFF));
		bs.AlignWriteToByteBoundary();
		if (IsSequenced(frame.reliability))
			bs.Write(RakNet::uint24_t(frame.sequencingIndex & 0xFFFFFF));
		if (IsOrdered(frame.reliability))
		{
			bs.Write(RakNet::uint24_t(frame.orderingIndex & 0xFFFFFF));
			bs.WriteAlignedVar8((const char*)&frame.orderingChannel);
		}
		if (frame.split)
		{
			bs.WriteAlignedVar32((const char*)&frame.splitCount);
			bs.WriteAlignedVar16((const char*)&frame.splitId);
			bs.WriteAlignedVar32((const char*)&frame.splitIndex);
		}
		if (!frame.data.empty())
			bs.WriteAlignedBytes(frame.data.data(), (unsigned int)frame.data.size());
	}
	return Bytes(bs);
}

// The first bit marks a connected datagram; an ACK then sets the next bit, while a NAK clears it
// and sets the one after.
std::vector<uint8_t> RawSession::AckDatagram(bool bNak, const std::vector<std::pair<uint32_t, uint32_t>>& ranges)
{
	RakNet::BitStream bs;
	bs.Write(true);
	if (bNak)
	{
		bs.Write(false);
		bs.Write(true);
	}
	else
	{
		bs.Write(true);
		bs.Write(false); // no bandwidth figures
	}
	bs.AlignWriteToByteBoundary();
	// Written as the library writes a range list, but in the given order and with
	// overlaps kept (its own list would merge them).
	unsigned short usCount = (unsigned short)ranges.size();
	bs.Write(usCount);
	// For example, the ranges {5,5} and {7,9} give the count 2, then the flag 1 with 5, then the
	// flag 0 with 7 and 9.
	for (const auto& range : ranges)
	{
		unsigned char ucSingle = range.first == range.second ? 1 : 0;
		bs.Write(ucSingle);
		bs.Write(RakNet::uint24_t(range.first & 0xFFFFFF));
		if (!ucSingle)
			bs.Write(RakNet::uint24_t(range.second & 0xFFFFFF));
	}
	return Bytes(bs);
}

std::vector<uint8_t> RawSession::ConnectionRequest()
{
	RakNet::BitStream bs;
	bs.Write((RakNet::MessageID)ID_CONNECTION_REQUEST);
	bs.Write(RakNet::RakNetGUID(0x5155524156414E54ull));
	bs.Write((RakNet::Time)1);
	bs.Write((unsigned char)0); // no security
	return Bytes(bs);
}

std::vector<uint8_t> RawSession::NewIncomingConnection(unsigned short usServerPort)
{
	RakNet::BitStream bs;
	bs.Write((RakNet::MessageID)ID_NEW_INCOMING_CONNECTION);
	bs.Write(RakNet::SystemAddress("127.0.0.1", usServerPort));
	// After the server's address come MAXIMUM_NUMBER_OF_INTERNAL_IDS loopback addresses with port
	// 0, then two times.
	for (int i = 0; i < MAXIMUM_NUMBER_OF_INTERNAL_IDS; i++)
		bs.Write(RakNet::SystemAddress("127.0.0.1", 0));
	bs.Write((RakNet::Time)1);
	bs.Write((RakNet::Time)1);
	return Bytes(bs);
}

// The first byte after ID_RPC_PLUGIN of a call (the plug-in's RPC4_CALL).
const unsigned char kRPC4Call = 0;

std::vector<uint8_t> RawSession::RPCMessage(const std::string& strName, const RakNet::BitStream& payload)
{
	RakNet::BitStream out;
	out.Write((RakNet::MessageID)ID_RPC_PLUGIN);
	out.Write((RakNet::MessageID)kRPC4Call);
	// The name's compression table lives as long as some peer holds it; this may run
	// before any peer exists.
	RakNet::StringCompressor::AddReference();
	// The AddReference and RemoveReference pair around the write keeps the compressor alive for
	// it.
	out.WriteCompressed(strName.c_str());
	RakNet::StringCompressor::RemoveReference();
	out.Write(false);
	out.AlignWriteToByteBoundary();
	// The payload bits follow the aligned header unchanged; an empty payload adds nothing.
	if (payload.GetNumberOfBitsUsed() > 0)
		out.WriteBits(payload.GetData(), payload.GetNumberOfBitsUsed(), false);
	return Bytes(out);
}

bool RawSession::Send(const std::vector<uint8_t>& datagram)
{
	if (m_iSocket < 0)
		return false;
	// True only when the whole datagram went out in one send.
	return send(m_iSocket, datagram.data(), datagram.size(), 0) == (ssize_t)datagram.size();
}

// The remaining time is worked out again on every pass. A poll that signals readiness but gives no
// data (recv returning 0 or an error) leads to another pass, not to failure. 2048 bytes is more
// than the 1492-byte MTU asked for in Open.
bool RawSession::Receive(std::vector<uint8_t>* pDatagram, int iTimeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	for (;;)
	{
		int iLeft =
		    (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
		        .count();
		if (iLeft < 0)
			return false;
		pollfd pfd = {m_iSocket, POLLIN, 0};
		if (poll(&pfd, 1, iLeft) <= 0)
			return false;
		uint8_t buffer[2048];
		ssize_t iRead = recv(m_iSocket, buffer, sizeof(buffer), 0);
		if (iRead > 0)
		{
			pDatagram->assign(buffer, buffer + iRead);
			return true;
		}
	}
}

void RawSession::ParseConnected(const std::vector<uint8_t>& datagram)
{
	// The top bit 0x80 marks a connected datagram; 0x40 and 0x20 are the ACK and NAK bits, so
	// either one set means the datagram holds no messages.
	if (datagram.empty() || (datagram[0] & 0x80) == 0 || (datagram[0] & 0x60) != 0)
		return; // offline, ACK or NAK
	RakNet::BitStream bs((unsigned char*)datagram.data(), (unsigned int)datagram.size(), false);
	bs.IgnoreBytes(1);
	RakNet::uint24_t number;
	bs.Read(number);
	// Every frame header takes at least 3 bytes (flags and the 16-bit length), so fewer bits left
	// means the datagram has ended.
	while (bs.GetNumberOfUnreadBits() >= 24)
	{
		bs.AlignReadToByteBoundary();
		unsigned char ucReliability = 0;
		bs.ReadBits(&ucReliability, 3);
		bool bSplit = false;
		bs.Read(bSplit);
		bs.AlignReadToByteBoundary();
		unsigned short usBits = 0;
		bs.ReadAlignedVar16((char*)&usBits);
		RakNet::uint24_t skip;
		if (IsReliable(ucReliability))
			bs.Read(skip);
		bs.AlignReadToByteBoundary();
		if (IsSequenced(ucReliability))
			bs.Read(skip);
		if (IsOrdered(ucReliability))
		{
			bs.Read(skip);
			bs.IgnoreBytes(1);
		}
		// The split header takes 10 bytes: count (4), id (2) and index (4), as Datagram writes it.
		if (bSplit)
			bs.IgnoreBytes(10);
		// The length is in bits and rounded up to whole bytes: 40 bits give 5 bytes, 41 give 6. An
		// empty or cut-off message ends the parsing of the rest of the datagram.
		std::vector<uint8_t> message((usBits + 7) / 8);
		if (message.empty() || !bs.ReadAlignedBytes(message.data(), (unsigned int)message.size()))
			return;
		// Split parts are kept as they come; the tests look at whole small messages.
		m_messages.push_back(message);
	}
}

bool RawSession::WaitForMessage(uint8_t ucId, int iTimeoutMs, std::vector<uint8_t>* pMessage)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	size_t sSeen = 0;
	for (;;)
	{
		// The scan starts at the first stored message on every call, so a message collected
		// earlier, even by an earlier wait, satisfies the wait again.
		for (; sSeen < m_messages.size(); sSeen++)
		{
			if (m_messages[sSeen][0] == ucId)
			{
				if (pMessage)
					*pMessage = m_messages[sSeen];
				return true;
			}
		}
		int iLeft =
		    (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
		        .count();
		std::vector<uint8_t> datagram;
		if (iLeft < 0 || !Receive(&datagram, iLeft))
			return false;
		// Offline replies, ACKs and NAKs use up time here but add no messages.
		ParseConnected(datagram);
	}
}

// The test includes the colon, so the field "Vm" does not match the line "VmRSS:". stol skips the
// leading blanks and stops at " kB": "VmRSS:\t  12345 kB" gives 12345. -1 means the file could not
// be read or holds no such line.
long ProcessStatusKiB(int iPid, const std::string& strField)
{
	std::ifstream status("/proc/" + std::to_string(iPid) + "/status");
	std::string strLine;
	while (std::getline(status, strLine))
	{
		if (strLine.compare(0, strField.size() + 1, strField + ":") == 0)
			return std::stol(strLine.substr(strField.size() + 1));
	}
	return -1;
}
