/*
 * A client end of RakNet's UDP connection protocol, driven by the load tool's owner loop without a
 * RakNet peer. Open sends the first offline request; OnOffline answers the two offline replies
 * and, on the second, moves to Requesting and sends the connection request as a reliable message;
 * OnConnectionMessage moves to Connected on acceptance. The owner calls Update periodically to
 * retry the offline request, flush delayed acknowledgements and resend unacknowledged reliable
 * messages. Each received data datagram is acknowledged, duplicates are skipped, split parts are
 * joined, ordering is applied in Deliver, and messages the connection does not handle go to the
 * sink. Fail keeps the first error, and after Refused or Closed nothing more is sent or read.
 */
#include "CLoadConnection.h"
#include "CLoadRing.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BitStream.h"
#include "GetTime.h"
#include "MessageIdentifiers.h"
#include "RakNetVersion.h"

namespace
{
// Every offline message of the connection handshake carries these 16 bytes after its id.
const unsigned char OFFLINE_MAGIC[16] = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                         0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};
// The first request is padded to the largest datagram the path carries: the server answers
// with that size as the connection's MTU. Loopback carries the largest size RakNet tries.
const uint16_t REQUEST_MTU = 1492;
// Subtracted from the MTU wherever a datagram's payload is sized: 1492 - 28 = 1464 bytes of padded
// first request.
const size_t UDP_HEADER_BYTES = 28;
// With 8 attempts 500 ms apart, a silent server makes Opening fail about 4 s after Open: the
// eighth request goes at 3.5 s and Update fails at 4 s.
const uint64_t REQUEST_RETRY_MS = 500;
const int REQUEST_ATTEMPTS = 8;
// A reliable message unacknowledged for this long is sent again in a new datagram.
const uint64_t RESEND_AFTER_MS = 300;
// Acknowledgements wait until the oldest of them is this old, as a RakNet peer's do once
// it knows the round trip: one datagram then acknowledges several.
const uint64_t ACK_DELAY_MS = 10;
// Counted from the last request time, which offline reply 2 resets, and checked only while not yet
// Connected.
const uint64_t GIVE_UP_AFTER_MS = 10000;
// These limits bound what odd input can make this connection hold: waiting ordered messages per
// channel, open split messages, parts per split.
const size_t MAX_ORDERED_WAITING = 4096;
const size_t MAX_OPEN_SPLITS = 32;
const uint32_t MAX_SPLIT_PARTS = 2048;
const size_t MAX_MESSAGE_BYTES = 1400; // what one datagram of this client carries

// The data datagram header: valid bit set, not an acknowledgement, no pair or rate fields,
// then the datagram number in 3 bytes.
const unsigned char DATAGRAM_FLAGS = 0x80;
// The acknowledgement and NAK bits in the first byte of a datagram whose top bit is set.
const unsigned char ACK_FLAG = 0x40;
const unsigned char NAK_FLAG = 0x20;

// Reliable messages carry a reliable number and stay in m_unacknowledged until a datagram holding
// them is acknowledged.
bool IsReliable(unsigned char ucReliability)
{
	return ucReliability == RELIABLE || ucReliability == RELIABLE_SEQUENCED || ucReliability == RELIABLE_ORDERED;
}

bool IsSequenced(unsigned char ucReliability)
{
	return ucReliability == UNRELIABLE_SEQUENCED || ucReliability == RELIABLE_SEQUENCED;
}

// Sequenced counts as ordered: both carry an ordering index and a channel.
bool IsOrdered(unsigned char ucReliability)
{
	return IsSequenced(ucReliability) || ucReliability == RELIABLE_ORDERED;
}

// Used for offline replies and for connected messages alike; nullptr means the id is not a
// refusal.
const char* OfflineRefusal(unsigned char ucId)
{
	switch (ucId)
	{
		case ID_INCOMPATIBLE_PROTOCOL_VERSION:
			return "the server speaks another protocol version";
		case ID_NO_FREE_INCOMING_CONNECTIONS:
			return "the server is full";
		case ID_CONNECTION_BANNED:
			return "this address is banned";
		case ID_IP_RECENTLY_CONNECTED:
			return "this address connected too recently";
		case ID_ALREADY_CONNECTED:
			return "the server still holds a connection from this port";
		case ID_INVALID_PASSWORD:
			return "wrong password";
		default:
			return nullptr;
	}
}

} // namespace

CLoadConnection::CLoadConnection(size_t uiIndex, uint64_t ulGuid) : m_uiIndex(uiIndex), m_guid(ulGuid) {}

// Only a socket Open created is closed.
CLoadConnection::~CLoadConnection()
{
	if (m_iSocket >= 0)
		close(m_iSocket);
}

// The SystemAddress built here is written into request 2 and the new-connection reply. On any
// failure the state becomes Refused with the error and false is returned.
bool CLoadConnection::Open(const sockaddr_in& server, const std::string& strPassword, uint64_t ulNowMs)
{
	m_server = server;
	m_strPassword = strPassword;
	char szHost[INET_ADDRSTRLEN] = {};
	inet_ntop(AF_INET, &server.sin_addr, szHost, sizeof(szHost));
	m_serverAddress = RakNet::SystemAddress(szHost, ntohs(server.sin_port));

	m_iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (m_iSocket < 0)
	{
		Fail(std::string("no socket: ") + strerror(errno));
		return false;
	}
	// sin_port stays 0 from the value-initialisation, so the system picks the local port.
	sockaddr_in local{};
	local.sin_family = AF_INET;
	local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Connected to the server: only its datagrams arrive, and sends need no address.
	if (bind(m_iSocket, (const sockaddr*)&local, sizeof(local)) != 0 ||
	    connect(m_iSocket, (const sockaddr*)&m_server, sizeof(m_server)) != 0)
	{
		Fail(std::string("socket set-up failed: ") + strerror(errno));
		return false;
	}
	SendRequest(ulNowMs);
	return true;
}

// The attempt count and time feed the retry logic in Update.
void CLoadConnection::SendRequest(uint64_t ulNowMs)
{
	m_iAttempts++;
	m_ulLastRequestMs = ulNowMs;
	RakNet::BitStream request;
	request.Write((RakNet::MessageID)ID_OPEN_CONNECTION_REQUEST_1);
	request.WriteAlignedBytes(OFFLINE_MAGIC, sizeof(OFFLINE_MAGIC));
	request.Write((RakNet::MessageID)RAKNET_PROTOCOL_VERSION);
	request.PadWithZeroToByteLength(REQUEST_MTU - UDP_HEADER_BYTES);
	SendDatagram(request.GetData(), request.GetNumberOfBytesUsed());
}

// When a ring is set it takes the datagram; only if its Send returns false is the datagram sent
// directly.
void CLoadConnection::SendDatagram(const uint8_t* pData, size_t sBytes)
{
	// A full socket buffer drops the datagram, as the network would; nothing waits on it.
	if (m_iSocket < 0 || (m_pRing && m_pRing->Send(m_iSocket, pData, sBytes)))
		return;
	(void)!send(m_iSocket, pData, sBytes, 0);
}

// Only the first error is kept; Update and received datagrams stop once the state is Refused or
// Closed.
void CLoadConnection::Fail(const std::string& strError)
{
	if (m_eState == EState::Refused || m_eState == EState::Closed)
		return;
	m_eState = EState::Refused;
	m_strError = strError;
}

// Message numbers are consumed here, at write time; reliable messages are stored as written bytes,
// so a resend repeats the same numbers.
void CLoadConnection::WriteMessage(RakNet::BitStream* pOut, const uint8_t* pData, size_t sBytes,
                                   PacketReliability reliability)
{
	unsigned char ucReliability = (unsigned char)reliability;
	pOut->WriteBits(&ucReliability, 3, true);
	pOut->Write(false); // not split
	pOut->AlignWriteToByteBoundary();
	// Send caps messages at 1400 bytes, which is 11200 bits and fits the 16-bit field.
	unsigned short usBits = (unsigned short)(sBytes * 8);
	pOut->WriteAlignedVar16((const char*)&usBits);
	if (IsReliable(ucReliability))
		pOut->Write(RakNet::uint24_t(m_uiNextReliable++));
	if (IsOrdered(ucReliability))
	{
		// Sequenced messages count within the current ordered index; an ordered one opens
		// the next index and starts the sequence again.
		if (IsSequenced(ucReliability))
			pOut->Write(RakNet::uint24_t(m_uiSequencedWrite++));
		else
			m_uiSequencedWrite = 0;
		// Example: an ordered message takes index 5 and moves the write index to 6; the sequenced
		// ones after it take sequence 0, 1, … with index 6, as Deliver expects on the other side.
		pOut->Write(RakNet::uint24_t(IsSequenced(ucReliability) ? m_uiOrderedWrite : m_uiOrderedWrite++));
		unsigned char ucChannel = 0;
		// Every message goes on channel 0.
		pOut->WriteAlignedVar8((const char*)&ucChannel);
	}
	pOut->WriteAlignedBytes(pData, (unsigned int)sBytes);
}

// Empty or oversized messages, and any message before Requesting or after Connected, are dropped.
// Unreliable ones get a datagram of their own and are never resent.
void CLoadConnection::Send(const uint8_t* pData, size_t sBytes, PacketReliability reliability, uint64_t ulNowMs)
{
	if (sBytes == 0 || sBytes > MAX_MESSAGE_BYTES || (m_eState != EState::Connected && m_eState != EState::Requesting))
		return;
	if (IsReliable((unsigned char)reliability))
	{
		SendReliable(pData, sBytes, reliability, ulNowMs);
		return;
	}
	RakNet::BitStream datagram(MAX_MESSAGE_BYTES + 32);
	datagram.Write((unsigned char)DATAGRAM_FLAGS);
	datagram.Write(RakNet::uint24_t(m_uiNextDatagram++));
	WriteMessage(&datagram, pData, sBytes, reliability);
	SendDatagram(datagram.GetData(), datagram.GetNumberOfBytesUsed());
}

// The key is the reliable number WriteMessage is about to take. ulSentMs 0 marks the entry unsent,
// so the Update call sends it, together with any other entry that is due.
void CLoadConnection::SendReliable(const uint8_t* pData, size_t sBytes, PacketReliability reliability, uint64_t ulNowMs)
{
	uint32_t uiNumber = m_uiNextReliable;
	RakNet::BitStream message;
	WriteMessage(&message, pData, sBytes, reliability);
	SReliable& entry = m_unacknowledged[uiNumber];
	entry.message.assign(message.GetData(), message.GetData() + message.GetNumberOfBytesUsed());
	entry.ulSentMs = 0;
	Update(ulNowMs); // sends it now
}

// Clearing the due time first means Update schedules nothing until a new data datagram arrives.
void CLoadConnection::SendAcknowledgements()
{
	if (m_acknowledgements.Size() == 0)
		return;
	m_ulAckDueMs = 0;
	while (m_acknowledgements.Size() > 0)
	{
		RakNet::BitStream datagram;
		datagram.Write(true);  // valid
		datagram.Write(true);  // an acknowledgement
		datagram.Write(false); // no rate field
		datagram.AlignWriteToByteBoundary();
		// Each acknowledgement datagram is bounded by the MTU less header and flag byte, e.g.
		// (1492 - 28 - 1) * 8 = 11704 bits. Serialize removes what it writes, so the loop ends
		// once every range has been sent.
		m_acknowledgements.Serialize(&datagram, (m_usMtu - UDP_HEADER_BYTES - 1) * 8, true);
		SendDatagram(datagram.GetData(), datagram.GetNumberOfBytesUsed());
	}
}

// While Opening only the request retry runs. Later, due acknowledgements go first, then each
// unsent entry or one older than RESEND_AFTER_MS is sent.
void CLoadConnection::Update(uint64_t ulNowMs)
{
	if (m_eState == EState::Refused || m_eState == EState::Closed)
		return;
	if (m_eState == EState::Opening)
	{
		if (ulNowMs - m_ulLastRequestMs < REQUEST_RETRY_MS)
			return;
		if (m_iAttempts >= REQUEST_ATTEMPTS)
			Fail("the server did not answer the connection request");
		else
			SendRequest(ulNowMs);
		return;
	}

	if (m_ulAckDueMs != 0 && ulNowMs >= m_ulAckDueMs)
		SendAcknowledgements();
	for (auto& numbered : m_unacknowledged)
	{
		SReliable& entry = numbered.second;
		if (entry.ulSentMs != 0 && ulNowMs - entry.ulSentMs < RESEND_AFTER_MS)
			continue;
		// Only an entry already sent once can trigger the give-up, so a message queued just now is
		// always sent at least once.
		if (entry.ulSentMs != 0 && m_eState != EState::Connected && ulNowMs - m_ulLastRequestMs > GIVE_UP_AFTER_MS)
		{
			Fail("the server did not accept the connection (it drops handshakes beyond its halfopenperaddress and "
			     "halfopentotal: lower -joining or raise those)");
			return;
		}
		RakNet::BitStream datagram(MAX_MESSAGE_BYTES + 32);
		// Each send takes a fresh datagram number; OnAcknowledged matches only this latest one.
		entry.uiDatagram = m_uiNextDatagram++;
		datagram.Write((unsigned char)DATAGRAM_FLAGS);
		datagram.Write(RakNet::uint24_t(entry.uiDatagram));
		datagram.WriteAlignedBytes(entry.message.data(), (unsigned int)entry.message.size());
		SendDatagram(datagram.GetData(), datagram.GetNumberOfBytesUsed());
		entry.ulSentMs = ulNowMs;
	}
}

// SendReliable sends the notification at once while still Connected. Once Closed, Update returns
// early, so it is never resent.
void CLoadConnection::Close(uint64_t ulNowMs)
{
	if (m_eState == EState::Connected)
	{
		unsigned char ucId = ID_DISCONNECTION_NOTIFICATION;
		SendReliable(&ucId, 1, RELIABLE_ORDERED, ulNowMs);
		SendAcknowledgements();
	}
	m_eState = EState::Closed;
}

void CLoadConnection::OnReadable(ILoadMessageSink& sink, uint64_t ulNowMs)
{
	// One datagram a call: the owner's poll reports the socket again while more wait, and a
	// second read that finds nothing would cost as much as the first.
	uint8_t buffer[2048];
	// EINTR is retried; other errors, including an empty non-blocking read, end the call quietly.
	ssize_t sRead;
	do
		sRead = recv(m_iSocket, buffer, sizeof(buffer), 0);
	while (sRead < 0 && errno == EINTR);
	if (sRead > 0)
		OnDatagramReceived(buffer, (size_t)sRead, sink, ulNowMs);
}

void CLoadConnection::OnDatagramReceived(const uint8_t* pData, size_t sBytes, ILoadMessageSink& sink, uint64_t ulNowMs)
{
	if (sBytes == 0 || m_eState == EState::Refused || m_eState == EState::Closed)
		return;
	// Datagrams without the top bit are taken as offline handshake messages.
	if (pData[0] & DATAGRAM_FLAGS)
		OnDatagram(pData, sBytes, sink, ulNowMs);
	else
		OnOffline(pData, sBytes, ulNowMs);
}

void CLoadConnection::OnOffline(const uint8_t* pData, size_t sBytes, uint64_t ulNowMs)
{
	if (const char* szRefusal = OfflineRefusal(pData[0]))
	{
		Fail(szRefusal);
		return;
	}
	// A reply needs its id, the 16 bytes and an 8-byte GUID: at least 25 bytes. A repeated reply 2
	// is ignored because the state is no longer Opening.
	if (m_eState != EState::Opening || sBytes < 1 + sizeof(OFFLINE_MAGIC) + 8)
		return;
	RakNet::BitStream in((unsigned char*)pData, (unsigned int)sBytes, false);
	in.IgnoreBytes(1 + sizeof(OFFLINE_MAGIC));
	RakNet::RakNetGUID serverGuid;
	in.Read(serverGuid);
	if (pData[0] == ID_OPEN_CONNECTION_REPLY_1)
	{
		unsigned char ucSecurity = 0;
		uint16_t usMtu = 0;
		if (!in.Read(ucSecurity) || !in.Read(usMtu))
			return;
		if (ucSecurity)
		{
			Fail("the server asks for a secured connection, which the load tool does not speak");
			return;
		}
		// Example: a reply of 1200 keeps 1200; 2000 or 400 gives 576.
		m_usMtu = usMtu >= 576 && usMtu <= REQUEST_MTU ? usMtu : 576;
		RakNet::BitStream out;
		out.Write((RakNet::MessageID)ID_OPEN_CONNECTION_REQUEST_2);
		out.WriteAlignedBytes(OFFLINE_MAGIC, sizeof(OFFLINE_MAGIC));
		out.Write(m_serverAddress);
		out.Write(m_usMtu);
		out.Write(m_guid);
		SendDatagram(out.GetData(), out.GetNumberOfBytesUsed());
	}
	else if (pData[0] == ID_OPEN_CONNECTION_REPLY_2)
	{
		m_eState = EState::Requesting;
		// Restarts the give-up clock that Update checks until the connection is accepted.
		m_ulLastRequestMs = ulNowMs;
		RakNet::BitStream request;
		request.Write((RakNet::MessageID)ID_CONNECTION_REQUEST);
		request.Write(m_guid);
		request.Write(RakNet::GetTime());
		request.Write((unsigned char)0); // no secured connection
		// The password follows the secure flag as raw bytes, with no length.
		if (!m_strPassword.empty())
			request.WriteAlignedBytes((const unsigned char*)m_strPassword.data(), (unsigned int)m_strPassword.size());
		SendReliable(request.GetData(), request.GetNumberOfBytesUsed(), RELIABLE, ulNowMs);
	}
}

// Reads the flag bits, skips the optional rate float, then the ranges. An entry sent in datagram 7
// and resent in 9 stays after an ack for 7 alone, because only 9 is matched.
void CLoadConnection::OnAcknowledged(const uint8_t* pData, size_t sBytes)
{
	RakNet::BitStream in((unsigned char*)pData, (unsigned int)sBytes, false);
	bool bValid = false, bAck = false, bRate = false;
	in.Read(bValid);
	in.Read(bAck);
	in.Read(bRate);
	in.AlignReadToByteBoundary();
	if (bRate)
	{
		float fArrivalRate = 0.0f;
		in.Read(fArrivalRate);
	}
	DataStructures::RangeList<RakNet::uint24_t> ranges;
	if (!ranges.Deserialize(&in))
		return;
	for (auto it = m_unacknowledged.begin(); it != m_unacknowledged.end();)
	{
		bool bAcknowledged = false;
		for (unsigned i = 0; i < ranges.ranges.Size() && !bAcknowledged; i++)
			bAcknowledged = ranges.ranges[i].minIndex.val <= it->second.uiDatagram &&
			                it->second.uiDatagram <= ranges.ranges[i].maxIndex.val && it->second.ulSentMs != 0;
		it = bAcknowledged ? m_unacknowledged.erase(it) : std::next(it);
	}
}

void CLoadConnection::OnDatagram(const uint8_t* pData, size_t sBytes, ILoadMessageSink& sink, uint64_t ulNowMs)
{
	if (pData[0] & ACK_FLAG)
	{
		OnAcknowledged(pData, sBytes);
		return;
	}
	if (pData[0] & NAK_FLAG)
		return; // a gap the server saw: the reliable messages it misses are resent on their timer
	if (sBytes < 4)
		return;
	RakNet::BitStream in((unsigned char*)pData, (unsigned int)sBytes, false);
	in.IgnoreBytes(1);
	RakNet::uint24_t datagramNumber;
	in.Read(datagramNumber);
	// Every data datagram is acknowledged, even when its messages turn out to be duplicates, so
	// the server stops resending them.
	m_acknowledgements.Insert(datagramNumber);
	// The first unacknowledged datagram sets the due time; later ones join it until Update flushes
	// 10 ms later.
	if (m_ulAckDueMs == 0)
		m_ulAckDueMs = ulNowMs + ACK_DELAY_MS;
	m_ulDatagramsReceived++;

	// Loops while enough bits remain for a message header: the flag byte and the 16-bit length.
	while (in.GetNumberOfUnreadBits() >= 24)
	{
		in.AlignReadToByteBoundary();
		unsigned char ucReliability = 0;
		bool bSplit = false;
		in.ReadBits(&ucReliability, 3, true);
		in.Read(bSplit);
		in.AlignReadToByteBoundary();
		unsigned short usBits = 0;
		in.ReadAlignedVar16((char*)&usBits);
		RakNet::uint24_t number, sequencing, ordering;
		if (IsReliable(ucReliability))
			in.Read(number);
		in.AlignReadToByteBoundary();
		if (IsSequenced(ucReliability))
			in.Read(sequencing);
		unsigned char ucChannel = 0;
		if (IsOrdered(ucReliability))
		{
			in.Read(ordering);
			in.ReadAlignedVar8((char*)&ucChannel);
		}
		uint32_t uiSplitCount = 0, uiSplitIndex = 0;
		uint16_t usSplitId = 0;
		if (bSplit)
		{
			in.ReadAlignedVar32((char*)&uiSplitCount);
			in.ReadAlignedVar16((char*)&usSplitId);
			in.ReadAlignedVar32((char*)&uiSplitIndex);
		}
		// Rounds the bit length up to whole bytes: 13 bits take 2.
		size_t sMessageBytes = (usBits + 7u) / 8u;
		// A bad header stops parsing, but the datagram number is already queued for
		// acknowledgement.
		if (usBits == 0 || ucReliability >= NUMBER_OF_RELIABILITIES || ucChannel >= 32 ||
		    in.GetNumberOfUnreadBits() < (RakNet::BitSize_t)(sMessageBytes * 8) ||
		    (bSplit && (uiSplitCount > MAX_SPLIT_PARTS || uiSplitIndex >= uiSplitCount)))
			return; // not what a server sends; the rest of the datagram cannot be read
		const uint8_t* pMessage = pData + in.GetReadOffset() / 8;
		in.IgnoreBytes((unsigned int)sMessageBytes);

		// Duplicate reliable messages, including split parts, are skipped here before reassembly.
		if (IsReliable(ucReliability) && !FirstTimeReliable(number.val))
			continue;
		if (!bSplit)
		{
			Deliver(pMessage, sMessageBytes, (PacketReliability)ucReliability, ordering.val, sequencing.val, ucChannel,
			        sink, ulNowMs);
			continue;
		}
		// The lookup creates the entry, so an empty vector means the split is new. Its first part
		// fixes the part count; parts that disagree are ignored.
		std::vector<std::vector<uint8_t>>& parts = m_splits[usSplitId];
		if (parts.empty())
		{
			// The new entry is already counted, so at most 32 splits stay open.
			if (m_splits.size() > MAX_OPEN_SPLITS)
			{
				m_splits.erase(usSplitId);
				continue;
			}
			parts.resize(uiSplitCount);
		}
		if (parts.size() != uiSplitCount)
			continue;
		parts[uiSplitIndex].assign(pMessage, pMessage + sMessageBytes);
		// A part of zero bytes cannot pass the usBits check, so an empty part is one not yet
		// received.
		bool bComplete = true;
		for (const std::vector<uint8_t>& part : parts)
			bComplete = bComplete && !part.empty();
		if (!bComplete)
			continue;
		std::vector<uint8_t> whole;
		for (const std::vector<uint8_t>& part : parts)
			whole.insert(whole.end(), part.begin(), part.end());
		m_splits.erase(usSplitId);
		// The joined message is delivered with the ordering fields of the part that completed it.
		Deliver(whole.data(), whole.size(), (PacketReliability)ucReliability, ordering.val, sequencing.val, ucChannel,
		        sink, ulNowMs);
	}
}

// Keeps a window of seen flags from m_uiReliableBase. Example: base 10; 11 arrives and the window
// is [no, yes]; 10 arrives and makes [yes, yes], both are erased, base becomes 12, and a later 10
// is below the base and rejected.
bool CLoadConnection::FirstTimeReliable(uint32_t uiNumber)
{
	if (uiNumber < m_uiReliableBase)
		return false;
	size_t sOffset = uiNumber - m_uiReliableBase;
	if (sOffset >= 65536)
		return false; // far beyond anything outstanding: not from a sound sender
	if (sOffset >= m_reliableSeen.size())
		m_reliableSeen.resize(sOffset + 1, false);
	if (m_reliableSeen[sOffset])
		return false;
	m_reliableSeen[sOffset] = true;
	// Keep the window small: the numbers below the first gap are all seen.
	size_t sSeen = 0;
	while (sSeen < m_reliableSeen.size() && m_reliableSeen[sSeen])
		sSeen++;
	if (sSeen > 0)
	{
		m_reliableSeen.erase(m_reliableSeen.begin(), m_reliableSeen.begin() + (long)sSeen);
		m_uiReliableBase += (uint32_t)sSeen;
	}
	return true;
}

// Per-channel ordering. Example with read index 3: ordered 5 waits; 3 is delivered (read 4); 4 is
// delivered, then the waiting 5 is drained (read 6). Ordered messages behind the read index are
// dropped as already delivered.
void CLoadConnection::Deliver(const uint8_t* pData, size_t sBytes, PacketReliability reliability, uint32_t uiOrdering,
                              uint32_t uiSequencing, unsigned char ucChannel, ILoadMessageSink& sink, uint64_t ulNowMs)
{
	if (IsSequenced((unsigned char)reliability))
	{
		// Only the newest of a channel's sequence counts; one from before the latest ordered
		// message, or held back behind an ordered one not yet here, is dropped.
		if (uiOrdering != m_orderedRead[ucChannel] || uiSequencing < m_highestSequenced[ucChannel])
			return;
		m_highestSequenced[ucChannel] = uiSequencing + 1;
		OnConnectionMessage(pData, sBytes, sink, ulNowMs);
		return;
	}
	if (reliability != RELIABLE_ORDERED)
	{
		OnConnectionMessage(pData, sBytes, sink, ulNowMs);
		return;
	}
	if (uiOrdering != m_orderedRead[ucChannel])
	{
		if (uiOrdering > m_orderedRead[ucChannel] && m_orderedWaiting[ucChannel].size() < MAX_ORDERED_WAITING)
			m_orderedWaiting[ucChannel][uiOrdering].assign(pData, pData + sBytes);
		return;
	}
	m_orderedRead[ucChannel]++;
	// A new ordering index restarts the sequence at 0, matching the reset in WriteMessage.
	m_highestSequenced[ucChannel] = 0;
	OnConnectionMessage(pData, sBytes, sink, ulNowMs);
	std::map<uint32_t, std::vector<uint8_t>>& waiting = m_orderedWaiting[ucChannel];
	while (!waiting.empty() && waiting.begin()->first == m_orderedRead[ucChannel])
	{
		std::vector<uint8_t> next = std::move(waiting.begin()->second);
		waiting.erase(waiting.begin());
		m_orderedRead[ucChannel]++;
		OnConnectionMessage(next.data(), next.size(), sink, ulNowMs);
	}
}

void CLoadConnection::OnConnectionMessage(const uint8_t* pData, size_t sBytes, ILoadMessageSink& sink, uint64_t ulNowMs)
{
	switch (pData[0])
	{
		// Acceptance counts only while Requesting. The reply echoes the server's time from this
		// message and adds ours.
		case ID_CONNECTION_REQUEST_ACCEPTED:
		{
			if (m_eState != EState::Requesting)
				return;
			RakNet::BitStream in((unsigned char*)pData, (unsigned int)sBytes, false);
			in.IgnoreBytes(1);
			RakNet::SystemAddress external, internal;
			RakNet::SystemIndex systemIndex = 0;
			in.Read(external);
			in.Read(systemIndex);
			for (int i = 0; i < MAXIMUM_NUMBER_OF_INTERNAL_IDS; i++)
				in.Read(internal);
			RakNet::Time pingTime = 0, pongTime = 0;
			in.Read(pingTime);
			// A message too short for every field fails on this last read, and nothing is
			// answered.
			if (!in.Read(pongTime))
				return;
			RakNet::BitStream reply;
			reply.Write((RakNet::MessageID)ID_NEW_INCOMING_CONNECTION);
			reply.Write(m_serverAddress);
			reply.Write(external);
			for (int i = 1; i < MAXIMUM_NUMBER_OF_INTERNAL_IDS; i++)
				reply.Write(RakNet::UNASSIGNED_SYSTEM_ADDRESS);
			reply.Write(pongTime);
			reply.Write(RakNet::GetTime());
			// Set before the reply is queued, so the give-up check in Update no longer applies to
			// it or to any later resend.
			m_eState = EState::Connected;
			SendReliable(reply.GetData(), reply.GetNumberOfBytesUsed(), RELIABLE_ORDERED, ulNowMs);
			return;
		}
		// Pings are answered with an unreliable pong holding the server's time and ours.
		case ID_CONNECTED_PING:
		{
			RakNet::BitStream in((unsigned char*)pData, (unsigned int)sBytes, false);
			in.IgnoreBytes(1);
			RakNet::Time pingTime = 0;
			if (!in.Read(pingTime))
				return;
			RakNet::BitStream pong;
			pong.Write((RakNet::MessageID)ID_CONNECTED_PONG);
			pong.Write(pingTime);
			pong.Write(RakNet::GetTime());
			Send(pong.GetData(), pong.GetNumberOfBytesUsed(), UNRELIABLE, ulNowMs);
			return;
		}
		case ID_CONNECTED_PONG:
		case ID_DETECT_LOST_CONNECTIONS:
			return;
		case ID_DISCONNECTION_NOTIFICATION:
			Fail("the server closed the connection");
			return;
		// Refusal ids that arrive as connected messages also fail the connection; any other
		// message, even while Requesting, goes to the sink.
		default:
			if (const char* szRefusal = OfflineRefusal(pData[0]))
			{
				Fail(szRefusal);
				return;
			}
			sink.OnMessage(*this, pData, sBytes);
	}
}
