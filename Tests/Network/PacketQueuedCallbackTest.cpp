// The peer's packet-queued callback, which lets the server's main loop sleep until a
// message arrives: it is called for every message queued for Receive() (those RakNet
// makes itself, such as a new connection, and those a peer sends), and never without one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "MessageIdentifiers.h"
#include "RakPeer.h"
#include "RakPeerInterface.h"

namespace
{
std::atomic<int> g_iQueued(0);

void CountQueued(void* pData)
{
	EXPECT_EQ(pData, (void*)&g_iQueued);
	g_iQueued++;
}

// Takes what the peer queued; true when a message with that first byte came.
bool ReceiveMessage(RakNet::RakPeerInterface* pPeer, unsigned char ucId, int* piTaken)
{
	bool bFound = false;
	for (int i = 0; i < 200 && !bFound; i++)
	{
		while (RakNet::Packet* pPacket = pPeer->Receive())
		{
			(*piTaken)++;
			bFound = bFound || (pPacket->length > 0 && pPacket->data[0] == ucId);
			pPeer->DeallocatePacket(pPacket);
		}
		if (!bFound)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return bFound;
}
} // namespace

TEST(PacketQueuedCallback, CalledOnceForEveryQueuedMessage)
{
	RakNet::RakPeerInterface* pServer = RakNet::RakPeerInterface::GetInstance();
	RakNet::RakPeerInterface* pClient = RakNet::RakPeerInterface::GetInstance();
	static_cast<RakNet::RakPeer*>(pServer)->SetPacketQueuedCallback(CountQueued, &g_iQueued);
	// An idle server's update thread sleeps longer; it still answers a connection at once.
	static_cast<RakNet::RakPeer*>(pServer)->SetIdleUpdateInterval(1000);

	RakNet::SocketDescriptor serverSocket(0, "127.0.0.1");
	ASSERT_EQ(pServer->Startup(4, &serverSocket, 1), RakNet::RAKNET_STARTED);
	pServer->SetMaximumIncomingConnections(4);
	RakNet::SocketDescriptor clientSocket(0, "127.0.0.1");
	ASSERT_EQ(pClient->Startup(1, &clientSocket, 1), RakNet::RAKNET_STARTED);
	EXPECT_EQ(g_iQueued.load(), 0);

	unsigned short usPort = pServer->GetMyBoundAddress().GetPort();
	ASSERT_EQ(pClient->Connect("127.0.0.1", usPort, nullptr, 0), RakNet::CONNECTION_ATTEMPT_STARTED);
	int iClientTaken = 0;
	ASSERT_TRUE(ReceiveMessage(pClient, ID_CONNECTION_REQUEST_ACCEPTED, &iClientTaken));

	int iServerTaken = 0;
	ASSERT_TRUE(ReceiveMessage(pServer, ID_NEW_INCOMING_CONNECTION, &iServerTaken));
	unsigned char message[3] = {ID_USER_PACKET_ENUM, 1, 2};
	for (int i = 0; i < 5; i++)
		pClient->Send((const char*)message, sizeof(message), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
		              RakNet::UNASSIGNED_SYSTEM_ADDRESS, true);
	for (int i = 0; i < 200 && iServerTaken < 6; i++)
		ReceiveMessage(pServer, ID_USER_PACKET_ENUM, &iServerTaken);
	// The client's peer has no callback: only the server's messages are counted.
	EXPECT_EQ(iServerTaken, 6);
	EXPECT_EQ(g_iQueued.load(), iServerTaken);

	pClient->Shutdown(100);
	pServer->Shutdown(100);
	RakNet::RakPeerInterface::DestroyInstance(pClient);
	RakNet::RakPeerInterface::DestroyInstance(pServer);
}
