// CLoadConnection: one client connection of the load tool on a UDP socket of its own,
// driven by its owner's loop instead of threads of its own.
//
// It speaks the client's half of RakNet's connection protocol, with RakNet's own types
// encoding every field (BitStream, uint24_t, RangeList, RakNetGUID, SystemAddress): the
// two open-connection requests, the connection request and its acceptance, datagrams with
// their acknowledgements, resends of the reliable messages it sent, ordered and sequenced
// delivery, and the reassembly of split messages. A real client does the same in a
// RakPeer with two threads of its own; a crowd of a thousand of these runs on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "DS_RangeList.h"
#include "PacketPriority.h"
#include "RakNetTypes.h"

class CLoadConnection;
class CLoadRing;
namespace RakNet
{
class BitStream;
}

// Receives every complete message the connection delivers (RakNet's own messages of the
// connection are handled inside it).
class ILoadMessageSink
{
public:
	virtual ~ILoadMessageSink() {}
	virtual void OnMessage(CLoadConnection& connection, const uint8_t* pData, size_t sBytes) = 0;
};

class CLoadConnection
{
public:
	enum class EState
	{
		Opening,    // open-connection requests sent, waiting for the server's replies
		Requesting, // connection request sent, waiting for its acceptance
		Connected,
		Refused, // the server refused or stopped answering; see GetError
		Closed
	};

	CLoadConnection(size_t uiIndex, uint64_t ulGuid);
	~CLoadConnection();
	CLoadConnection(const CLoadConnection&) = delete;
	CLoadConnection& operator=(const CLoadConnection&) = delete;

	// Opens the socket (bound to 127.0.0.1, any port) and sends the first request.
	bool Open(const sockaddr_in& server, const std::string& strPassword, uint64_t ulNowMs);
	// Reads one datagram waiting on the socket; complete messages go to the sink.
	void OnReadable(ILoadMessageSink& sink, uint64_t ulNowMs);
	// A datagram that arrived on the socket (read by the owner's ring).
	void OnDatagramReceived(const uint8_t* pData, size_t sBytes, ILoadMessageSink& sink, uint64_t ulNowMs);
	// Sends through the ring from now on (null: straight to the socket).
	void SetRing(CLoadRing* pRing) { m_pRing = pRing; }
	// Timers: handshake retries, acknowledgements due, resends of reliable messages.
	void Update(uint64_t ulNowMs);
	// One message in a datagram of its own, sent at once.
	void Send(const uint8_t* pData, size_t sBytes, PacketReliability reliability, uint64_t ulNowMs);
	// Tells the server the client leaves (reliable; sent at once, not waited for).
	void Close(uint64_t ulNowMs);

	int GetSocket() const { return m_iSocket; }
	size_t GetIndex() const { return m_uiIndex; }
	EState GetState() const { return m_eState; }
	const std::string& GetError() const { return m_strError; }
	// Datagrams with data that arrived; acknowledgements are sent for every one.
	uint64_t GetDatagramsReceived() const { return m_ulDatagramsReceived; }

private:
	struct SReliable
	{
		std::vector<uint8_t> message; // encoded as in a datagram, header included
		uint32_t uiDatagram = 0;      // the datagram that carried it last
		uint64_t ulSentMs = 0;
	};

	size_t m_uiIndex;
	RakNet::RakNetGUID m_guid;
	int m_iSocket = -1;
	CLoadRing* m_pRing = nullptr;
	sockaddr_in m_server{};
	RakNet::SystemAddress m_serverAddress;
	std::string m_strPassword;
	EState m_eState = EState::Opening;
	std::string m_strError;
	int m_iAttempts = 0;
	uint64_t m_ulLastRequestMs = 0;
	uint16_t m_usMtu = 1492;

	uint32_t m_uiNextDatagram = 0;
	uint32_t m_uiNextReliable = 0;
	uint32_t m_uiOrderedWrite = 0;
	uint32_t m_uiSequencedWrite = 0;
	std::map<uint32_t, SReliable> m_unacknowledged; // by reliable message number

	DataStructures::RangeList<RakNet::uint24_t> m_acknowledgements;
	uint64_t m_ulAckDueMs = 0; // 0: no acknowledgement waiting

	// Delivery state per ordering channel.
	uint32_t m_orderedRead[32] = {};
	uint32_t m_highestSequenced[32] = {};
	std::map<uint32_t, std::vector<uint8_t>> m_orderedWaiting[32];
	// Reliable message numbers seen, for dropping resent duplicates.
	uint32_t m_uiReliableBase = 0;
	std::vector<bool> m_reliableSeen;
	// Split messages being put together, by split id.
	std::map<uint16_t, std::vector<std::vector<uint8_t>>> m_splits;

	uint64_t m_ulDatagramsReceived = 0;

	void SendRequest(uint64_t ulNowMs);
	// One message as a datagram carries it: its header (reliability, length, the reliable
	// and ordering numbers it takes), then its bytes.
	void WriteMessage(RakNet::BitStream* pOut, const uint8_t* pData, size_t sBytes, PacketReliability reliability);
	void SendDatagram(const uint8_t* pData, size_t sBytes);
	void SendReliable(const uint8_t* pData, size_t sBytes, PacketReliability reliability, uint64_t ulNowMs);
	void SendAcknowledgements();
	void Fail(const std::string& strError);

	void OnOffline(const uint8_t* pData, size_t sBytes, uint64_t ulNowMs);
	void OnDatagram(const uint8_t* pData, size_t sBytes, ILoadMessageSink& sink, uint64_t ulNowMs);
	void OnAcknowledged(const uint8_t* pData, size_t sBytes);
	bool FirstTimeReliable(uint32_t uiNumber);
	void Deliver(const uint8_t* pData, size_t sBytes, PacketReliability reliability, uint32_t uiOrdering,
	             uint32_t uiSequencing, unsigned char ucChannel, ILoadMessageSink& sink, uint64_t ulNowMs);
	void OnConnectionMessage(const uint8_t* pData, size_t sBytes, ILoadMessageSink& sink, uint64_t ulNowMs);
};
