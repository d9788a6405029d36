// Relay of the client sync records through the real server: byte-exact, to every other
// client, never back to the sender, which gets its ping instead.
#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstring>
#include <thread>

#include "NetworkTestSupport.h"

namespace
{
// A 64-byte on-foot record whose every byte is distinct, with a signalling-NaN rotation
// and a non-zero pad byte: nothing may be normalised on the way. (Position and health must
// be finite, or the record is dropped as one that cannot be true.)
std::vector<uint8_t> OnFootRecord()
{
	std::vector<uint8_t> record(64);
	for (size_t i = 0; i < record.size(); i++)
		record[i] = (uint8_t)(0x40 + i);
	const float position[3] = {1234.5f, -2345.25f, 17.125f};
	memcpy(&record[0], position, sizeof(position));
	const uint32_t nanBits = 0x7FA00001;
	memcpy(&record[12], &nanBits, 4);
	const uint32_t weapon = 7;
	memcpy(&record[40], &weapon, 4);
	record[47] = 0xAB;
	return record;
}
} // namespace

class SyncRelayTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_server.Start());
		m_pA = m_server.Join("A");
		m_pB = m_server.Join("B");
		m_pC = m_server.Join("C");
		ASSERT_TRUE(m_pA && m_pB && m_pC);
	}

	ScriptedServer m_server;
	std::unique_ptr<TestClient> m_pA, m_pB, m_pC;
};

TEST_F(SyncRelayTest, OnFootRecordReachesEveryOtherClientByteForByte)
{
	std::vector<uint8_t> record = OnFootRecord();
	m_pA->SendRPCBytes("RPC_PlayerSync", record, RELIABLE_ORDERED);

	for (TestClient* pOther : {m_pB.get(), m_pC.get()})
	{
		TestClient::RPC relay;
		ASSERT_TRUE(pOther->WaitForRPC("RPC_PlayerSync", 3000, &relay));
		ASSERT_TRUE(relay.complete);
		EXPECT_EQ(m_pA->GetPlayerId(), relay.U("playerId"));
		EXPECT_LT(relay.U("ping"), 1000u);
		EXPECT_EQ(record, relay.Raw("sync"));
	}

	TestClient::RPC ping;
	ASSERT_TRUE(m_pA->WaitForRPC("RPC_PlayerPing", 3000, &ping));
	EXPECT_TRUE(ping.complete);
	EXPECT_EQ(0u, m_pA->CountAfter("RPC_PlayerSync", 300));
}

TEST_F(SyncRelayTest, PassengerRecordIsRelayedWithPing)
{
	std::vector<uint8_t> record = {0x00, 0x00, 0x34, 0x44, 0x05, 0x00, 0x00, 0x00}; // 720.0f, weapon 5
	m_pB->SendRPCBytes("RPC_PassengerSync", record, RELIABLE_ORDERED);

	TestClient::RPC relay;
	ASSERT_TRUE(m_pA->WaitForRPC("RPC_PassengerSync", 3000, &relay));
	EXPECT_EQ(m_pB->GetPlayerId(), relay.U("playerId"));
	EXPECT_EQ(record, relay.Raw("sync"));
	ASSERT_TRUE(m_pC->WaitForRPC("RPC_PassengerSync", 3000));
	// Not in a vehicle, so the sender is answered with its ping.
	EXPECT_TRUE(m_pB->WaitForRPC("RPC_PlayerPing", 3000));
}

TEST_F(SyncRelayTest, DriverRecordForMissingVehicleIsDroppedWhole)
{
	RakNet::BitStream payload;
	payload.WriteCompressed((uint32_t)5);
	std::vector<uint8_t> record(108, 0x11);
	payload.Write((const char*)record.data(), (unsigned int)record.size());
	m_pA->SendRPC("RPC_VehicleSync", &payload, RELIABLE_ORDERED);

	// A ping request sent after it is answered, so the record was handled by then.
	m_pA->SendRPC("RPC_PlayerPing", nullptr);
	ASSERT_TRUE(m_pA->WaitForRPC("RPC_PlayerPing", 3000));
	m_pA->CountAfter("RPC_PlayerPing", 300);
	EXPECT_EQ(1u, m_pA->Count("RPC_PlayerPing"));
	EXPECT_EQ(0u, m_pB->CountAfter("RPC_VehicleSync", 300));
	EXPECT_EQ(0u, m_pC->Count("RPC_VehicleSync"));
}

TEST_F(SyncRelayTest, OnlyOneClientMeansNoRelay)
{
	m_pB.reset();
	m_pC.reset();
	m_server.WaitForOutput("[quit] C has left the server (Quit).");
	m_pA->SendRPCBytes("RPC_PlayerSync", OnFootRecord(), RELIABLE_ORDERED);
	EXPECT_TRUE(m_pA->WaitForRPC("RPC_PlayerPing", 3000));
	EXPECT_EQ(0u, m_pA->Count("RPC_PlayerSync"));
}

// With every player moving, each record is answered with a reliable ping while the others'
// relays are queued for the same client: the relays must still arrive, not be discarded as
// older than the ping that overtook them.
TEST_F(SyncRelayTest, RelaysSurviveThePingAnswersOfEverySender)
{
	const size_t uiRecords = 100;
	std::vector<uint8_t> record = OnFootRecord();
	TestClient* clients[] = {m_pA.get(), m_pB.get(), m_pC.get()};
	for (TestClient* pClient : clients)
		pClient->ClearReceived();

	for (size_t i = 0; i < uiRecords; i++)
	{
		for (TestClient* pClient : clients)
		{
			pClient->SendRPCBytes("RPC_PlayerSync", record, UNRELIABLE_SEQUENCED, HIGH_PRIORITY);
			pClient->Pump();
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}

	// Loopback loses nothing; a few stragglers are tolerated, a lost half is not. The wait
	// ends at the tolerated count, so a lost straggler does not hold the test for the
	// whole time-out.
	const size_t uiTolerated = 2 * uiRecords * 95 / 100;
	for (TestClient* pClient : clients)
	{
		pClient->WaitForRPC("RPC_PlayerSync", 5000, nullptr, uiTolerated);
		EXPECT_GE(pClient->Count("RPC_PlayerSync"), uiTolerated);
	}
}
