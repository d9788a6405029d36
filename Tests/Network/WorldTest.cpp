// Vehicles, blips, seats and the events of the world, with the server core running in
// the test process so the test can create entities and watch events directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "CCore.h"
#include "CWhoWas.h"
#include "Entities/CBlipManager.h"
#include "Entities/CPlayerManager.h"
#include "Entities/CVehicleManager.h"
#include "Entities/SyncRecords.h"
#include "Network/CPlayerSnapshot.h"
#include "Network/CNetworkModule.h"
#include "Network/CNetworkStats.h"
#include "NetworkTestSupport.h"

namespace
{
// Writes the vehicle id and seat as compressed integers. Only an exit gets a trailing bit, which
// comes back in the relay as the "quickly" field; false asks for a normal exit.
void SendVehicleSeat(TestClient* pClient, const char* szRPC, uint32_t vehicleId, uint32_t seat)
{
	RakNet::BitStream payload;
	payload.WriteCompressed(vehicleId);
	payload.WriteCompressed(seat);
	if (strcmp(szRPC, "RPC_ExitVehicle") == 0)
		payload.Write(false);
	pClient->SendRPC(szRPC, &payload);
}

// The unoccupied record follows the compressed vehicle id as raw bytes, with no length prefix, so
// the record's size alone decides how much the server reads.
void SendUnoccupied(TestClient* pClient, uint32_t vehicleId, const std::vector<uint8_t>& record)
{
	RakNet::BitStream payload;
	payload.WriteCompressed(vehicleId);
	payload.Write((const char*)record.data(), (unsigned int)record.size());
	pClient->SendRPC("RPC_UnoccupiedSync", &payload);
}

// Same layout as the unoccupied move: compressed vehicle id, then the raw driver record. The tests
// pass 108-byte records, the size of a vehicle's state record.
void SendDriver(TestClient* pClient, uint32_t vehicleId, const std::vector<uint8_t>& record)
{
	RakNet::BitStream payload;
	payload.WriteCompressed(vehicleId);
	payload.Write((const char*)record.data(), (unsigned int)record.size());
	pClient->SendRPC("RPC_VehicleSync", &payload);
}

// Walks the event's argument list to the given position. If the list is shorter, it returns
// -12345, a value no test expects, so a missing argument fails the comparison instead of reading
// past the list.
int ArgInt(const SEventCall& call, size_t index)
{
	size_t i = 0;
	for (CSquirrelArgument* pArgument : call.arguments)
	{
		if (i++ == index)
			return pArgument->GetInteger();
	}
	return -12345;
}

// Returns a copy of the argument at the given position. If the list is shorter, it returns a
// default-constructed argument, so the caller's comparison fails rather than dereferencing
// nothing.
CSquirrelArgument Arg(const SEventCall& call, size_t index)
{
	size_t i = 0;
	for (CSquirrelArgument* pArgument : call.arguments)
	{
		if (i++ == index)
			return *pArgument;
	}
	return CSquirrelArgument();
}
} // namespace

// Runs the server core inside the test process, so tests can call the managers directly and read
// their state while the clients talk to it over the network.
class WorldTest : public ::testing::Test
{
protected:
	void SetUp() override { ASSERT_TRUE(m_server.Start()); }

	// Each accessor asks the core again on every call instead of caching a pointer, so tests
	// always reach the core's current manager.
	CVehicleManager* Vehicles() { return m_server.Core()->GetVehicleManager(); }
	CBlipManager* Blips() { return m_server.Core()->GetBlipManager(); }
	CPlayerManager* Players() { return m_server.Core()->GetPlayerManager(); }

	InProcessServer m_server;
};

// Vehicle ids are handed out from the lowest free slot, and a removed id is reused by the next
// Add.
TEST_F(WorldTest, VehicleIdsAreLowestFreeAndLimited)
{
	EXPECT_EQ(0u, Vehicles()->Add(90, CVector3(), CVector3()));
	EXPECT_EQ(1u, Vehicles()->Add(91, CVector3(), CVector3()));
	EXPECT_EQ(2u, Vehicles()->Add(92, CVector3(), CVector3()));
	EXPECT_TRUE(Vehicles()->Remove(1));
	// A second removal of the same id fails, since the slot is already free.
	EXPECT_FALSE(Vehicles()->Remove(1));
	// Slot 1 was freed, so the new vehicle takes 1 rather than 3. The model check confirms the
	// slot now holds the new vehicle (93), not the removed one (91).
	EXPECT_EQ(1u, Vehicles()->Add(93, CVector3(), CVector3()));
	EXPECT_EQ(93, Vehicles()->Get(1)->GetModel());

	// Fills every remaining slot in order, 3 up to the last. With the count of 1000 checked below,
	// MAX_VEHICLES is 1000 here.
	for (int i = 3; i < MAX_VEHICLES; i++)
		ASSERT_EQ((EntityId)i, Vehicles()->Add(90, CVector3(), CVector3()));
	// A full manager returns INVALID_ENTITY_ID instead of reusing or overwriting a slot.
	EXPECT_EQ((EntityId)INVALID_ENTITY_ID, Vehicles()->Add(90, CVector3(), CVector3()));
	EXPECT_EQ(1000u, Vehicles()->GetCount());
	// 1000 is one past the last valid id (0 to 999), so it is never active. Get on 1001 must
	// return nullptr rather than index past the table.
	EXPECT_FALSE(Vehicles()->IsActive(1000));
	EXPECT_EQ(nullptr, Vehicles()->Get(1001));
}

TEST_F(WorldTest, BlipIdsAreLowestFreeAndThe257thFails)
{
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	ASSERT_TRUE(pA);
	// Blip i is placed at x = i, so blip 5 later reads back 5.0. The count of MAX_BLIPS matches
	// the test name's 257th failing, so there are 256 blips, ids 0 to 255.
	for (unsigned int i = 0; i < MAX_BLIPS; i++)
		ASSERT_EQ(i, Blips()->Add(1.0f * i, 2.0f, 3, 4));
	EXPECT_EQ((unsigned int)INVALID_ENTITY_ID, Blips()->Add(0, 0, 0, 0));
	// Waits until the client has all MAX_BLIPS creations; a failed Add must send nothing further.
	ASSERT_TRUE(pA->WaitForRPC("RPC_NewBlip", 5000, nullptr, MAX_BLIPS));
	EXPECT_EQ(0u, pA->CountAfter("RPC_NewBlip", 200));

	// Received keeps arrival order, and blips arrive in id order, so index 5 is blip 5.
	TestClient::RPC blip = pA->Received("RPC_NewBlip")[5];
	EXPECT_EQ(5u, blip.U("blipId"));
	EXPECT_EQ(5.0f, blip.F("x"));
	EXPECT_EQ(2.0f, blip.F("y"));
	EXPECT_EQ(3, blip.S("library"));
	EXPECT_EQ(4, blip.S("icon"));

	// Removing a blip is broadcast to the connected player with the freed id.
	EXPECT_TRUE(Blips()->Remove(0));
	TestClient::RPC removal;
	ASSERT_TRUE(pA->WaitForRPC("RPC_RemoveBlip", 3000, &removal));
	EXPECT_EQ(0u, removal.U("blipId"));
	// The freed id 0 is the lowest free one again, so the next Add reuses it. 256 is out of range,
	// so its removal fails.
	EXPECT_EQ(0u, Blips()->Add(0, 0, 0, 0));
	EXPECT_FALSE(Blips()->Remove(256));
}

TEST_F(WorldTest, JoiningPlayerGetsEveryVehicleAndBlipBeforeItsFiles)
{
	// Creates vehicles 0, 1 and 2, then removes 1. A joining player must be sent only 0 and 2,
	// with no gap filled.
	Vehicles()->Add(100, CVector3(1, 2, 3), CVector3(0, 0, 90));
	Vehicles()->Add(101, CVector3(), CVector3());
	Vehicles()->Add(102, CVector3(), CVector3());
	Vehicles()->Remove(1);
	Blips()->Add(10.0f, 20.0f, 1, 2);
	Blips()->Add(30.0f, 40.0f, 1, 3);

	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	ASSERT_TRUE(pA);
	// Blips are sent after vehicles, so once both blips have arrived, every vehicle creation has
	// too.
	ASSERT_TRUE(pA->WaitForRPC("RPC_NewBlip", 3000, nullptr, 2));

	std::vector<TestClient::RPC> vehicles = pA->Received("RPC_NewVehicle");
	ASSERT_EQ(2u, vehicles.size());
	EXPECT_EQ(0u, vehicles[0].U("vehicleId"));
	EXPECT_EQ(100, vehicles[0].S("model"));
	EXPECT_EQ(2u, vehicles[1].U("vehicleId"));
	std::vector<TestClient::RPC> blips = pA->Received("RPC_NewBlip");
	// The sequence numbers record arrival order across RPC names: the last vehicle arrives before
	// the first blip.
	EXPECT_LT(vehicles[1].sequence, blips[0].sequence);
	EXPECT_EQ(0u, blips[0].U("blipId"));
	EXPECT_EQ(1u, blips[1].U("blipId"));

	// The state record of a new vehicle: spawn place, plate, fuel, engine, wheels.
	std::vector<uint8_t> state = vehicles[0].Raw("state");
	// The state is a raw 108-byte record, copied straight into InVehicleSync to read its fields.
	ASSERT_EQ(108u, state.size());
	InVehicleSync sync;
	memcpy(&sync, state.data(), sizeof(sync));
	EXPECT_EQ(CVector3(1, 2, 3), sync.m_vecPosition);
	EXPECT_EQ(CVector3(0, 0, 90), sync.m_vecRotation);
	// A new vehicle carries the default plate "QRVT01"; the byte after it, the pad, is zero.
	EXPECT_EQ(0, memcmp(sync.m_szPlateText, "QRVT01", 6));
	EXPECT_EQ(0, sync.m_pad1[0]);
	EXPECT_EQ(100.0f, sync.m_fFuel);
	EXPECT_EQ(0, sync.m_bEngineState);
	// The wheel models default to 255 and the primary colour to full alpha. The masked check looks
	// only at the top byte of the packed colour.
	EXPECT_EQ(255, sync.m_bWheelModels[0]);
	EXPECT_EQ(255, sync.m_bWheelModels[2]);
	EXPECT_EQ(255, sync.m_primaryColour.A);
	EXPECT_EQ(0xFF000000u, sync.m_primaryColour.dwHexColor & 0xFF000000u);

	// No spawn until the player spawns; then one per vehicle, every time.
	EXPECT_EQ(0u, pA->Count("RPC_SpawnVehicle"));
	// A spawn sends one RPC_SpawnVehicle per active vehicle: two here, for ids 0 and 2.
	pA->SendRPC("RPC_PlayerSpawn", nullptr);
	ASSERT_TRUE(pA->WaitForRPC("RPC_SpawnVehicle", 3000, nullptr, 2));
	TestClient::RPC spawn = pA->Received("RPC_SpawnVehicle")[0];
	EXPECT_EQ(0u, spawn.U("vehicleId"));
	EXPECT_EQ(0u, spawn.U("occupants"));
	const TestClient::Field* pPosition = spawn.Find("spawnPosition");
	ASSERT_NE(nullptr, pPosition);
	EXPECT_EQ(1.0f, pPosition->vec[0]);
	EXPECT_EQ(2.0f, pPosition->vec[1]);
	EXPECT_EQ(3.0f, pPosition->vec[2]);
	pA->SendRPC("RPC_PlayerSpawn", nullptr);
	// A second spawn sends them again, so the total grows from 2 to 4 instead of staying at 2.
	EXPECT_TRUE(pA->WaitForRPC("RPC_SpawnVehicle", 3000, nullptr, 4));
}

// A, B and C join in that order, so they are players 0, 1 and 2; the checks below rely on those
// ids.
TEST_F(WorldTest, SeatsEventsLastSyncerAndUnoccupiedRelay)
{
	// Record makes the server keep every call of these events, so Calls can inspect them later.
	m_server.Record("onPlayerVehicleEnter");
	m_server.Record("onPlayerVehicleExit");
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	std::unique_ptr<TestClient> pC = m_server.Connect("C");
	ASSERT_TRUE(pA && pB && pC);
	EntityId vehicleId = Vehicles()->Add(120, CVector3(5, 5, 5), CVector3());
	CNetworkVehicle* pVehicle = Vehicles()->Get(vehicleId);

	SendVehicleSeat(pA.get(), "RPC_EnterVehicle", vehicleId, 0);
	TestClient::RPC enter;
	// The entry is relayed to the other players. Its fields are A's player id 0, vehicle 0 (the
	// first one added) and seat 0.
	ASSERT_TRUE(pB->WaitForRPC("RPC_EnterVehicle", 3000, &enter));
	EXPECT_EQ(0u, enter.U("playerId"));
	EXPECT_EQ(0u, enter.U("vehicleId"));
	EXPECT_EQ(0u, enter.U("seat"));
	ASSERT_EQ(1u, m_server.Calls("onPlayerVehicleEnter").size());
	// Argument 0 of the enter event is the player's id.
	EXPECT_EQ(0, ArgInt(m_server.Calls("onPlayerVehicleEnter")[0], 0));
	EXPECT_EQ(Players()->Get(0), pVehicle->GetOccupant(0));
	EXPECT_TRUE(m_server.LogContains("Seat: 0"));

	// A taken seat is refused with a log line and no event; nobody is told of it, and the
	// refused player is not recorded in the vehicle.
	SendVehicleSeat(pB.get(), "RPC_EnterVehicle", vehicleId, 0);
	// Polls up to 100 rounds of 30 ms, about 3 s, until the refusal appears in the log; the
	// refusal produces no RPC to wait for.
	for (int i = 0; i < 100 && !m_server.LogContains("but there's already a driver!"); i++)
		m_server.Run(30, {pA.get(), pB.get(), pC.get()});
	EXPECT_TRUE(m_server.LogContains("Someone tried entering vehicle 0, but there's already a driver!"));
	// C saw only A's entry; B's refused entry produced no relay. A never gets its own entry back.
	EXPECT_EQ(0u, pC->CountAfter("RPC_EnterVehicle", 300));
	EXPECT_EQ(1u, pC->Count("RPC_EnterVehicle"));
	EXPECT_EQ(0u, pA->Count("RPC_EnterVehicle"));
	EXPECT_EQ(1u, m_server.Calls("onPlayerVehicleEnter").size());
	EXPECT_EQ(Players()->Get(0), pVehicle->GetOccupant(0));
	EXPECT_EQ(1u, pVehicle->GetTotalOccupants());
	EXPECT_FALSE(Players()->Get(1)->IsInVehicle());

	// Leaving the driver's seat normally makes A the last syncer.
	SendVehicleSeat(pA.get(), "RPC_ExitVehicle", vehicleId, 0);
	// The exit is relayed with the player's id and the "quickly" bit SendVehicleSeat wrote as
	// false.
	TestClient::RPC exitRelay;
	ASSERT_TRUE(pC->WaitForRPC("RPC_ExitVehicle", 3000, &exitRelay));
	EXPECT_EQ(0u, exitRelay.U("playerId"));
	EXPECT_FALSE(exitRelay.Bit("quickly"));
	ASSERT_EQ(1u, m_server.Calls("onPlayerVehicleExit").size());
	EXPECT_EQ(Players()->Get(0), pVehicle->GetLastSyncer());
	EXPECT_EQ(nullptr, pVehicle->GetOccupant(0));
	EXPECT_FALSE(Players()->Get(0)->IsInVehicle());

	// Unoccupied movement goes to everyone but the last syncer, the sender included.
	// Every byte distinct; the position (0xB3B2B1B0 ...) is a small finite one.
	std::vector<uint8_t> record(24);
	// Bytes 0xB0 to 0xC7, each distinct, so any reordering or normalisation on the way would fail
	// the comparison.
	for (size_t i = 0; i < record.size(); i++)
		record[i] = (uint8_t)(0xB0 + i);
	// C is not the last syncer, yet its move is relayed to B and echoed back to C. Only A, the
	// last syncer, is left out.
	SendUnoccupied(pC.get(), vehicleId, record);
	TestClient::RPC unoccupied;
	ASSERT_TRUE(pB->WaitForRPC("RPC_UnoccupiedSync", 3000, &unoccupied));
	EXPECT_EQ(0u, unoccupied.U("vehicleId"));
	EXPECT_EQ(record, unoccupied.Raw("sync"));
	EXPECT_TRUE(pC->WaitForRPC("RPC_UnoccupiedSync", 3000));
	EXPECT_EQ(0u, pA->CountAfter("RPC_UnoccupiedSync", 300));

	// When the last syncer leaves, the vehicle forgets it and unoccupied movement stops.
	pA.reset();
	// Runs the server for 300 ms so it handles A's disconnect before the last syncer is checked.
	m_server.Run(300, {pB.get(), pC.get()});
	EXPECT_EQ(nullptr, pVehicle->GetLastSyncer());
	// With no last syncer left, the same record from C reaches nobody.
	SendUnoccupied(pC.get(), vehicleId, record);
	EXPECT_EQ(0u, pB->CountAfter("RPC_UnoccupiedSync", 300));
}

TEST_F(WorldTest, SeatsOutsideZeroToThreeAreIgnored)
{
	m_server.Record("onPlayerVehicleEnter");
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	ASSERT_TRUE(pA && pB);
	EntityId vehicleId = Vehicles()->Add(120, CVector3(), CVector3());

	// Seat 4 is one past the last seat and 0xFFFFFFFF the largest value. The exit names seat 7.
	// None of these may change anything.
	SendVehicleSeat(pA.get(), "RPC_EnterVehicle", vehicleId, 4);
	SendVehicleSeat(pA.get(), "RPC_EnterVehicle", vehicleId, 0xFFFFFFFF);
	SendVehicleSeat(pA.get(), "RPC_ExitVehicle", vehicleId, 7);
	// CountAfter waits the given milliseconds and then counts, so anything the server relayed
	// would have arrived by then.
	EXPECT_EQ(0u, pB->CountAfter("RPC_EnterVehicle", 300));
	EXPECT_EQ(0u, pB->Count("RPC_ExitVehicle"));
	EXPECT_TRUE(m_server.Calls("onPlayerVehicleEnter").empty());
	// No seat was taken, so A is not in a vehicle and the occupant count stays 0.
	EXPECT_FALSE(Players()->Get(0)->IsInVehicle());
	EXPECT_EQ(0u, Vehicles()->Get(vehicleId)->GetTotalOccupants());
}

TEST_F(WorldTest, RespawnMovesTheVehicleButLeavesTheSeats)
{
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	ASSERT_TRUE(pA && pB);
	// The spawn place is (1,1,1). The respawn must bring the vehicle back there.
	EntityId vehicleId = Vehicles()->Add(120, CVector3(1, 1, 1), CVector3(0, 0, 1));
	CNetworkVehicle* pVehicle = Vehicles()->Get(vehicleId);
	// A takes passenger seat 1, which must survive the respawn.
	SendVehicleSeat(pA.get(), "RPC_EnterVehicle", vehicleId, 1);
	ASSERT_TRUE(pB->WaitForRPC("RPC_EnterVehicle", 3000));
	// Moves the vehicle away from its spawn place, so the respawn has to move it back.
	pVehicle->SetPosition(CVector3(50, 50, 50), true);

	RakNet::BitStream respawn;
	respawn.WriteCompressed((uint32_t)vehicleId);
	// B asks for the respawn. It is broadcast to every player, B included, with the spawn
	// position.
	pB->SendRPC("RPC_RespawnVehicle", &respawn);
	for (TestClient* pClient : {pA.get(), pB.get()})
	{
		TestClient::RPC rpc;
		ASSERT_TRUE(pClient->WaitForRPC("RPC_RespawnVehicle", 3000, &rpc));
		EXPECT_EQ(1.0f, rpc.Find("spawnPosition")->vec[0]);
	}
	CVector3 position;
	pVehicle->GetPosition(&position);
	EXPECT_EQ(CVector3(1, 1, 1), position);
	// The respawn moves the vehicle only; the occupant in seat 1 and the count of 1 stay.
	EXPECT_EQ(Players()->Get(0), pVehicle->GetOccupant(1));
	EXPECT_EQ(1u, pVehicle->GetTotalOccupants());

	// A spawning player is told the occupants (the first spawn came with the creation).
	pB->SendRPC("RPC_PlayerSpawn", nullptr);
	TestClient::RPC spawn;
	// Waits until two RPC_SpawnVehicle have arrived. The one read below lists A as the one
	// occupant, in seat 1.
	ASSERT_TRUE(pB->WaitForRPC("RPC_SpawnVehicle", 3000, &spawn, 2));
	EXPECT_EQ(1u, spawn.U("occupants"));
	EXPECT_EQ(0u, spawn.U("occupant0"));
	EXPECT_EQ(1, spawn.S("seat0"));
}

TEST_F(WorldTest, RemovedVehicleReleasesItsOccupants)
{
	m_server.Record("onPlayerVehicleExit");
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	ASSERT_TRUE(pA && pB);
	EntityId vehicleId = Vehicles()->Add(120, CVector3(), CVector3());
	// A takes seat 0 and B seat 1. A seeing B's entry relayed means both entries were handled.
	SendVehicleSeat(pA.get(), "RPC_EnterVehicle", vehicleId, 0);
	SendVehicleSeat(pB.get(), "RPC_EnterVehicle", vehicleId, 1);
	ASSERT_TRUE(pA->WaitForRPC("RPC_EnterVehicle", 3000));
	ASSERT_TRUE(Players()->Get(1)->IsInVehicle());

	// Removing the vehicle frees both seats and tells the players, but raises no exit event.
	EXPECT_TRUE(Vehicles()->Remove(vehicleId));
	ASSERT_TRUE(pA->WaitForRPC("RPC_RemoveVehicle", 3000));
	for (EntityId id : {0u, 1u})
	{
		EXPECT_FALSE(Players()->Get(id)->IsInVehicle());
		// The released players' seat reads INVALID_ENTITY_ID, not the seat they had.
		EXPECT_EQ((unsigned int)INVALID_ENTITY_ID, Players()->Get(id)->GetSeat());
	}
	EXPECT_TRUE(m_server.Calls("onPlayerVehicleExit").empty());

	// A new vehicle in the same slot starts empty, and the players' next records are safe.
	EXPECT_EQ(vehicleId, Vehicles()->Add(121, CVector3(), CVector3()));
	EXPECT_EQ(0u, Vehicles()->Get(vehicleId)->GetTotalOccupants());
	// A spawns, then reports finishing an entry into a vehicle that is gone. B is told of neither.
	pA->SendRPC("RPC_PlayerSpawn", nullptr);
	pA->SendRPC("RPC_EnterVehicleDone", nullptr);
	m_server.Run(200, {pA.get(), pB.get()});
	EXPECT_EQ(0u, pB->Count("RPC_EnterVehicleDone"));
}

TEST_F(WorldTest, SpawnAfterARefusedEntryLeavesTheSeatHolderAndTheCount)
{
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	ASSERT_TRUE(pA && pB);
	EntityId vehicleId = Vehicles()->Add(120, CVector3(), CVector3());
	CNetworkVehicle* pVehicle = Vehicles()->Get(vehicleId);
	SendVehicleSeat(pA.get(), "RPC_EnterVehicle", vehicleId, 0);
	ASSERT_TRUE(pB->WaitForRPC("RPC_EnterVehicle", 3000));
	// B names A's seat; the refusal must leave B outside the vehicle.
	SendVehicleSeat(pB.get(), "RPC_EnterVehicle", vehicleId, 0); // refused: not recorded on B
	// The refusal shows only in the log, so the test polls for it, as in the seats test.
	for (int i = 0; i < 100 && !m_server.LogContains("but there's already a driver!"); i++)
		m_server.Run(30, {pA.get(), pB.get()});
	ASSERT_FALSE(Players()->Get(1)->IsInVehicle());

	// B's spawn leaves A in the seat and in the count, so the occupant list B is sent
	// matches its count.
	pB->SendRPC("RPC_PlayerSpawn", nullptr);
	TestClient::RPC spawn;
	ASSERT_TRUE(pB->WaitForRPC("RPC_SpawnVehicle", 3000, &spawn, 2));
	EXPECT_FALSE(Players()->Get(1)->IsInVehicle());
	EXPECT_EQ(Players()->Get(0), pVehicle->GetOccupant(0));
	EXPECT_EQ(1u, pVehicle->GetTotalOccupants());
	// complete says the spawn RPC was read to its end, so its occupant fields and count agree.
	EXPECT_TRUE(spawn.complete);
	EXPECT_EQ(1u, spawn.U("occupants"));
	EXPECT_EQ(0u, spawn.U("occupant0"));
	EXPECT_EQ(0, spawn.S("seat0"));
}

TEST_F(WorldTest, DriverRecordBecomesTheVehiclesState)
{
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	ASSERT_TRUE(pA && pB);
	// A first vehicle takes id 0, so the driven one gets id 1 and its relayed vehicle id cannot
	// pass by being zero.
	Vehicles()->Add(120, CVector3(), CVector3());
	EntityId vehicleId = Vehicles()->Add(121, CVector3(), CVector3());
	SendVehicleSeat(pA.get(), "RPC_EnterVehicle", vehicleId, 0);
	ASSERT_TRUE(pB->WaitForRPC("RPC_EnterVehicle", 3000));

	// The record bytes are 0 to 107, so every byte is distinct; bytes 52 to 57 are then
	// overwritten with the plate.
	std::vector<uint8_t> record(108);
	for (size_t i = 0; i < record.size(); i++)
		record[i] = (uint8_t)i;
	// Byte 58 after the plate keeps the value 58, not zero. The plate text reads back as "ABCDEF"
	// only if the read stops at six characters.
	memcpy(&record[52], "ABCDEF", 6);
	SendDriver(pA.get(), vehicleId, record);

	TestClient::RPC relay;
	ASSERT_TRUE(pB->WaitForRPC("RPC_VehicleSync", 3000, &relay));
	EXPECT_EQ(0u, relay.U("playerId"));
	EXPECT_EQ(vehicleId, relay.U("vehicleId"));
	EXPECT_EQ(record, relay.Raw("sync"));
	// The driver is answered with its ping, as an on-foot sender is.
	EXPECT_TRUE(pA->WaitForRPC("RPC_PlayerPing", 3000));

	// The record is now the vehicle's whole state; the plate reads its six characters.
	InVehicleSync state;
	Vehicles()->Get(vehicleId)->GetSyncData(&state);
	// The stored state must match the record byte for byte, padding included.
	EXPECT_EQ(0, memcmp(&state, record.data(), sizeof(state)));
	EXPECT_STREQ("ABCDEF", Vehicles()->Get(vehicleId)->GetPlateText());
}

TEST_F(WorldTest, PassengerInSeatZeroGetsNoPing)
{
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	ASSERT_TRUE(pA && pB);
	EntityId vehicleId = Vehicles()->Add(120, CVector3(), CVector3());
	SendVehicleSeat(pA.get(), "RPC_EnterVehicle", vehicleId, 0);
	ASSERT_TRUE(pB->WaitForRPC("RPC_EnterVehicle", 3000));

	// A drives in seat 0 yet sends a passenger record. It is still relayed, but because A is in a
	// vehicle it gets no ping back.
	std::vector<uint8_t> record = {0, 0, 0x34, 0x44, 3, 0, 0, 0};
	pA->SendRPCBytes("RPC_PassengerSync", record);
	ASSERT_TRUE(pB->WaitForRPC("RPC_PassengerSync", 3000));
	EXPECT_EQ(0u, pA->CountAfter("RPC_PlayerPing", 300));
}

TEST_F(WorldTest, FirstOnFootRecordRaisesChangesFromTheDefaults)
{
	m_server.Record("onPlayerChangeWeapon");
	m_server.Record("onPlayerChangeHealth");
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	ASSERT_TRUE(pA);

	// An all-zero on-foot record with only health (offset 36) and weapon (offset 40) set.
	std::vector<uint8_t> record(64, 0);
	const float fHealth = 500.0f;
	const uint32_t weapon = 9;
	memcpy(&record[36], &fHealth, 4);
	memcpy(&record[40], &weapon, 4);
	pA->SendRPCBytes("RPC_PlayerSync", record);
	ASSERT_TRUE(pA->WaitForRPC("RPC_PlayerPing", 3000));

	ASSERT_EQ(1u, m_server.Calls("onPlayerChangeWeapon").size());
	// Argument 1 is the new value and argument 2 the previous one: weapon 9 after 1, health 500
	// after 720, the defaults before any record.
	EXPECT_EQ(9, ArgInt(m_server.Calls("onPlayerChangeWeapon")[0], 1));
	EXPECT_EQ(1, ArgInt(m_server.Calls("onPlayerChangeWeapon")[0], 2));
	ASSERT_EQ(1u, m_server.Calls("onPlayerChangeHealth").size());
	EXPECT_EQ(500.0f, Arg(m_server.Calls("onPlayerChangeHealth")[0], 1).GetFloat());
	EXPECT_EQ(720.0f, Arg(m_server.Calls("onPlayerChangeHealth")[0], 2).GetFloat());
	EXPECT_EQ(500.0f, Players()->Get(0)->GetHealth());
	EXPECT_EQ(9, Players()->Get(0)->GetWeapon());

	// The same record again changes nothing. A NaN health cannot be true: the record is
	// dropped whole, with no event and no ping, and the stored health stays.
	pA->SendRPCBytes("RPC_PlayerSync", record);
	// Quiet-NaN bits written into health. The two records that carry them are dropped before any
	// event or ping.
	const uint32_t nanBits = 0x7FC00000;
	memcpy(&record[36], &nanBits, 4);
	pA->SendRPCBytes("RPC_PlayerSync", record);
	pA->SendRPCBytes("RPC_PlayerSync", record);
	// The explicit request is answered after the NaN records were handled. That gives three pings:
	// the first record, the repeat, and this request.
	pA->SendRPC("RPC_PlayerPing", nullptr);
	ASSERT_TRUE(pA->WaitForRPC("RPC_PlayerPing", 3000, nullptr, 3));
	EXPECT_EQ(3u, pA->Count("RPC_PlayerPing"));
	EXPECT_EQ(1u, m_server.Calls("onPlayerChangeWeapon").size());
	EXPECT_EQ(1u, m_server.Calls("onPlayerChangeHealth").size());
	EXPECT_EQ(500.0f, Players()->Get(0)->GetHealth());
}

TEST_F(WorldTest, DeathKeepsTheSeatUntilTheNextSpawn)
{
	m_server.Record("onPlayerVehicleExit");
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	ASSERT_TRUE(pA && pB);
	// Not spawned yet counts as not alive.
	EXPECT_TRUE(Players()->Get(0)->IsDead());
	pA->SendRPC("RPC_PlayerSpawn", nullptr);
	ASSERT_TRUE(pB->WaitForRPC("RPC_PlayerSpawn", 3000));
	EXPECT_FALSE(Players()->Get(0)->IsDead());

	EntityId vehicleId = Vehicles()->Add(120, CVector3(), CVector3());
	// A enters seat 2, then dies with INVALID_ENTITY_ID as the killer.
	SendVehicleSeat(pA.get(), "RPC_EnterVehicle", vehicleId, 2);
	RakNet::BitStream death;
	death.WriteCompressed((uint32_t)INVALID_ENTITY_ID);
	pA->SendRPC("RPC_PlayerDeath", &death);
	ASSERT_TRUE(pB->WaitForRPC("RPC_PlayerDeath", 3000));
	EXPECT_TRUE(Players()->Get(0)->IsDead());
	// A dead player keeps its seat until it spawns again.
	EXPECT_EQ(Players()->Get(0), Vehicles()->Get(vehicleId)->GetOccupant(2));

	// The next spawn clears seat 2 and the occupant count, but raises no exit event.
	pA->SendRPC("RPC_PlayerSpawn", nullptr);
	ASSERT_TRUE(pB->WaitForRPC("RPC_PlayerSpawn", 3000, nullptr, 2));
	EXPECT_FALSE(Players()->Get(0)->IsDead());
	EXPECT_EQ(nullptr, Vehicles()->Get(vehicleId)->GetOccupant(2));
	EXPECT_EQ(0u, Vehicles()->Get(vehicleId)->GetTotalOccupants());
	EXPECT_FALSE(Players()->Get(0)->IsInVehicle());
	EXPECT_TRUE(m_server.Calls("onPlayerVehicleExit").empty());
}

TEST_F(WorldTest, NetworkStatisticsComeFromTheConnection)
{
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	ASSERT_TRUE(pA);
	RakNet::RakPeerInterface* pPeer = m_server.Core()->GetNetworkModule()->GetRakPeer();
	CNetStats stats;
	// Player 0's connection has traffic both ways, and a connection time under 60.
	ASSERT_TRUE(CNetworkStats::GetStats(pPeer, &stats, 0));
	EXPECT_GT(stats.totalRecv, 0u);
	EXPECT_GT(stats.totalSent, 0u);
	EXPECT_LT(stats.connectionTime, 60u);
	// Id 5 has no connection, so the call fails and zeroes the stats already filled from player 0;
	// totalRecv reads 0 again.
	EXPECT_FALSE(CNetworkStats::GetStats(pPeer, &stats, 5));
	EXPECT_EQ(0u, stats.totalRecv);

	// The server as a whole: RakNet's totals over every connection.
	CNetStats total;
	// INVALID_ENTITY_ID selects the totals over every connection instead of a single player.
	ASSERT_TRUE(CNetworkStats::GetStats(pPeer, &total, INVALID_ENTITY_ID));
	EXPECT_GE(total.totalRecv, 1u);
	// The overload without stats writes its report to the log, including the netcode version line
	// checked below.
	CNetworkStats::GetStats(pPeer);
	EXPECT_TRUE(m_server.LogContains("= Total Data Received: "));
	EXPECT_TRUE(m_server.LogContains("= Netcode Version: 0.1b-rc2 (433)"));
}

namespace
{
// Destroys a vehicle from inside an event, once, as a script calling "destroyVehicle"
// would.
class CDestroyingHandler : public CEventHandler
{
public:
	// Keeps a reference to the manager, so the manager must outlive the handler.
	CDestroyingHandler(CVehicleManager& vehicles, EntityId vehicleId)
	    : m_vehicles(vehicles), m_vehicleId(vehicleId), m_bDone(false)
	{
	}
	// No script lies behind this handler, so it returns an empty function and a null VM. It equals
	// only itself.
	SQVM* GetScript() const override { return nullptr; }
	SQObjectPtr GetFunction() const override { return SQObjectPtr(); }
	bool Equals(const CEventHandler* pOther) const override { return pOther == this; }
	// Runs once, whatever the arguments. Without m_bDone, a second event would destroy the
	// replacement too.
	void Call(CSquirrelArguments*, CSquirrelArgument*) override
	{
		if (m_bDone)
			return;
		m_bDone = true;
		m_vehicles.Remove(m_vehicleId);
		// A new vehicle takes the freed slot at once.
		m_vehicles.Add(7, CVector3(), CVector3());
	}

private:
	// The id is fixed when the handler is built, so on its run it removes whatever vehicle holds
	// that slot then.
	CVehicleManager& m_vehicles;
	EntityId m_vehicleId;
	bool m_bDone;
};
} // namespace

// After the handler destroys the vehicle, the server must not seat the player or relay the entry
// into the replacement in the same slot.
TEST_F(WorldTest, VehicleDestroyedByAnEnterOrExitHandlerIsNotTouchedAfterwards)
{
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	ASSERT_TRUE(pA && pB);
	EntityId vehicleId = Vehicles()->Add(120, CVector3(), CVector3());
	// The handler fires on the first entry, removes the vehicle and adds model 7, which takes the
	// freed slot.
	ASSERT_TRUE(
	    m_server.Core()->GetEvents()->Add("onPlayerVehicleEnter", new CDestroyingHandler(*Vehicles(), vehicleId)));

	SendVehicleSeat(pA.get(), "RPC_EnterVehicle", vehicleId, 0);
	// Polls until the slot holds model 7, the sign that the handler has run.
	for (int i = 0; i < 100 && Vehicles()->Get(vehicleId)->GetModel() != 7; i++)
		m_server.Run(30, {pA.get(), pB.get()});
	// The entry into a vehicle that is gone was not accepted, so nobody is told of it.
	EXPECT_EQ(0u, pB->CountAfter("RPC_EnterVehicle", 300));
	// The replacement in the same slot is untouched: nobody sits in it.
	ASSERT_TRUE(Vehicles()->IsActive(vehicleId));
	EXPECT_EQ(7, Vehicles()->Get(vehicleId)->GetModel());
	EXPECT_EQ(nullptr, Vehicles()->Get(vehicleId)->GetOccupant(0));
	EXPECT_EQ(0u, Vehicles()->Get(vehicleId)->GetTotalOccupants());
	EXPECT_FALSE(Players()->Get(0)->IsInVehicle());

	// The same from the exit event, with B seated in the replacement first.
	ASSERT_TRUE(
	    m_server.Core()->GetEvents()->Add("onPlayerVehicleExit", new CDestroyingHandler(*Vehicles(), vehicleId)));
	// The enter handler has already run once, so B's entry into the replacement is accepted and
	// relayed.
	SendVehicleSeat(pB.get(), "RPC_EnterVehicle", vehicleId, 1);
	ASSERT_TRUE(pA->WaitForRPC("RPC_EnterVehicle", 3000));
	ASSERT_EQ(Players()->Get(1), Vehicles()->Get(vehicleId)->GetOccupant(1));
	// B's exit fires the exit handler, which destroys the replacement and adds another in the same
	// slot. The newest vehicle must stay empty.
	SendVehicleSeat(pB.get(), "RPC_ExitVehicle", vehicleId, 1);
	ASSERT_TRUE(pA->WaitForRPC("RPC_ExitVehicle", 3000));
	ASSERT_TRUE(Vehicles()->IsActive(vehicleId));
	EXPECT_EQ(nullptr, Vehicles()->Get(vehicleId)->GetOccupant(1));
	EXPECT_EQ(0u, Vehicles()->Get(vehicleId)->GetTotalOccupants());
}

// Vehicle RPCs of a connection that never joined are dropped: no respawn and no
// unoccupied move reaches a player, and the vehicle keeps its place.
TEST_F(WorldTest, VehicleRPCsFromAConnectionThatNeverJoinedReachNobody)
{
	std::unique_ptr<TestClient> pA = m_server.Connect("A");
	std::unique_ptr<TestClient> pB = m_server.Connect("B");
	// Connect without a name gives a connection that never joins as a player.
	std::unique_ptr<TestClient> pStranger = m_server.Connect();
	ASSERT_TRUE(pA && pB && pStranger);
	EntityId vehicleId = Vehicles()->Add(120, CVector3(1, 2, 3), CVector3());
	CNetworkVehicle* pVehicle = Vehicles()->Get(vehicleId);
	// A drove it last, so unoccupied moves are relayed at all.
	SendVehicleSeat(pA.get(), "RPC_EnterVehicle", vehicleId, 0);
	SendVehicleSeat(pA.get(), "RPC_ExitVehicle", vehicleId, 0);
	ASSERT_TRUE(pB->WaitForRPC("RPC_ExitVehicle", 3000));
	ASSERT_EQ(Players()->Get(0), pVehicle->GetLastSyncer());

	RakNet::BitStream respawn;
	respawn.WriteCompressed((uint32_t)vehicleId);
	pStranger->SendRPC("RPC_RespawnVehicle", &respawn);
	// Only the position is set, to (777,777,777); the vehicle must stay at (1,2,3).
	UnoccupiedVehicleSync forged;
	forged.m_vecPosition = CVector3(777, 777, 777);
	std::vector<uint8_t> record((const uint8_t*)&forged, (const uint8_t*)&forged + sizeof(forged));
	SendUnoccupied(pStranger.get(), vehicleId, record);
	std::vector<uint8_t> driving(108, 0x77);
	SendDriver(pStranger.get(), vehicleId, driving);
	// Runs the server 500 ms so all three of the stranger's RPCs are handled before the counts.
	m_server.Run(500, {pA.get(), pB.get(), pStranger.get()});

	for (TestClient* pClient : {pA.get(), pB.get()})
	{
		EXPECT_EQ(0u, pClient->Count("RPC_RespawnVehicle"));
		EXPECT_EQ(0u, pClient->Count("RPC_UnoccupiedSync"));
		EXPECT_EQ(0u, pClient->Count("RPC_VehicleSync"));
	}
	CVector3 position;
	pVehicle->GetPosition(&position);
	EXPECT_EQ(CVector3(1, 2, 3), position);

	// A player who joins later is told of no forged move.
	std::unique_ptr<TestClient> pLate = m_server.Connect("Late");
	ASSERT_TRUE(pLate);
	// The late joiner's vehicle creation comes first. After it, no stored unoccupied move may
	// follow.
	ASSERT_TRUE(pLate->WaitForRPC("RPC_NewVehicle", 3000));
	EXPECT_EQ(0u, pLate->CountAfter("RPC_UnoccupiedSync", 500));
}

// Driving data is the driver's: a player on foot sending records for a vehicle someone
// else drives is dropped, and the vehicle keeps the driver's state.
TEST_F(WorldTest, DrivingDataIsTakenOnlyFromTheDriver)
{
	std::unique_ptr<TestClient> pDriver = m_server.Connect("Driver");
	std::unique_ptr<TestClient> pWalker = m_server.Connect("Walker");
	std::unique_ptr<TestClient> pWatcher = m_server.Connect("Watcher");
	ASSERT_TRUE(pDriver && pWalker && pWatcher);
	EntityId vehicleId = Vehicles()->Add(120, CVector3(), CVector3());
	SendVehicleSeat(pDriver.get(), "RPC_EnterVehicle", vehicleId, 0);
	ASSERT_TRUE(pWatcher->WaitForRPC("RPC_EnterVehicle", 3000));
	// The driver's real state is all 0x11; the forged records are all 0x66, so any overwrite shows
	// in the comparison.
	std::vector<uint8_t> real(108, 0x11);
	SendDriver(pDriver.get(), vehicleId, real);
	ASSERT_TRUE(pWatcher->WaitForRPC("RPC_VehicleSync", 3000));

	std::vector<uint8_t> forged(108, 0x66);
	// The walker is on foot when it sends this, then enters seat 1.
	SendDriver(pWalker.get(), vehicleId, forged);
	SendVehicleSeat(pWalker.get(), "RPC_EnterVehicle", vehicleId, 1);
	// The passenger's entry is relayed after the record was handled.
	ASSERT_TRUE(pWatcher->WaitForRPC("RPC_EnterVehicle", 3000, nullptr, 2));
	m_server.Run(300, {pDriver.get(), pWalker.get(), pWatcher.get()});
	// Only the driver's record was relayed; the walker's is not.
	EXPECT_EQ(1u, pWatcher->Count("RPC_VehicleSync"));
	InVehicleSync state;
	Vehicles()->Get(vehicleId)->GetSyncData(&state);
	EXPECT_EQ(0, memcmp(&state, real.data(), sizeof(state)));

	// A passenger is no driver either, and cannot put the driver out by naming its seat.
	SendDriver(pWalker.get(), vehicleId, forged);
	EXPECT_EQ(0u, pWatcher->CountAfter("RPC_VehicleSync", 300));
	// The walker names seat 0 on exit. The driver stays in seat 0, and the count stays 2.
	SendVehicleSeat(pWalker.get(), "RPC_ExitVehicle", vehicleId, 0);
	ASSERT_TRUE(pWatcher->WaitForRPC("RPC_ExitVehicle", 3000));
	EXPECT_EQ(Players()->Get(pDriver->GetPlayerId()), Vehicles()->Get(vehicleId)->GetOccupant(0));
	EXPECT_EQ(2u, Vehicles()->Get(vehicleId)->GetTotalOccupants());
}

// An unoccupied vehicle is moved by a player near it or by its last driver; a player far
// away is ignored.
TEST_F(WorldTest, UnoccupiedMovesComeFromPlayersNearTheVehicleOrItsLastDriver)
{
	std::unique_ptr<TestClient> pDriver = m_server.Connect("Driver");
	std::unique_ptr<TestClient> pFar = m_server.Connect("Far");
	std::unique_ptr<TestClient> pNear = m_server.Connect("Near");
	std::unique_ptr<TestClient> pWatcher = m_server.Connect("Watcher");
	ASSERT_TRUE(pDriver && pFar && pNear && pWatcher);
	std::vector<TestClient*> clients = {pDriver.get(), pFar.get(), pNear.get(), pWatcher.get()};
	// The vehicle sits at (1000,1000,0). Near's on-foot record puts it 10 units away.
	EntityId vehicleId = Vehicles()->Add(120, CVector3(1000, 1000, 0), CVector3());
	SendVehicleSeat(pDriver.get(), "RPC_EnterVehicle", vehicleId, 0);
	SendVehicleSeat(pDriver.get(), "RPC_ExitVehicle", vehicleId, 0);
	ASSERT_TRUE(pWatcher->WaitForRPC("RPC_ExitVehicle", 3000));
	std::vector<uint8_t> onFoot(64, 0);
	CVector3 nearPlace(1010, 1000, 0);
	memcpy(onFoot.data(), &nearPlace, sizeof(nearPlace));
	// The watcher seeing Near's relay means the server has stored Near's position.
	pNear->SendRPCBytes("RPC_PlayerSync", onFoot);
	ASSERT_TRUE(pWatcher->WaitForRPC("RPC_PlayerSync", 3000));

	struct SMove
	{
		TestClient* pSender;
		bool bRelayed;
	};
	// Far is refused; Near, being close, and Driver, as last driver, are relayed.
	for (const SMove& move : {SMove{pFar.get(), false}, SMove{pNear.get(), true}, SMove{pDriver.get(), true}})
	{
		// Clears the watcher's log so each count covers only the move just sent.
		pWatcher->ClearReceived();
		std::vector<uint8_t> record(24, 0x42);
		SendUnoccupied(move.pSender, vehicleId, record);
		EXPECT_EQ(move.bRelayed ? 1u : 0u, pWatcher->CountAfter("RPC_UnoccupiedSync", 500));
	}
}
