// RawSession: a peer that speaks RakNet's datagram layer by hand over a plain UDP socket,
// for tests that must send what a real RakNet peer never would.
//
// Open() performs the two offline open-connection requests, after which the server keeps
// a half-open session for this socket's address. Connected datagrams are then built
// frame by frame (reliability, reliable message number, split header, data) or as
// ACK / NAK range lists, exactly as the library lays them out, and sent as they are.
// Datagrams the server sends back are parsed into their messages. Every wait is bounded.
//
// Plain C++: no test framework inside, failures are reported as false / empty.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace RakNet
{
class BitStream;
}

class RawSession
{
public:
	// One message frame of a connected datagram. Reliability values are RakNet's
	// PacketReliability (0 UNRELIABLE, 2 RELIABLE, 3 RELIABLE_ORDERED ...).
	struct Frame
	{
		uint8_t reliability = 0;
		uint32_t reliableNumber = 0; // reliable kinds only (24 bits on the wire)
		uint32_t orderingIndex = 0;  // ordered / sequenced kinds (24 bits)
		uint8_t orderingChannel = 0;
		uint32_t sequencingIndex = 0; // sequenced kinds (24 bits)
		bool split = false;
		uint32_t splitCount = 0;
		uint16_t splitId = 0;
		uint32_t splitIndex = 0;
		std::vector<uint8_t> data;
	};

	RawSession();
	~RawSession();

	// Open-connection requests 1 and 2 to 127.0.0.1:usPort. True when the server
	// answered the second one with its reply (a half-open session exists then).
	// LastReply() tells the id of the last offline answer (for example a ban).
	bool Open(unsigned short usPort, int iTimeoutMs = 3000);
	uint8_t LastReply() const { return m_ucLastReply; }
	unsigned short LocalPort() const { return m_usLocalPort; }

	// One connected datagram holding the frames, numbered with the next datagram number.
	std::vector<uint8_t> Datagram(const std::vector<Frame>& frames);
	// An ACK (or NAK) datagram holding the inclusive ranges [first, last] of datagram numbers.
	static std::vector<uint8_t> AckDatagram(bool bNak, const std::vector<std::pair<uint32_t, uint32_t>>& ranges);
	// The message ID_CONNECTION_REQUEST as a peer without security sends it.
	static std::vector<uint8_t> ConnectionRequest();
	// The message ID_NEW_INCOMING_CONNECTION that completes the connection once the server
	// has accepted the request (addresses and times as a peer on loopback sends them).
	static std::vector<uint8_t> NewIncomingConnection(unsigned short usServerPort);
	// A named RPC of RakNet's RPC4 plug-in carrying the payload bits, as a client sends it.
	static std::vector<uint8_t> RPCMessage(const std::string& strName, const RakNet::BitStream& payload);

	bool Send(const std::vector<uint8_t>& datagram);
	// Sends the frames in one datagram.
	bool SendFrames(const std::vector<Frame>& frames) { return Send(Datagram(frames)); }

	// Reads datagrams from the server until one carries a message whose first byte is
	// ucId; the message is stored in pMessage. False on time-out.
	bool WaitForMessage(uint8_t ucId, int iTimeoutMs, std::vector<uint8_t>* pMessage = nullptr);
	// Every message received so far in connected datagrams (ACKs and NAKs carry none).
	const std::vector<std::vector<uint8_t>>& Messages() const { return m_messages; }

private:
	int m_iSocket;
	unsigned short m_usPort;
	unsigned short m_usLocalPort;
	uint8_t m_ucLastReply;
	uint32_t m_uiNextDatagram;
	uint64_t m_ullGuid;
	std::vector<std::vector<uint8_t>> m_messages;

	bool Receive(std::vector<uint8_t>* pDatagram, int iTimeoutMs);
	void ParseConnected(const std::vector<uint8_t>& datagram);

	RawSession(const RawSession&) = delete;
	RawSession& operator=(const RawSession&) = delete;
};

// VmRSS / VmHWM (or any other "Vm..." line) of /proc/<pid>/status in KiB, -1 when unreadable.
long ProcessStatusKiB(int iPid, const std::string& strField);
