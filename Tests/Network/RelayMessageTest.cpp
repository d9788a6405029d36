// The relay writes the RPC message once for many receivers instead of letting the RPC4
// plug-in write it per receiver: what a peer receives must be the very bytes the plug-in's
// own Call sends, for every kind of name and payload. Two RakNet peers on loopback: the
// sending one carries the plug-in, the receiving one has none, so it sees the raw message.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "RakPeerInterface.h"
#include "RPC4Plugin.h"
#include "Entities/CStreamer.h"
#include "Entities/World.h"
#include "Entities/World.h"
#include "Network/CRelay.h"

namespace
{
// Connecting and delivery end as soon as they happen; the bound only stops a broken run.
const int WAIT_MS = 10000;

typedef std::vector<uint8_t> Bytes;

// Receives until fn(packet) says done, or the bound.
template <typename F> bool ReceiveUntil(RakNet::RakPeerInterface* pPeer, F fn)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
	while (std::chrono::steady_clock::now() < end)
	{
		for (RakNet::Packet* pPacket = pPeer->Receive(); pPacket; pPacket = pPeer->Receive())
		{
			bool bDone = fn(pPacket);
			pPeer->DeallocatePacket(pPacket);
			if (bDone)
				return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return false;
}

class RelayMessageTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_pReceiver = RakNet::RakPeerInterface::GetInstance();
		m_pSender = RakNet::RakPeerInterface::GetInstance();
		m_pRPC = RakNet::RPC4::GetInstance();
		m_pSender->AttachPlugin(m_pRPC);
		RakNet::SocketDescriptor receiverSocket(0, "127.0.0.1");
		RakNet::SocketDescriptor senderSocket(0, "127.0.0.1");
		ASSERT_EQ(RakNet::RAKNET_STARTED, m_pReceiver->Startup(1, &receiverSocket, 1));
		m_pReceiver->SetMaximumIncomingConnections(1);
		ASSERT_EQ(RakNet::RAKNET_STARTED, m_pSender->Startup(1, &senderSocket, 1));
		unsigned short usPort = m_pReceiver->GetMyBoundAddress().GetPort();
		ASSERT_EQ(RakNet::CONNECTION_ATTEMPT_STARTED, m_pSender->Connect("127.0.0.1", usPort, nullptr, 0));
		ASSERT_TRUE(ReceiveUntil(m_pSender, [](RakNet::Packet* pPacket)
		                         { return pPacket->data[0] == ID_CONNECTION_REQUEST_ACCEPTED; }));
		ASSERT_TRUE(ReceiveUntil(m_pReceiver, [](RakNet::Packet* pPacket)
		                         { return pPacket->data[0] == ID_NEW_INCOMING_CONNECTION; }));
		m_receiverAddress = m_pSender->GetSystemAddressFromIndex(0);
		ASSERT_NE(RakNet::UNASSIGNED_SYSTEM_ADDRESS, m_receiverAddress);
	}

	void TearDown() override
	{
		m_pSender->Shutdown(0);
		m_pReceiver->Shutdown(0);
		m_pSender->DetachPlugin(m_pRPC);
		RakNet::RPC4::DestroyInstance(m_pRPC);
		RakNet::RakPeerInterface::DestroyInstance(m_pSender);
		RakNet::RakPeerInterface::DestroyInstance(m_pReceiver);
	}

	// The next RPC message the receiver gets, whole.
	Bytes NextMessage()
	{
		Bytes message;
		ReceiveUntil(m_pReceiver,
		             [&message](RakNet::Packet* pPacket)
		             {
			             if (pPacket->data[0] != ID_RPC_PLUGIN)
				             return false;
			             message.assign(pPacket->data, pPacket->data + pPacket->length);
			             return true;
		             });
		return message;
	}

	RakNet::RakPeerInterface* m_pReceiver = nullptr;
	RakNet::RakPeerInterface* m_pSender = nullptr;
	RakNet::RPC4* m_pRPC = nullptr;
	RakNet::SystemAddress m_receiverAddress;
};
} // namespace

// Names short and long, payloads absent, empty, of a few bits (the payload starts on the
// next byte boundary) and of a whole sync record: the plug-in's message and the relay's
// arrive identical, and are what WriteCallMessage writes.
TEST_F(RelayMessageTest, SendEachSendsWhatTheRPCPluginSends)
{
	struct SCase
	{
		const char* szLabel;
		std::string strName;
		bool bPayload;
		std::vector<bool> bits; // written one by one first
		size_t uiRecordBytes;   // then a compressed id and this many raw bytes
	} cases[] = {
	    {"no payload", "RPC_PlayerPing", false, {}, 0},
	    {"empty payload", "RPC_DeleteFile", true, {}, 0},
	    {"three bits", "RPC_Script_SetVehicleEngineState", true, {true, false, true}, 0},
	    {"bit then record", "RPC_PlayerSync", true, {true}, 64},
	    {"long name", std::string(300, 'n'), true, {}, 108},
	    {"empty name", "", true, {false}, 4},
	};
	SWorld world;
	CRelay relay(m_pSender, world);
	for (const SCase& c : cases)
	{
		RakNet::BitStream payload;
		for (bool bBit : c.bits)
			payload.Write(bBit);
		if (c.uiRecordBytes > 0)
		{
			payload.WriteCompressed((uint32_t)7);
			for (size_t i = 0; i < c.uiRecordBytes; i++)
				payload.Write((uint8_t)(0xA0 + i));
		}
		RakNet::BitStream* pPayload = c.bPayload ? &payload : nullptr;

		m_pRPC->Call(c.strName.c_str(), pPayload, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_receiverAddress, false);
		Bytes fromPlugin = NextMessage();
		relay.SendEach(c.strName.c_str(), pPayload, SendRules::ORDERED, {0});
		Bytes fromRelay = NextMessage();

		RakNet::BitStream written;
		CRelay::WriteCallMessage(c.strName.c_str(), pPayload, &written);
		Bytes expected(written.GetData(), written.GetData() + written.GetNumberOfBytesUsed());

		ASSERT_FALSE(fromPlugin.empty()) << c.szLabel;
		EXPECT_EQ(fromPlugin, fromRelay) << c.szLabel;
		EXPECT_EQ(fromPlugin, expected) << c.szLabel;
	}
}

// Indices without a connection are skipped; the connected one still gets its copy once.
TEST_F(RelayMessageTest, SendEachSkipsIndicesWithoutAConnection)
{
	SWorld world;
	CRelay relay(m_pSender, world);
	RakNet::BitStream payload;
	payload.Write((uint16_t)0xBEEF);
	relay.SendEach("RPC_PlayerPing", &payload, SendRules::ORDERED, {5, 0, 999});
	RakNet::BitStream written;
	CRelay::WriteCallMessage("RPC_PlayerPing", &payload, &written);
	EXPECT_EQ(Bytes(written.GetData(), written.GetData() + written.GetNumberOfBytesUsed()), NextMessage());

	// A marker behind it shows no second copy was queued before it.
	m_pRPC->Call("RPC_Marker", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_receiverAddress, false);
	Bytes marker = NextMessage();
	RakNet::BitStream markerWritten;
	CRelay::WriteCallMessage("RPC_Marker", nullptr, &markerWritten);
	EXPECT_EQ(Bytes(markerWritten.GetData(), markerWritten.GetData() + markerWritten.GetNumberOfBytesUsed()), marker);
}
