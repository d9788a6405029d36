// Sync streaming by distance ("streamdistance", "farsyncinterval"): the grid that finds
// the near players, and the relay through the real server with clients placed near and
// far from each other.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "CCore.h"
#include "Entities/CStreamer.h"
#include "Entities/CNetworkVehicle.h"
#include "Entities/CVehicleManager.h"
#include "Entities/SyncRecords.h"
#include "NetworkTestSupport.h"

namespace
{
// Waits end as soon as what they wait for arrived; the bound is generous because a
// datagram lost on a loaded machine holds a new connection's traffic until it is resent.
const int WAIT_MS = 10000;

// The distance every case below uses; cells are this wide.
const float DISTANCE = 100.0f;

std::vector<EntityId> Near(CStreamer& streamer, const CVector3& vecAt, EntityId skipId = INVALID_ENTITY_ID)
{
	std::vector<EntityId> near;
	streamer.FindNear(vecAt, skipId, &near);
	return near;
}

// An on-foot record at the position whose rotation carries a marker, so each relay
// can be told apart.
std::vector<uint8_t> Record(float fX, float fY, float fZ, float fMarker)
{
	OnFootSync sync;
	sync.m_vecPosition = CVector3(fX, fY, fZ);
	sync.m_vecRotation = CVector3(0.0f, 0.0f, fMarker);
	sync.m_fHealth = 100.0f;
	std::vector<uint8_t> bytes(sizeof(OnFootSync));
	memcpy(bytes.data(), &sync, sizeof(OnFootSync));
	return bytes;
}

float MarkerOf(const std::vector<uint8_t>& record)
{
	OnFootSync sync;
	if (record.size() != sizeof(OnFootSync))
		return -1.0f;
	memcpy(&sync, record.data(), sizeof(OnFootSync));
	return sync.m_vecRotation.fZ;
}

// Markers of the on-foot relays of one sender that the client has received, in order.
std::vector<float> MarkersFrom(const TestClient& client, uint32_t uiSender)
{
	std::vector<float> markers;
	for (const TestClient::RPC& rpc : client.Received("RPC_PlayerSync"))
	{
		if (rpc.U("playerId") == uiSender)
			markers.push_back(MarkerOf(rpc.Raw("sync")));
	}
	return markers;
}

void PumpFor(const std::vector<TestClient*>& clients, int iMs)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
	while (std::chrono::steady_clock::now() < end)
	{
		for (TestClient* pClient : clients)
			pClient->Pump();
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}
} // namespace

class StreamerGridTest : public ::testing::Test
{
protected:
	void SetUp() override { m_streamer.Configure(DISTANCE, 1000); }
	void TearDown() override { m_streamer.Configure(0.0f, CStreamer::DEFAULT_FAR_INTERVAL_MS); }

	CStreamer m_streamer;
};

// Neighbours across cell borders (also below zero, where a rounding toward zero would put
// -1 and +1 in one cell) are found; the distance is measured in 3D, including its end.
TEST_F(StreamerGridTest, FindsPlayersWithinTheDistanceAcrossCellBorders)
{
	struct SCase
	{
		CVector3 vecOther;
		bool bNear;
	} cases[] = {
	    {CVector3(99.0f, 0.0f, 0.0f), true},    // next cell
	    {CVector3(-99.0f, 0.0f, 0.0f), true},   // next cell below zero
	    {CVector3(-70.0f, -70.0f, 0.0f), true}, // diagonal cell, 99 units
	    {CVector3(100.0f, 0.0f, 0.0f), true},   // exactly the distance
	    {CVector3(101.0f, 0.0f, 0.0f), false},  // just beyond
	    {CVector3(80.0f, 80.0f, 0.0f), false},  // diagonal, 113 units
	    {CVector3(0.0f, 0.0f, 150.0f), false},  // same cell, far above
	    {CVector3(250.0f, 0.0f, 0.0f), false},  // two cells away
	};
	for (const SCase& c : cases)
	{
		m_streamer.Configure(DISTANCE, 1000);
		m_streamer.SetPosition(1, CVector3(0.0f, 0.0f, 0.0f));
		m_streamer.SetPosition(2, c.vecOther);
		std::vector<EntityId> expected;
		if (c.bNear)
			expected.push_back(2);
		EXPECT_EQ(expected, Near(m_streamer, CVector3(0.0f, 0.0f, 0.0f), 1))
		    << c.vecOther.fX << ", " << c.vecOther.fY << ", " << c.vecOther.fZ;
	}
}

// A player that moves is found at its new place only, and a player that leaves or sends a
// position that is no place (NaN, infinite, beyond the grid) is near nobody; such a
// position must not crash the cell arithmetic either.
TEST_F(StreamerGridTest, MovesRemovalsAndUnusablePositions)
{
	m_streamer.SetPosition(3, CVector3(10.0f, 10.0f, 0.0f));
	m_streamer.SetPosition(4, CVector3(20.0f, 10.0f, 0.0f));
	m_streamer.SetPosition(5, CVector3(5000.0f, 5000.0f, 0.0f));
	EXPECT_EQ((std::vector<EntityId>{3, 4}), Near(m_streamer, CVector3(15.0f, 10.0f, 0.0f)));

	m_streamer.SetPosition(4, CVector3(5010.0f, 5000.0f, 0.0f));
	EXPECT_EQ((std::vector<EntityId>{3}), Near(m_streamer, CVector3(15.0f, 10.0f, 0.0f)));
	EXPECT_EQ((std::vector<EntityId>{4, 5}), Near(m_streamer, CVector3(5000.0f, 5000.0f, 0.0f)));

	m_streamer.Remove(5);
	EXPECT_EQ((std::vector<EntityId>{4}), Near(m_streamer, CVector3(5000.0f, 5000.0f, 0.0f)));

	const float fNaN = std::numeric_limits<float>::quiet_NaN();
	const float fInf = std::numeric_limits<float>::infinity();
	for (CVector3 vecBad : {CVector3(fNaN, 0.0f, 0.0f), CVector3(0.0f, fInf, 0.0f), CVector3(0.0f, 0.0f, -fInf),
	                        CVector3(3.0e38f, 0.0f, 0.0f), CVector3(-3.0e38f, -3.0e38f, 0.0f)})
	{
		m_streamer.SetPosition(3, vecBad);
		EXPECT_TRUE(Near(m_streamer, CVector3(15.0f, 10.0f, 0.0f)).empty());
		EXPECT_TRUE(Near(m_streamer, vecBad).empty());
	}
}

// Pairs are reported when they come into range, once for both players, and again only
// after they have been apart or one of them has left.
TEST_F(StreamerGridTest, PairsAreReportedOnceWhenTheyComeIntoRange)
{
	std::vector<EntityId> entered;
	m_streamer.UpdatePairs(1, {2, 3}, &entered);
	EXPECT_EQ((std::vector<EntityId>{2, 3}), entered);
	EXPECT_TRUE(m_streamer.IsNear(2, 1));

	entered.clear();
	m_streamer.UpdatePairs(2, {1}, &entered);
	EXPECT_TRUE(entered.empty()) << "the pair 1-2 was reported already";

	entered.clear();
	m_streamer.UpdatePairs(1, {3}, &entered);
	EXPECT_TRUE(entered.empty());
	EXPECT_FALSE(m_streamer.IsNear(2, 1));
	m_streamer.UpdatePairs(2, {1}, &entered);
	EXPECT_EQ((std::vector<EntityId>{1}), entered);

	m_streamer.Remove(3);
	EXPECT_FALSE(m_streamer.IsNear(1, 3));
	entered.clear();
	m_streamer.UpdatePairs(1, {2, 3}, &entered);
	EXPECT_EQ((std::vector<EntityId>{3}), entered);
}

// Far relays: the first is due at once, the next only a whole interval later, also across
// the 32-bit clock's wrap; keys of players and vehicles do not share a budget.
TEST_F(StreamerGridTest, FarRelaysAreSpacedByTheIntervalPerKey)
{
	const unsigned int ulStart = 0xFFFFFF00u;
	EXPECT_TRUE(m_streamer.TakeFarRelay(CStreamer::PlayerKey(7), ulStart));
	EXPECT_FALSE(m_streamer.TakeFarRelay(CStreamer::PlayerKey(7), ulStart + 999));
	EXPECT_TRUE(m_streamer.TakeFarRelay(CStreamer::VehicleKey(7), ulStart + 999));
	EXPECT_TRUE(m_streamer.TakeFarRelay(CStreamer::PlayerKey(7), ulStart + 1000));
	EXPECT_FALSE(m_streamer.TakeFarRelay(CStreamer::PlayerKey(7), ulStart + 1500));
	m_streamer.Remove(7);
	EXPECT_TRUE(m_streamer.TakeFarRelay(CStreamer::PlayerKey(7), ulStart + 1500)) << "a new player in the slot";
}

// Three players, A and B 50 units apart, C 1000 units away, streaming within 100 units.
class StreamingRelayTest : public ::testing::Test
{
protected:
	void Start(int iFarIntervalMs)
	{
		m_server.Set("streamdistance", "100");
		m_server.Set("farsyncinterval", std::to_string(iFarIntervalMs));
		ASSERT_TRUE(m_server.Start());
		m_pA = m_server.Join("A");
		m_pB = m_server.Join("B");
		m_pC = m_server.Join("C");
		ASSERT_TRUE(m_pA && m_pB && m_pC);
		ASSERT_TRUE(m_server.WaitForLog("Sync streaming: full rate within 100 units"));

		// Everybody's first record is a far relay and so reaches everybody; B, coming into
		// range of A, also gets A's record once more. One after the other (the ping answer
		// shows the server has handled it), so what each client receives is fixed.
		Send(m_pA.get(), Record(0.0f, 0.0f, 0.0f, 0.0f));
		ASSERT_TRUE(m_pA->WaitForRPC("RPC_PlayerPing", WAIT_MS));
		Send(m_pB.get(), Record(50.0f, 0.0f, 0.0f, 0.0f));
		ASSERT_TRUE(m_pB->WaitForRPC("RPC_PlayerPing", WAIT_MS));
		Send(m_pC.get(), Record(1000.0f, 0.0f, 0.0f, 0.0f));
		ASSERT_TRUE(m_pC->WaitForRPC("RPC_PlayerPing", WAIT_MS));
		ASSERT_TRUE(m_pA->WaitForRPC("RPC_PlayerSync", WAIT_MS, nullptr, 2));
		ASSERT_TRUE(m_pB->WaitForRPC("RPC_PlayerSync", WAIT_MS, nullptr, 3));
		ASSERT_TRUE(m_pC->WaitForRPC("RPC_PlayerSync", WAIT_MS, nullptr, 2));
		PumpFor(Clients(), 100);
		for (TestClient* pClient : Clients())
			pClient->ClearReceived();
	}

	void TearDown() override
	{
		if (HasFailure())
			fprintf(stderr, "server log:\n%s\n", m_server.ReadLog().c_str());
	}

	static void Send(TestClient* pClient, const std::vector<uint8_t>& record)
	{
		pClient->SendRPCBytes("RPC_PlayerSync", record, RELIABLE_ORDERED);
	}

	std::vector<TestClient*> Clients() { return {m_pA.get(), m_pB.get(), m_pC.get()}; }

	ScriptedServer m_server;
	std::unique_ptr<TestClient> m_pA, m_pB, m_pC;
};

// A near client receives every record, byte for byte and in order; the far one receives
// at most one per interval while A keeps sending, and A's last record once A stops, so far
// players still move in steps and end up where they stopped.
TEST_F(StreamingRelayTest, NearGetsEveryRecordFarAtMostOnePerInterval)
{
	const int FAR_INTERVAL_MS = 300;
	const int RECORDS = 30;
	ASSERT_NO_FATAL_FAILURE(Start(FAR_INTERVAL_MS));

	auto start = std::chrono::steady_clock::now();
	for (int i = 1; i <= RECORDS; i++)
	{
		Send(m_pA.get(), Record(0.0f, (float)i * 0.1f, 0.0f, (float)i));
		PumpFor(Clients(), 20);
	}
	ASSERT_TRUE(m_pB->WaitForRPC("RPC_PlayerSync", WAIT_MS, nullptr, RECORDS));
	// Taken once B has every record, so the server's time between A's first and last record
	// lies within it even when a busy machine delays the server more than the test.
	double dSendMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	PumpFor(Clients(), FAR_INTERVAL_MS + 300);

	std::vector<float> expected;
	for (int i = 1; i <= RECORDS; i++)
		expected.push_back((float)i);
	EXPECT_EQ(expected, MarkersFrom(*m_pB, m_pA->GetPlayerId()));
	EXPECT_EQ(Record(0.0f, 3.0f, 0.0f, 30.0f), m_pB->Received("RPC_PlayerSync").back().Raw("sync"));

	// The bound follows from the time the sending took here, however slow the machine.
	std::vector<float> far = MarkersFrom(*m_pC, m_pA->GetPlayerId());
	size_t uiMaxFar = (size_t)(dSendMs / FAR_INTERVAL_MS) + 2;
	EXPECT_GE(far.size(), 1u);
	EXPECT_LE(far.size(), uiMaxFar);
	ASSERT_FALSE(far.empty());
	EXPECT_EQ((float)RECORDS, far.back()) << "the far client must end with A's last record";
	for (size_t i = 1; i < far.size(); i++)
		EXPECT_LT(far[i - 1], far[i]);

	// Nothing goes back to the sender; its ping answers are unchanged.
	EXPECT_TRUE(MarkersFrom(*m_pA, m_pA->GetPlayerId()).empty());
	EXPECT_EQ((size_t)RECORDS, m_pA->Count("RPC_PlayerPing"));
}

// With a far interval longer than the test, a far client hears nothing more of A, until
// it comes into range: then it gets A's latest record at once, without A sending again,
// and A gets C's record once; after that both see every record, and none once apart.
TEST_F(StreamingRelayTest, EnteringRangeSendsTheLatestRecordAtOnce)
{
	ASSERT_NO_FATAL_FAILURE(Start(60000));

	Send(m_pA.get(), Record(0.0f, 1.0f, 0.0f, 1.0f));
	ASSERT_TRUE(m_pB->WaitForRPC("RPC_PlayerSync", WAIT_MS));
	EXPECT_EQ(0u, m_pC->CountAfter("RPC_PlayerSync", 300)) << "C is far and its far relay was spent";

	// C comes within 30 units of A and 20 of B.
	Send(m_pC.get(), Record(30.0f, 0.0f, 0.0f, 2.0f));
	ASSERT_TRUE(m_pC->WaitForRPC("RPC_PlayerSync", WAIT_MS, nullptr, 2));
	PumpFor(Clients(), 300);
	std::vector<TestClient::RPC> fromA;
	for (const TestClient::RPC& rpc : m_pC->Received("RPC_PlayerSync"))
	{
		if (rpc.U("playerId") == m_pA->GetPlayerId())
			fromA.push_back(rpc);
	}
	ASSERT_EQ(1u, fromA.size());
	EXPECT_EQ(Record(0.0f, 1.0f, 0.0f, 1.0f), fromA[0].Raw("sync"));
	EXPECT_EQ((std::vector<float>{0.0f}), MarkersFrom(*m_pC, m_pB->GetPlayerId()));
	EXPECT_EQ((std::vector<float>{2.0f}), MarkersFrom(*m_pA, m_pC->GetPlayerId()));
	EXPECT_EQ((std::vector<float>{2.0f}), MarkersFrom(*m_pB, m_pC->GetPlayerId()));

	for (TestClient* pClient : Clients())
		pClient->ClearReceived();
	Send(m_pA.get(), Record(0.0f, 2.0f, 0.0f, 3.0f));
	ASSERT_TRUE(m_pC->WaitForRPC("RPC_PlayerSync", WAIT_MS));
	EXPECT_EQ((std::vector<float>{3.0f}), MarkersFrom(*m_pC, m_pA->GetPlayerId()));

	Send(m_pC.get(), Record(1000.0f, 0.0f, 0.0f, 4.0f));
	PumpFor(Clients(), 200);
	m_pC->ClearReceived();
	Send(m_pA.get(), Record(0.0f, 3.0f, 0.0f, 5.0f));
	ASSERT_TRUE(m_pB->WaitForRPC("RPC_PlayerSync", WAIT_MS, nullptr, 2));
	EXPECT_EQ(0u, m_pC->CountAfter("RPC_PlayerSync", 300));
}

// Streaming is announced when it is on and silent when it is off (values out of range
// stop the start-up: see the start-up refusal tests).
TEST(StreamingSettingsTest, StreamingOnIsAnnouncedOffIsSilent)
{
	ScriptedServer on;
	on.Set("streamdistance", "200");
	on.Set("farsyncinterval", "10");
	ASSERT_TRUE(on.Start());
	EXPECT_TRUE(
	    on.WaitForLog("[network] Sync streaming: full rate within 200 units, 10 ms between far updates.", 3000));

	ScriptedServer off;
	ASSERT_TRUE(off.Start());
	EXPECT_EQ(0u, off.CountOutput("Sync streaming"));
	EXPECT_EQ(std::string::npos, off.ReadFile("config.xml").find("stream"));
}

// Drivers and passengers are where their vehicle is: a driver's record is measured from
// the vehicle's new place, and the passengers move with it before their own next record.
TEST(StreamingVehicleTest, OccupantsAreWhereTheirVehicleIs)
{
	InProcessServer server;
	ASSERT_TRUE(server.Start({"-streamdistance", "100", "-farsyncinterval", "60000"}));
	std::unique_ptr<TestClient> pDriver = server.Connect("Driver");
	std::unique_ptr<TestClient> pPassenger = server.Connect("Passenger");
	std::unique_ptr<TestClient> pThere = server.Connect("There");
	std::unique_ptr<TestClient> pHere = server.Connect("Here");
	ASSERT_TRUE(pDriver && pPassenger && pThere && pHere);
	std::vector<TestClient*> clients = {pDriver.get(), pPassenger.get(), pThere.get(), pHere.get()};
	EntityId vehicleId = server.Core()->GetVehicleManager()->Add(120, CVector3(), CVector3());

	// Everybody's first record spends its far relay.
	pDriver->SendRPCBytes("RPC_PlayerSync", Record(0.0f, 0.0f, 0.0f, 0.0f));
	pPassenger->SendRPCBytes("RPC_PlayerSync", Record(0.0f, 0.0f, 0.0f, 0.0f));
	pThere->SendRPCBytes("RPC_PlayerSync", Record(1000.0f, 0.0f, 0.0f, 0.0f));
	pHere->SendRPCBytes("RPC_PlayerSync", Record(0.0f, 50.0f, 0.0f, 0.0f));
	for (uint32_t uiSeat = 0; uiSeat < 2; uiSeat++)
	{
		RakNet::BitStream enter;
		enter.WriteCompressed((uint32_t)vehicleId);
		enter.WriteCompressed(uiSeat);
		(uiSeat == 0 ? pDriver : pPassenger)->SendRPC("RPC_EnterVehicle", &enter);
	}
	CNetworkVehicle* pVehicle = server.Core()->GetVehicleManager()->Get(vehicleId);
	ASSERT_TRUE(pVehicle);
	for (int i = 0; i < 100 && !(pVehicle->GetOccupant(0) && pVehicle->GetOccupant(1)); i++)
		server.Run(30, clients);
	ASSERT_TRUE(pVehicle->GetOccupant(0) && pVehicle->GetOccupant(1));
	server.Run(200, clients);
	for (TestClient* pClient : clients)
		pClient->ClearReceived();

	// The driver takes the vehicle to "There", 1000 units from everybody else.
	InVehicleSync drive;
	drive.m_vecPosition = CVector3(1000.0f, 10.0f, 0.0f);
	RakNet::BitStream driverRecord;
	driverRecord.WriteCompressed((uint32_t)vehicleId);
	driverRecord.Write((const char*)&drive, sizeof(InVehicleSync));
	pDriver->SendRPC("RPC_VehicleSync", &driverRecord);
	ASSERT_TRUE(pThere->WaitForRPC("RPC_VehicleSync", WAIT_MS));
	ASSERT_TRUE(pPassenger->WaitForRPC("RPC_VehicleSync", WAIT_MS));
	EXPECT_EQ(0u, pHere->CountAfter("RPC_VehicleSync", 300));

	// The passenger's record is measured from the vehicle too.
	std::vector<uint8_t> passengerRecord = {0x00, 0x00, 0xC8, 0x42, 0x00, 0x00, 0x00, 0x00}; // 100.0f, weapon 0
	pPassenger->SendRPCBytes("RPC_PassengerSync", passengerRecord);
	ASSERT_TRUE(pThere->WaitForRPC("RPC_PassengerSync", WAIT_MS));
	ASSERT_TRUE(pDriver->WaitForRPC("RPC_PassengerSync", WAIT_MS));
	EXPECT_EQ(0u, pHere->CountAfter("RPC_PassengerSync", 300));
	EXPECT_EQ(0u, pHere->Count("RPC_PlayerSync"));
}

// An unoccupied vehicle's records are measured from the vehicle and spaced per vehicle;
// when they stop, the far clients get the last one, so a pushed vehicle is not left
// halfway on their screens.
TEST(StreamingVehicleTest, UnoccupiedRecordsFollowTheVehicleAndEndWithTheLast)
{
	InProcessServer server;
	ASSERT_TRUE(server.Start({"-streamdistance", "100", "-farsyncinterval", "300"}));
	std::unique_ptr<TestClient> pSyncer = server.Connect("Syncer");
	std::unique_ptr<TestClient> pPusher = server.Connect("Pusher");
	std::unique_ptr<TestClient> pNear = server.Connect("Near");
	std::unique_ptr<TestClient> pFar = server.Connect("Far");
	ASSERT_TRUE(pSyncer && pPusher && pNear && pFar);
	std::vector<TestClient*> clients = {pSyncer.get(), pPusher.get(), pNear.get(), pFar.get()};
	EntityId vehicleId = server.Core()->GetVehicleManager()->Add(120, CVector3(), CVector3());
	CNetworkVehicle* pVehicle = server.Core()->GetVehicleManager()->Get(vehicleId);
	ASSERT_TRUE(pVehicle);

	pPusher->SendRPCBytes("RPC_PlayerSync", Record(5.0f, 0.0f, 0.0f, 0.0f));
	pNear->SendRPCBytes("RPC_PlayerSync", Record(0.0f, 60.0f, 0.0f, 0.0f));
	pFar->SendRPCBytes("RPC_PlayerSync", Record(1000.0f, 0.0f, 0.0f, 0.0f));
	// The driver who leaves becomes the last syncer, whom unoccupied records skip.
	for (const char* szRPC : {"RPC_EnterVehicle", "RPC_ExitVehicle"})
	{
		RakNet::BitStream seat;
		seat.WriteCompressed((uint32_t)vehicleId);
		seat.WriteCompressed((uint32_t)0);
		if (strcmp(szRPC, "RPC_ExitVehicle") == 0)
			seat.Write(false);
		pSyncer->SendRPC(szRPC, &seat);
		server.Run(100, clients);
	}
	for (int i = 0; i < 100 && !pVehicle->GetLastSyncer(); i++)
		server.Run(30, clients);
	ASSERT_TRUE(pVehicle->GetLastSyncer());
	server.Run(400, clients);
	for (TestClient* pClient : clients)
		pClient->ClearReceived();

	// Pushed from (0, 0) to (0, 9) in a burst: the first record is the vehicle's far relay,
	// the others go only to the players within 100 units of the vehicle.
	const int RECORDS = 10;
	for (int i = 0; i < RECORDS; i++)
	{
		UnoccupiedVehicleSync push;
		push.m_vecPosition = CVector3(0.0f, (float)i, 0.0f);
		RakNet::BitStream payload;
		payload.WriteCompressed((uint32_t)vehicleId);
		payload.Write((const char*)&push, sizeof(push));
		pPusher->SendRPC("RPC_UnoccupiedSync", &payload);
	}
	ASSERT_TRUE(pNear->WaitForRPC("RPC_UnoccupiedSync", WAIT_MS, nullptr, RECORDS));
	server.Run(800, clients);

	std::vector<float> nearSteps, farSteps;
	// The y coordinate of the relayed record's position.
	auto StepOf = [](const TestClient::RPC& rpc)
	{
		std::vector<uint8_t> record = rpc.Raw("sync");
		float fY = -1.0f;
		if (record.size() == sizeof(UnoccupiedVehicleSync))
			memcpy(&fY, &record[4], sizeof(float));
		return fY;
	};
	for (const TestClient::RPC& rpc : pNear->Received("RPC_UnoccupiedSync"))
		nearSteps.push_back(StepOf(rpc));
	for (const TestClient::RPC& rpc : pFar->Received("RPC_UnoccupiedSync"))
		farSteps.push_back(StepOf(rpc));
	EXPECT_EQ(RECORDS, (int)nearSteps.size());
	EXPECT_EQ((std::vector<float>{0.0f, 9.0f}), farSteps);
	EXPECT_EQ(0u, pSyncer->Count("RPC_UnoccupiedSync"));
}
