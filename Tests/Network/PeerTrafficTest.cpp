// Two RakNet peers built from the patched sources exchanging what real peers send: many
// reliable messages both ways and split messages up to the reassembly limit. The limits of
// the datagram layer must not touch any of it: everything arrives in order, every datagram
// sent is acknowledged (the resend buffers empty), and no acknowledgement is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "PluginInterface2.h"
#include "RakNetStatistics.h"
#include "RakPeerInterface.h"
#include "Support/ServerProcess.h"

namespace
{
// Counts the datagram layer's refusals.
class CRefusalCounter : public RakNet::PluginInterface2
{
public:
	// Returning true makes RakNet pass the reliability layer's notifications to this plug-in;
	// without it OnReliabilityLayerNotification would never be called.
	bool UsesReliabilityLayer() const override { return true; }
	void OnReliabilityLayerNotification(const char* szMessage, const RakNet::BitSize_t, RakNet::SystemAddress,
	                                    bool bIsError) override
	{
		// Only error notifications containing one of these three phrases count; every other
		// notification is ignored.
		if (bIsError && (strstr(szMessage, "never sent") || strstr(szMessage, "over the limits") ||
		                 strstr(szMessage, "too far ahead")))
			m_uiRefusals++;
	}
	// Atomic because the notifications can come from RakNet's own thread while the test reads the
	// count.
	std::atomic<unsigned int> m_uiRefusals{0};
};

// The first user packet ID, so Pump can tell test messages apart from RakNet's own packets.
const unsigned char ID_TEST = ID_USER_PACKET_ENUM;

struct SPeer
{
	// The peer is created before the plug-in is attached in the constructor and destroyed last in
	// the destructor, after Shutdown and DetachPlugin.
	RakNet::RakPeerInterface* pPeer = RakNet::RakPeerInterface::GetInstance();
	CRefusalCounter refusals;
	std::vector<std::vector<uint8_t>> received;
	RakNet::SystemAddress other;

	SPeer() { pPeer->AttachPlugin(&refusals); }
	~SPeer()
	{
		pPeer->Shutdown(0);
		pPeer->DetachPlugin(&refusals);
		RakNet::RakPeerInterface::DestroyInstance(pPeer);
	}
	void Pump()
	{
		// Drains every queued packet, freeing each one before taking the next.
		for (RakNet::Packet* p = pPeer->Receive(); p; pPeer->DeallocatePacket(p), p = pPeer->Receive())
		{
			// The server learns the client's address from the new-connection packet and the client
			// learns the server's from the acceptance; Send and InResendBuffer use it.
			if (p->data[0] == ID_NEW_INCOMING_CONNECTION || p->data[0] == ID_CONNECTION_REQUEST_ACCEPTED)
				other = p->systemAddress;
			else if (p->data[0] == ID_TEST)
				received.emplace_back(p->data, p->data + p->length);
		}
	}
	void Send(const std::vector<uint8_t>& message)
	{
		// RELIABLE_ORDERED on channel 0, so the receiving side must keep the exact send order that
		// the vector comparison checks.
		pPeer->Send((const char*)message.data(), (int)message.size(), HIGH_PRIORITY, RELIABLE_ORDERED, 0, other, false);
	}
	unsigned int InResendBuffer()
	{
		RakNet::RakNetStatistics statistics;
		// Returns 0xFFFFFFFF when there are no statistics for the other side, which never equals
		// 0, so a wait for empty buffers keeps going.
		return pPeer->GetStatistics(other, &statistics) ? statistics.messagesInResendBuffer : 0xFFFFFFFF;
	}
};

// Message(258, 64) is 64 bytes: ID_TEST, then the index's four bytes in memory order, then the
// fill byte 0x02, the index's low byte; sSize must be at least 5.
std::vector<uint8_t> Message(uint32_t uiIndex, size_t sSize)
{
	std::vector<uint8_t> message(sSize, (uint8_t)uiIndex);
	message[0] = ID_TEST;
	memcpy(&message[1], &uiIndex, sizeof(uiIndex));
	return message;
}

// Pumps both peers every 5 ms and checks done after each round; returns false once the deadline
// passes without done.
template <typename Done> bool PumpUntil(SPeer& a, SPeer& b, int iTimeoutMs, Done done)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	while (std::chrono::steady_clock::now() < deadline)
	{
		a.Pump();
		b.Pump();
		if (done())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return false;
}
} // namespace

TEST(PeerTrafficTest, ReliableAndSplitTrafficPassesTheLimitsUntouched)
{
	int iPort = ServerProcess::FreePort();
	ASSERT_GT(iPort, 0);
	SPeer server, client;
	RakNet::SocketDescriptor serverSocket((unsigned short)iPort, "127.0.0.1");
	ASSERT_EQ(RakNet::RAKNET_STARTED, server.pPeer->Startup(4, &serverSocket, 1));
	server.pPeer->SetMaximumIncomingConnections(4);
	RakNet::SocketDescriptor clientSocket(0, "127.0.0.1");
	ASSERT_EQ(RakNet::RAKNET_STARTED, client.pPeer->Startup(1, &clientSocket, 1));
	ASSERT_EQ(RakNet::CONNECTION_ATTEMPT_STARTED,
	          client.pPeer->Connect("127.0.0.1", (unsigned short)iPort, nullptr, 0));
	ASSERT_TRUE(PumpUntil(server, client, 5000,
	                      [&]() {
		                      return server.other != RakNet::UNASSIGNED_SYSTEM_ADDRESS &&
		                             client.other != RakNet::UNASSIGNED_SYSTEM_ADDRESS;
	                      }));

	// Thousands of small messages each way, far more than the 512 a sender keeps unacknowledged,
	// and split messages up to the size limit, some at once.
	std::vector<std::vector<uint8_t>> sent;
	for (uint32_t i = 0; i < 3000; i++)
		sent.push_back(Message(i, 64 + i % 200));
	// Odd indexes are 256 KiB and even ones 100 KiB, so each side sends three of each size.
	for (uint32_t i = 0; i < 6; i++)
		sent.push_back(Message(3000 + i, i % 2 ? 256 * 1024 : 100 * 1024));
	// Everything is queued on both sides before any pumping, so both directions carry traffic at
	// once.
	for (const auto& message : sent)
	{
		client.Send(message);
		server.Send(message);
	}
	ASSERT_TRUE(PumpUntil(server, client, 30000,
	                      [&]()
	                      { return server.received.size() >= sent.size() && client.received.size() >= sent.size(); }))
	    << server.received.size() << " and " << client.received.size() << " of " << sent.size();
	EXPECT_TRUE(server.received == sent);
	EXPECT_TRUE(client.received == sent);

	// Delivery alone does not empty the resend buffers; each side has to receive the other's
	// acknowledgements first.
	EXPECT_TRUE(PumpUntil(server, client, 10000,
	                      [&]() { return server.InResendBuffer() == 0 && client.InResendBuffer() == 0; }))
	    << server.InResendBuffer() << " and " << client.InResendBuffer() << " unacknowledged";
	EXPECT_EQ(0u, server.refusals.m_uiRefusals.load());
	EXPECT_EQ(0u, client.refusals.m_uiRefusals.load());
}
