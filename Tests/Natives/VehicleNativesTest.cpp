// The vehicle script functions in the real server: creation and removal as clients see
// them, every setter's RPC, the getters, clamping, and ids that hold no vehicle.
#include <gtest/gtest.h>

#include <cstring>

#include "NativesTestSupport.h"
#include "Entities/SyncRecords.h"

// Fixture with a helper for tests that need one client and one vehicle already present.
class VehicleNativesTest : public NativesFixture
{
protected:
	// Alice joins and vehicle 0 (model 90) is created at (1, 2, 3), rotated (0, 0, 90).
	void JoinAndCreate()
	{
		m_pAlice = m_server.Join("Alice");
		ASSERT_TRUE(m_pAlice);
		// Clearing before creating means the wait below can only be satisfied by this vehicle's
		// spawn.
		m_pAlice->ClearReceived();
		ASSERT_EQ("0", m_server.Eval("createVehicle(90, 1.0, 2.0, 3.0, 0.0, 0.0, 90.0)"));
		ASSERT_TRUE(m_pAlice->WaitForRPC("RPC_SpawnVehicle", 2000));
		// Cleared again so each test's RPC waits and counts start from an empty list.
		m_pAlice->ClearReceived();
	}

	std::unique_ptr<TestClient> m_pAlice;
};

TEST_F(VehicleNativesTest, CreateAnnouncesAndSpawnsForEveryClient)
{
	m_pAlice = m_server.Join("Alice");
	ASSERT_TRUE(m_pAlice);
	// Integer 1 is refused where a float is expected, and four arguments fail the count check.
	// Neither call runs, so no RPC_NewVehicle arrives.
	EXPECT_EQ("error: parameter 2 has an invalid type 'integer' ; expected: 'float'",
	          m_server.Eval("createVehicle(90, 1, 2.0, 3.0, 0.0, 0.0, 0.0)"));
	EXPECT_EQ("error: wrong number of parameters", m_server.Eval("createVehicle(90, 1.0, 2.0, 3.0)"));
	EXPECT_EQ(0u, m_pAlice->CountAfter("RPC_NewVehicle", 100));

	// On a fresh server the first vehicle gets id 0; clients receive RPC_NewVehicle with the
	// model, then RPC_SpawnVehicle with position and rotation.
	EXPECT_EQ("0", m_server.Eval("createVehicle(90, 1.0, 2.0, 3.0, 0.0, 0.0, 90.0)"));
	TestClient::RPC added, spawned;
	ASSERT_TRUE(m_pAlice->WaitForRPC("RPC_NewVehicle", 2000, &added));
	ASSERT_TRUE(m_pAlice->WaitForRPC("RPC_SpawnVehicle", 2000, &spawned));
	EXPECT_EQ(0u, added.U("vehicleId"));
	EXPECT_EQ(90, added.S("model"));
	EXPECT_EQ(0u, spawned.U("vehicleId"));
	const float* pfPosition = spawned.Find("spawnPosition")->vec;
	const float* pfRotation = spawned.Find("spawnRotation")->vec;
	EXPECT_FLOAT_EQ(1.0f, pfPosition[0]);
	EXPECT_FLOAT_EQ(2.0f, pfPosition[1]);
	EXPECT_FLOAT_EQ(3.0f, pfPosition[2]);
	EXPECT_FLOAT_EQ(90.0f, pfRotation[2]);

	// Model -1 is accepted and the vehicle gets id 1; getVehicleModel(1) returns -1, so the model
	// is stored without a range check.
	EXPECT_EQ("1", m_server.Eval("createVehicle(-1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)"));
	EXPECT_EQ("90", m_server.Eval("getVehicleModel(0)"));
	EXPECT_EQ("-1", m_server.Eval("getVehicleModel(1)"));
	EXPECT_EQ("[1.000,2.000,3.000]", m_server.Eval("getVehiclePosition(0)"));
	EXPECT_EQ("[0.000,0.000,90.000]", m_server.Eval("getVehicleRotation(0)"));
	// The defaults of a new vehicle: this plate text, no dirt, engine off, wheel texture 255 and
	// tuning table 0.
	EXPECT_EQ("\"QRVT01\"", m_server.Eval("getVehiclePlateText(0)"));
	EXPECT_EQ("0.000", m_server.Eval("getVehicleDirtLevel(0)"));
	EXPECT_EQ("false", m_server.Eval("getVehicleEngineState(0)"));
	EXPECT_EQ("255", m_server.Eval("getVehicleWheelTexture(0, 0)"));
	EXPECT_EQ("0", m_server.Eval("getVehicleTuningTable(0)"));
}

TEST_F(VehicleNativesTest, SettersSendToEveryClientAndGettersReadBack)
{
	JoinAndCreate();
	std::unique_ptr<TestClient> pBob = m_server.Join("Bob");
	ASSERT_TRUE(pBob);
	pBob->ClearReceived();

	// One setter call, the RPC every client must receive, and optionally a signed field with the
	// value it must carry.
	struct SCase
	{
		const char* szCall;
		const char* szRPC;
		const char* szField; // a signed field to check, or null
		int64_t iValue;
	};
	// The window value -3 must arrive as -3, read as a signed field. 0x7FFFFFFFFF has low 32 bits
	// 0xFFFFFFFF, which is -1 as a 32-bit int and would clamp to 0; expecting 3 shows the full
	// value is compared.
	SCase cases[] = {
	    {"setVehicleColour(0, 10, 20, 30, 40, 50, 60)", "RPC_Script_SetVehicleColour", "b2", 60},
	    {"setVehiclePlateText(0, \"ABCDEFGH\")", "RPC_Script_SetVehiclePlateText", nullptr, 0},
	    {"setVehicleDirtLevel(0, 0.5)", "RPC_Script_SetVehicleDirtLevel", nullptr, 0},
	    {"setVehicleEngineState(0, true)", "RPC_Script_SetVehicleEngineState", nullptr, 0},
	    {"setVehicleSirenState(0, true)", "RPC_Script_SetVehicleSirenState", nullptr, 0},
	    {"setVehicleHornState(0, true)", "RPC_Script_SetVehicleHornState", nullptr, 0},
	    {"setVehiclePartOpen(0, 2, true)", "RPC_Script_SetVehiclePartOpen", "part", 2},
	    {"setVehicleWindowOpen(0, -3, true)", "RPC_Script_SetVehicleWindowOpen", "window", -3},
	    {"setVehicleWheelTexture(0, 1, 77)", "RPC_Script_SetVehicleWheelTexture", "texture", 77},
	    {"repairVehicle(0)", "RPC_Script_RepairVehicle", nullptr, 0},
	    {"explodeVehicle(0)", "RPC_Script_ExplodeVehicle", nullptr, 0},
	    {"setVehiclePosition(0, 4.0, 5.0, 6.0)", "RPC_Script_SetVehiclePosition", nullptr, 0},
	    {"setVehicleRotation(0, 7.0, 8.0, 9.0)", "RPC_Script_SetVehicleDirection", nullptr, 0},
	    // The tuning table is clamped to 0 to 3 before it is sent and stored.
	    {"setVehicleTuningTable(0, 7)", "RPC_Script_SetVehicleTuningTable", "table", 3},
	    {"setVehicleTuningTable(0, -2)", "RPC_Script_SetVehicleTuningTable", "table", 0},
	    {"setVehicleTuningTable(0, 0x7FFFFFFFFF)", "RPC_Script_SetVehicleTuningTable", "table", 3},
	    {"setVehicleTuningTable(0, 2)", "RPC_Script_SetVehicleTuningTable", "table", 2},
	};
	for (const SCase& c : cases)
	{
		ASSERT_EQ("true", m_server.Eval(c.szCall)) << c.szCall;
		for (TestClient* pClient : {m_pAlice.get(), pBob.get()})
		{
			TestClient::RPC rpc;
			ASSERT_TRUE(pClient->WaitForRPC(c.szRPC, 2000, &rpc)) << c.szCall;
			// The RPC's whole payload must be read as the test expects it, not just the fields
			// checked here.
			EXPECT_TRUE(rpc.complete) << c.szCall;
			EXPECT_EQ(0u, rpc.U("vehicleId")) << c.szCall;
			if (c.szField)
			{
				EXPECT_EQ(c.iValue, rpc.S(c.szField)) << c.szCall;
			}
			// Clearing after each client keeps a later case from matching an RPC of the same name
			// left over from an earlier one.
			pClient->ClearReceived();
		}
	}
}

TEST_F(VehicleNativesTest, WhatTheSettersKeep)
{
	JoinAndCreate();
	EXPECT_EQ("true", m_server.Eval("setVehicleColour(0, 10, 20, 30, 40, 50, 60)"));
	TestClient::RPC colour;
	ASSERT_TRUE(m_pAlice->WaitForRPC("RPC_Script_SetVehicleColour", 2000, &colour));
	const char* szFields[] = {"r1", "g1", "b1", "r2", "g2", "b2"};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ((i + 1) * 10, colour.S(szFields[i])) << szFields[i];
	EXPECT_EQ("[10,20,30,40,50,60]", m_server.Eval("getVehicleColour(0)"));

	// The whole text is sent; the plate keeps six characters.
	EXPECT_EQ("true", m_server.Eval("setVehiclePlateText(0, \"ABCDEFGH\")"));
	TestClient::RPC plate;
	ASSERT_TRUE(m_pAlice->WaitForRPC("RPC_Script_SetVehiclePlateText", 2000, &plate));
	EXPECT_EQ("ABCDEFGH", plate.Str("text"));
	// The client receives all eight characters "ABCDEFGH", while the server keeps "ABCDEF".
	EXPECT_EQ("\"ABCDEF\"", m_server.Eval("getVehiclePlateText(0)"));

	EXPECT_EQ("true", m_server.Eval("setVehicleDirtLevel(0, 0.25)"));
	EXPECT_EQ("0.250", m_server.Eval("getVehicleDirtLevel(0)"));
	// An integer is refused for the float parameter even though it could be converted.
	EXPECT_EQ("error: parameter 2 has an invalid type 'integer' ; expected: 'float'",
	          m_server.Eval("setVehicleDirtLevel(0, 1)"));

	for (const char* szState : {"Engine", "Siren", "Horn"})
	{
		// Builds setVehicleEngineState, setVehicleSirenState and setVehicleHornState and their
		// getters, then checks that each keeps both true and false.
		std::string strSet = std::string("setVehicle") + szState + "State(0, ";
		std::string strGet = std::string("getVehicle") + szState + "State(0)";
		EXPECT_EQ("true", m_server.Eval(strSet + "true)"));
		EXPECT_EQ("true", m_server.Eval(strGet)) << szState;
		EXPECT_EQ("true", m_server.Eval(strSet + "false)"));
		EXPECT_EQ("false", m_server.Eval(strGet)) << szState;
	}

	// Parts and windows are not kept: always false, also right after opening.
	EXPECT_EQ("true", m_server.Eval("setVehiclePartOpen(0, 1, true)"));
	EXPECT_EQ("false", m_server.Eval("isVehiclePartOpen(0, 1)"));
	EXPECT_EQ("true", m_server.Eval("setVehicleWindowOpen(0, 1, true)"));
	EXPECT_EQ("false", m_server.Eval("isVehicleWindowOpen(0, 1)"));
	TestClient::RPC part;
	ASSERT_TRUE(m_pAlice->WaitForRPC("RPC_Script_SetVehiclePartOpen", 2000, &part));
	// The part RPC still carries the open bit even though the server does not store it.
	EXPECT_TRUE(part.Bit("open"));

	EXPECT_EQ("true", m_server.Eval("setVehicleTuningTable(0, 9)"));
	// 9 is clamped to 3 and -9 to 0, and the clamped value is what the getter returns.
	EXPECT_EQ("3", m_server.Eval("getVehicleTuningTable(0)"));
	EXPECT_EQ("true", m_server.Eval("setVehicleTuningTable(0, -9)"));
	EXPECT_EQ("0", m_server.Eval("getVehicleTuningTable(0)"));

	// Wheel textures are sent but not kept.
	EXPECT_EQ("true", m_server.Eval("setVehicleWheelTexture(0, 0, 7)"));
	// Still the default 255 after the wheel texture is set to 7.
	EXPECT_EQ("255", m_server.Eval("getVehicleWheelTexture(0, 0)"));

	EXPECT_EQ("true", m_server.Eval("setVehiclePosition(0, 4.0, 5.0, 6.0)"));
	EXPECT_EQ("[4.000,5.000,6.000]", m_server.Eval("getVehiclePosition(0)"));
	EXPECT_EQ("true", m_server.Eval("setVehicleRotation(0, 7.0, 8.0, 9.0)"));
	EXPECT_EQ("[7.000,8.000,9.000]", m_server.Eval("getVehicleRotation(0)"));
	TestClient::RPC direction;
	ASSERT_TRUE(m_pAlice->WaitForRPC("RPC_Script_SetVehicleDirection", 2000, &direction));
	// The rotation setter is sent as RPC_Script_SetVehicleDirection, whose rotation vector holds
	// the three angles in order.
	EXPECT_FLOAT_EQ(7.0f, direction.Find("rotation")->vec[0]);
	EXPECT_FLOAT_EQ(9.0f, direction.Find("rotation")->vec[2]);
}

TEST_F(VehicleNativesTest, TheDriversRecordDecidesWheelsColoursAndPlate)
{
	JoinAndCreate();
	std::unique_ptr<TestClient> pBob = m_server.Join("Bob");
	ASSERT_TRUE(pBob);

	// Two compressed zeros; the later getPlayerVehicle(0) check shows that Alice, player 0, is
	// then in vehicle 0.
	RakNet::BitStream enter;
	enter.WriteCompressed((uint32_t)0);
	enter.WriteCompressed((uint32_t)0);
	m_pAlice->SendRPC("RPC_EnterVehicle", &enter);

	// Only the fields set below differ from a default-built record.
	InVehicleSync record;
	record.m_vecPosition = CVector3(11.0f, 12.0f, 13.0f);
	record.m_fFuel = 100.0f;
	// Six bytes with NUL padding, so the stored plate reads "XY".
	memcpy(record.m_szPlateText, "XY\0\0\0\0", 6);
	record.m_primaryColour = CColor(1, 2, 3, 255);
	record.m_secondaryColour = CColor(4, 5, 6, 255);
	record.m_bWheelModels[0] = 10;
	record.m_bWheelModels[1] = 20;
	record.m_bWheelModels[2] = 30;
	RakNet::BitStream sync;
	// The vehicle id, compressed, followed by the raw bytes of the record; the server must read
	// the same InVehicleSync layout for the values below to match.
	sync.WriteCompressed((uint32_t)0);
	sync.Write((const char*)&record, sizeof(record));
	m_pAlice->SendRPC("RPC_VehicleSync", &sync);
	// Bob sees the relay once the server has stored the record.
	ASSERT_TRUE(pBob->WaitForRPC("RPC_VehicleSync", 3000));

	// Each getter must reflect the driver's record, not the values the vehicle was created with. A
	// wheel index is cut to its low 8 bits and then clamped to the last wheel.
	struct
	{
		const char* szCall;
		const char* szResult;
	} cases[] = {
	    {"getVehicleWheelTexture(0, 0)", "10"},
	    {"getVehicleWheelTexture(0, 1)", "20"},
	    {"getVehicleWheelTexture(0, 2)", "30"},
	    {"getVehicleWheelTexture(0, 5)", "30"},   // clamped to the last wheel
	    {"getVehicleWheelTexture(0, 256)", "10"}, // the low 8 bits: wheel 0
	    {"getVehicleWheelTexture(0, 257)", "20"},
	    {"getVehicleWheelTexture(0, -1)", "30"}, // low 8 bits 255, clamped
	    {"getVehicleColour(0)", "[1,2,3,4,5,6]"},
	    {"getVehiclePlateText(0)", "\"XY\""},
	    {"getVehiclePosition(0)", "[11.000,12.000,13.000]"},
	    {"isPlayerInVehicle(0)", "true"},
	    {"getPlayerVehicle(0)", "0"},
	    {"getPlayerPosition(0)", "[11.000,12.000,13.000]"}, // the vehicle's, while inside
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.szResult, m_server.Eval(c.szCall)) << c.szCall;
}

TEST_F(VehicleNativesTest, IdsWithoutAVehicleAnswerFalse)
{
	JoinAndCreate();
	EXPECT_EQ("true", m_server.Eval("destroyVehicle(0)"));
	TestClient::RPC removed;
	ASSERT_TRUE(m_pAlice->WaitForRPC("RPC_RemoveVehicle", 2000, &removed));
	EXPECT_EQ(0u, removed.U("vehicleId"));
	// A second destroy of the same id, a negative id and 1001 all return false.
	EXPECT_EQ("false", m_server.Eval("destroyVehicle(0)"));
	EXPECT_EQ("false", m_server.Eval("destroyVehicle(-1)"));
	EXPECT_EQ("false", m_server.Eval("destroyVehicle(1001)"));

	const char* szCalls[] = {
	    "setVehiclePosition(%s, 1.0, 2.0, 3.0)",
	    "getVehiclePosition(%s)",
	    "setVehicleRotation(%s, 1.0, 2.0, 3.0)",
	    "getVehicleRotation(%s)",
	    "setVehicleColour(%s, 1, 2, 3, 4, 5, 6)",
	    "getVehicleColour(%s)",
	    "setVehiclePlateText(%s, \"A\")",
	    "getVehiclePlateText(%s)",
	    "repairVehicle(%s)",
	    "setVehicleDirtLevel(%s, 1.0)",
	    "getVehicleDirtLevel(%s)",
	    "setVehicleEngineState(%s, true)",
	    "getVehicleEngineState(%s)",
	    "explodeVehicle(%s)",
	    "setVehiclePartOpen(%s, 1, true)",
	    "isVehiclePartOpen(%s, 1)",
	    "setVehicleSirenState(%s, true)",
	    "getVehicleSirenState(%s)",
	    "setVehicleHornState(%s, true)",
	    "getVehicleHornState(%s)",
	    "setVehicleWindowOpen(%s, 1, true)",
	    "isVehicleWindowOpen(%s, 1)",
	    "setVehicleTuningTable(%s, 1)",
	    "getVehicleTuningTable(%s)",
	    "setVehicleWheelTexture(%s, 1, 1)",
	    "getVehicleWheelTexture(%s, 1)",
	    "getVehicleModel(%s)",
	};
	// 0 was just destroyed, 999 and 1000 are at the ends of the id range, and 0x100000000 has low
	// 32 bits of 0.
	for (const char* szId : {"0", "999", "1000", "-1", "0x100000000"})
	{
		for (const char* szCall : szCalls)
		{
			std::string strCall = szCall;
			// Puts the id into the first "%s" of the template.
			strCall.replace(strCall.find("%s"), 2, szId);
			EXPECT_EQ("false", m_server.Eval(strCall)) << strCall;
		}
	}
	// Nothing of that reached the client.
	m_pAlice->CountAfter("RPC_Script_SetVehiclePosition", 150);
	// No RPC whose name contains "RPC_Script_" may have reached Alice from any of the refused
	// calls.
	for (const TestClient::RPC& rpc : m_pAlice->Received())
		EXPECT_EQ(std::string::npos, rpc.name.find("RPC_Script_")) << rpc.name;

	// The id is reused by the next vehicle.
	EXPECT_EQ("0", m_server.Eval("createVehicle(7, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)"));
	// The freed id 0 goes to the next vehicle, which carries the new model 7.
	EXPECT_EQ("7", m_server.Eval("getVehicleModel(0)"));
}

TEST_F(VehicleNativesTest, TheThousandAndFirstVehicleGetsInvalidEntityId)
{
	// With no other vehicles, 1000 creations fill ids 0 to 999; the long timeout covers the loop.
	EXPECT_EQ("999", m_server.Eval("(function() { local id; for(local i = 0; i < 1000; i++) "
	                               "id = createVehicle(1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0); return id; })()",
	                               60000));
	// Once every id is taken, creation returns 1001 instead of a usable id.
	EXPECT_EQ("1001", m_server.Eval("createVehicle(1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)"));
	EXPECT_EQ("true", m_server.Eval("destroyVehicle(500)"));
	// Freeing id 500 lets the next creation take it.
	EXPECT_EQ("500", m_server.Eval("createVehicle(1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)"));
}

TEST_F(VehicleNativesTest, DestroyingAnOccupiedVehicleReleasesItsDriver)
{
	JoinAndCreate();
	std::unique_ptr<TestClient> pBob = m_server.Join("Bob");
	ASSERT_TRUE(pBob);
	RakNet::BitStream enter;
	enter.WriteCompressed((uint32_t)0);
	enter.WriteCompressed((uint32_t)0);
	m_pAlice->SendRPC("RPC_EnterVehicle", &enter);
	// Bob receiving the relayed enter shows the server has handled Alice's request.
	ASSERT_TRUE(pBob->WaitForRPC("RPC_EnterVehicle", 3000));
	EXPECT_EQ("0", m_server.Eval("getPlayerVehicle(0)"));

	EXPECT_EQ("true", m_server.Eval("destroyVehicle(0)"));
	// After the destroy, the player's vehicle reads 1001, the same value a failed creation
	// returns. The player is no longer inside, and the position reads zero rather than the
	// vehicle's position.
	EXPECT_EQ("1001", m_server.Eval("getPlayerVehicle(0)"));
	EXPECT_EQ("false", m_server.Eval("isPlayerInVehicle(0)"));
	EXPECT_EQ("[0.000,0.000,0.000]", m_server.Eval("getPlayerPosition(0)"));
}
