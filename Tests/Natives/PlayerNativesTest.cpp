// The player script functions in the real server: what the clients receive byte for
// byte, what the functions return, and how they answer misuse.
#include <gtest/gtest.h>

#include "NativesTestSupport.h"

// Each test needing players calls JoinTwo first. The two clients then hold only what arrives after
// the join traffic.
class PlayerNativesTest : public NativesFixture
{
protected:
	// Joins "Alice" (id 0) and "Bob" (id 1) and forgets what they received so far.
	void JoinTwo()
	{
		// The third argument becomes the player's serial, which getPlayerSerial reports back.
		m_pAlice = m_server.Join("Alice", "", "SERIAL-A");
		ASSERT_TRUE(m_pAlice);
		m_pBob = m_server.Join("Bob", "", "SERIAL-B");
		ASSERT_TRUE(m_pBob);
		ASSERT_EQ(0u, m_pAlice->GetPlayerId());
		ASSERT_EQ(1u, m_pBob->GetPlayerId());
		// Alice is given time to receive the announcement of Bob before clearing, so it cannot
		// show up among later counts.
		m_pAlice->CountAfter("RPC_NewPlayer", 100);
		m_pAlice->ClearReceived();
		m_pBob->ClearReceived();
	}

	std::unique_ptr<TestClient> m_pAlice;
	std::unique_ptr<TestClient> m_pBob;
};

// With nobody connected, most calls return false. Model and vehicle getters return 1001 instead.
// triggerClientEvent returns true whatever the id.
TEST_F(PlayerNativesTest, NobodyConnected)
{
	struct
	{
		const char* szCall;
		const char* szResult;
	} cases[] = {
	    {"isPlayerConnected(0)", "false"},
	    {"isPlayerConnected(-1)", "false"},
	    {"isPlayerConnected(0x100000000)", "false"}, // does not fit 32 bits: no player 0
	    {"isPlayerSpawned(0)", "false"},
	    {"getPlayerName(0)", "false"},
	    {"getPlayerMoney(0)", "false"},
	    {"getPlayerNetworkStats(0)", "false"}, // false, not an empty table
	    {"getPlayerModel(0)", "1001"},
	    {"getPlayerVehicle(0)", "1001"},
	    {"setPlayerPosition(0, 1.0, 2.0, 3.0)", "false"},
	    {"kickPlayer(999)", "false"},
	    {"sendPlayerMessage(0, \"hi\")", "false"},
	    {"sendPlayerMessageToAll(\"hi\")", "false"},
	    {"playSoundForAll(\"bell\")", "false"},
	    {"stopSoundForAll(\"bell\")", "false"},
	    {"triggerClientEvent(5, \"ev\", 1)", "true"}, // the id is not tested
	    {"triggerClientEvent(-7, \"ev\")", "true"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.szResult, m_server.Eval(c.szCall)) << c.szCall;
}

// These errors come from Squirrel's own parameter checks, so the integer 100 is not accepted where
// a float is declared. Each error keeps the "error: " prefix Eval adds.
TEST_F(PlayerNativesTest, MachineChecksRefuseWrongTypesAndCounts)
{
	struct
	{
		const char* szCall;
		const char* szError;
	} cases[] = {
	    {"setPlayerHealth(0, 100)", "parameter 2 has an invalid type 'integer' ; expected: 'float'"},
	    {"setPlayerPosition(0, 1, 2.0, 3.0)", "parameter 2 has an invalid type 'integer' ; expected: 'float'"},
	    {"getPlayerName(\"0\")", "parameter 1 has an invalid type 'string' ; expected: 'integer'"},
	    {"togglePlayerHud(0, 1)", "parameter 2 has an invalid type 'integer' ; expected: 'bool'"},
	    {"getPlayerName()", "wrong number of parameters"},
	    {"givePlayerWeapon(0, 1)", "wrong number of parameters"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(std::string("error: ") + c.szError, m_server.Eval(c.szCall)) << c.szCall;
}

// Values a freshly joined player reports: health 720, weapon 1, model 0, zero position and
// rotation. The colour arrives signed, since 0xE59338FF is 3851630847 and subtracting 2^32 gives
// -443336449.
TEST_F(PlayerNativesTest, GettersOfAConnectedPlayer)
{
	JoinTwo();
	// 0xE59338FF, the colour of id 0, as a signed 32-bit script integer.
	EXPECT_EQ("-443336449", m_server.Eval("getPlayerColour(0)"));
	EXPECT_EQ("true", m_server.Eval("isPlayerConnected(1)"));
	EXPECT_EQ("\"Bob\"", m_server.Eval("getPlayerName(1)"));
	EXPECT_EQ("\"SERIAL-A\"", m_server.Eval("getPlayerSerial(0)"));
	EXPECT_EQ("\"127.0.0.1\"", m_server.Eval("getPlayerIP(0)"));
	EXPECT_EQ("720.000", m_server.Eval("getPlayerHealth(0)"));
	EXPECT_EQ("1", m_server.Eval("getPlayerWeapon(0)"));
	EXPECT_EQ("0", m_server.Eval("getPlayerModel(0)"));
	EXPECT_EQ("[0.000,0.000,0.000]", m_server.Eval("getPlayerPosition(0)"));
	EXPECT_EQ("[0.000,0.000,0.000]", m_server.Eval("getPlayerRotation(0)"));
	EXPECT_EQ("true", m_server.Eval("getPlayerMoney(0)"));
	EXPECT_EQ("false", m_server.Eval("isPlayerInVehicle(0)"));
	EXPECT_EQ("1001", m_server.Eval("getPlayerVehicle(0)")); // on foot
	EXPECT_EQ("\"integer\"", m_server.Eval("typeof getPlayerPing(0)"));
	EXPECT_EQ("true", m_server.Eval("getPlayerPing(0) >= 0 && getPlayerPing(0) <= 65535"));

	// The lambda replaces each value with its type name, so the check covers the keys and types
	// without depending on live traffic figures. dump prints the keys sorted.
	std::string strKeys =
	    "{BytesPerSecondReceived=\"integer\",BytesPerSecondSent=\"integer\",ConnectionTime=\"integer\","
	    "CurrentPacketLoss=\"float\",TotalBytesReceived=\"integer\",TotalBytesSent=\"integer\",TotalPacketLoss="
	    "\"float\"}";
	const char* szTypes = "(function(t) { local r = {}; foreach(k, v in t) r[k] <- typeof v; return r; })";
	EXPECT_EQ(strKeys, m_server.Eval(std::string(szTypes) + "(getPlayerNetworkStats(0))"));
	EXPECT_EQ("true", m_server.Eval("getPlayerNetworkStats(0).TotalBytesReceived > 0"));
}

TEST_F(PlayerNativesTest, SendPlayerMessageArgumentRulesAndDefaultColours)
{
	JoinTwo();
	// Left-out colour parts default to 255, and given ones pass through unchanged even outside 0
	// to 255. More than three colours, a float colour, a text id, a non-string message or an
	// unknown player returns false and sends nothing.
	struct
	{
		const char* szCall;
		const char* szResult;
		int iRed, iGreen, iBlue;
	} cases[] = {
	    {"sendPlayerMessage(1, \"plain\")", "true", 255, 255, 255},
	    {"sendPlayerMessage(1, \"red only\", 0)", "true", 0, 255, 255},
	    {"sendPlayerMessage(1, \"two\", 1, 2)", "true", 1, 2, 255},
	    {"sendPlayerMessage(1, \"all three\", -1, 256, 70000)", "true", -1, 256, 70000},
	    {"sendPlayerMessage(1)", "false", 0, 0, 0},
	    {"sendPlayerMessage(1, \"five\", 1, 2, 3, 4)", "false", 0, 0, 0},
	    {"sendPlayerMessage(1, \"float\", 1.5)", "false", 0, 0, 0},
	    {"sendPlayerMessage(\"1\", \"id as text\")", "false", 0, 0, 0},
	    {"sendPlayerMessage(1, 5)", "false", 0, 0, 0},
	    {"sendPlayerMessage(7, \"nobody\")", "false", 0, 0, 0},
	};
	for (const auto& c : cases)
	{
		// Clearing before each call makes WaitForRPC find this call's message and not an earlier
		// one.
		m_pBob->ClearReceived();
		ASSERT_EQ(c.szResult, m_server.Eval(c.szCall)) << c.szCall;
		if (std::string(c.szResult) == "false")
		{
			EXPECT_EQ(0u, m_pBob->CountAfter("RPC_Script_SendPlayerMessage", 150)) << c.szCall;
			continue;
		}
		TestClient::RPC message;
		ASSERT_TRUE(m_pBob->WaitForRPC("RPC_Script_SendPlayerMessage", 2000, &message)) << c.szCall;
		ASSERT_TRUE(message.complete);
		EXPECT_EQ(c.iRed, message.S("red")) << c.szCall;
		EXPECT_EQ(c.iGreen, message.S("green")) << c.szCall;
		EXPECT_EQ(c.iBlue, message.S("blue")) << c.szCall;
	}
	// Only the addressed player got any of them.
	EXPECT_EQ(0u, m_pAlice->CountAfter("RPC_Script_SendPlayerMessage", 100));
}

TEST_F(PlayerNativesTest, MessageToAllReachesEveryoneWithTheTextUnchanged)
{
	JoinTwo();
	// The text travels unchanged, with no format expansion of %s or %n. Red is 10, and green and
	// blue default to 255 as with sendPlayerMessage.
	EXPECT_EQ("true", m_server.Eval("sendPlayerMessageToAll(\"100% %s %n\", 10)"));
	for (TestClient* pClient : {m_pAlice.get(), m_pBob.get()})
	{
		TestClient::RPC message;
		ASSERT_TRUE(pClient->WaitForRPC("RPC_Script_SendPlayerMessage", 2000, &message));
		EXPECT_EQ("100% %s %n", message.Str("text"));
		EXPECT_EQ(10, message.S("red"));
		EXPECT_EQ(255, message.S("green"));
		EXPECT_EQ(255, message.S("blue"));
	}
	// No text, too many colours or a string colour returns false and reaches nobody.
	EXPECT_EQ("false", m_server.Eval("sendPlayerMessageToAll()"));
	EXPECT_EQ("false", m_server.Eval("sendPlayerMessageToAll(\"t\", 1, 2, 3, 4)"));
	EXPECT_EQ("false", m_server.Eval("sendPlayerMessageToAll(\"t\", \"red\")"));
	EXPECT_EQ(0u, m_pAlice->CountAfter("RPC_Script_SendPlayerMessage", 150));
}

TEST_F(PlayerNativesTest, DirectRpcsCarryTheirExactPayloads)
{
	JoinTwo();
	// Payloads are compared as raw bytes. 1000 is 00 00 03 E8, and -5 is FF FF FF FB in two's
	// complement. 0xFFFFFFFF is accepted because it fits 32 bits. The controls flag 80 is the top
	// bit of its padded byte. The sound name goes as the length 00 04 followed by its four
	// characters.
	struct
	{
		const char* szCall;
		const char* szRPC;
		const char* szBytes;
	} cases[] = {
	    // The hud flag is a full u32, the controls flag one bit (padded to a byte).
	    {"togglePlayerHud(1, true)", "RPC_Script_TogglePlayerHud", "00 00 00 01"},
	    {"togglePlayerHud(1, false)", "RPC_Script_TogglePlayerHud", "00 00 00 00"},
	    {"togglePlayerControls(1, true)", "RPC_Script_TogglePlayerControls", "80"},
	    {"togglePlayerControls(1, false)", "RPC_Script_TogglePlayerControls", "00"},
	    {"setPlayerMoney(1, 1000)", "RPC_Script_SetPlayerMoney", "00 00 03 E8"},
	    {"givePlayerMoney(1, -5)", "RPC_Script_GivePlayerMoney", "FF FF FF FB"},
	    {"takePlayerMoney(1, 0xFFFFFFFF)", "RPC_Script_TakePlayerMoney", "FF FF FF FF"},
	    {"playSoundForPlayer(1, \"bell\")", "RPC_Script_PlaySound", "00 04 62 65 6C 6C"},
	    {"stopSoundForPlayer(1, \"bell\")", "RPC_Script_StopSound", "00 04 62 65 6C 6C"},
	};
	for (const auto& c : cases)
	{
		m_pBob->ClearReceived();
		ASSERT_EQ("true", m_server.Eval(c.szCall)) << c.szCall;
		TestClient::RPC rpc;
		ASSERT_TRUE(m_pBob->WaitForRPC(c.szRPC, 2000, &rpc)) << c.szCall;
		EXPECT_EQ(c.szBytes, HexBytes(rpc.payload)) << c.szCall;
	}
	// None of these went to anybody else.
	EXPECT_EQ(0u, m_pAlice->CountAfter("RPC_Script_TogglePlayerHud", 150));
	// Count does not wait, because the 150 ms wait above has already passed.
	EXPECT_EQ(0u, m_pAlice->Count("RPC_Script_PlaySound"));
	EXPECT_EQ(0u, m_pAlice->Count("RPC_Script_SetPlayerMoney"));
	// The server keeps no money.
	EXPECT_EQ("true", m_server.Eval("getPlayerMoney(1)"));
}

TEST_F(PlayerNativesTest, SoundsForAllReachEveryClient)
{
	JoinTwo();
	// Both calls go to every client, and each client must receive both sounds with the name
	// unchanged.
	EXPECT_EQ("true", m_server.Eval("playSoundForAll(\"horn\")"));
	EXPECT_EQ("true", m_server.Eval("stopSoundForAll(\"horn\")"));
	for (TestClient* pClient : {m_pAlice.get(), m_pBob.get()})
	{
		TestClient::RPC play, stop;
		ASSERT_TRUE(pClient->WaitForRPC("RPC_Script_PlaySound", 2000, &play));
		ASSERT_TRUE(pClient->WaitForRPC("RPC_Script_StopSound", 2000, &stop));
		EXPECT_EQ("horn", play.Str("sound"));
		EXPECT_EQ("horn", stop.Str("sound"));
	}
}

// The position arrives in the order given.
TEST_F(PlayerNativesTest, PositionRotationHealthWeaponsAndModel)
{
	JoinTwo();
	EXPECT_EQ("true", m_server.Eval("setPlayerPosition(1, 1.5, 2.5, 3.5)"));
	TestClient::RPC position;
	ASSERT_TRUE(m_pBob->WaitForRPC("RPC_Script_SetPlayerPosition", 2000, &position));
	EXPECT_FLOAT_EQ(1.5f, position.Find("position")->vec[0]);
	EXPECT_FLOAT_EQ(2.5f, position.Find("position")->vec[1]);
	EXPECT_FLOAT_EQ(3.5f, position.Find("position")->vec[2]);

	// The rotation's numbers go in reverse order.
	EXPECT_EQ("true", m_server.Eval("setPlayerRotation(1, 10.0, 20.0, 30.0)"));
	TestClient::RPC rotation;
	ASSERT_TRUE(m_pBob->WaitForRPC("RPC_Script_SetPlayerRotation", 2000, &rotation));
	// For rotation 10, 20, 30 the client receives 30, 20, 10.
	EXPECT_FLOAT_EQ(30.0f, rotation.Find("rotation")->vec[0]);
	EXPECT_FLOAT_EQ(20.0f, rotation.Find("rotation")->vec[1]);
	EXPECT_FLOAT_EQ(10.0f, rotation.Find("rotation")->vec[2]);
	// Neither setter changes what the getters report before the client's next record.
	EXPECT_EQ("[0.000,0.000,0.000]", m_server.Eval("getPlayerRotation(1)"));

	// The health of the last record sends nothing; another value does, and is not stored.
	EXPECT_EQ("true", m_server.Eval("setPlayerHealth(1, 720.0)"));
	EXPECT_EQ(0u, m_pBob->CountAfter("RPC_Script_SetPlayerHealth", 150));
	EXPECT_EQ("true", m_server.Eval("setPlayerHealth(1, 50.0)"));
	TestClient::RPC health;
	ASSERT_TRUE(m_pBob->WaitForRPC("RPC_Script_SetPlayerHealth", 2000, &health));
	EXPECT_FLOAT_EQ(50.0f, health.F("health"));
	EXPECT_EQ("720.000", m_server.Eval("getPlayerHealth(1)"));

	EXPECT_EQ("true", m_server.Eval("givePlayerWeapon(1, 4, 120)"));
	TestClient::RPC give;
	ASSERT_TRUE(m_pBob->WaitForRPC("RPC_Script_GivePlayerWeapon", 2000, &give));
	EXPECT_EQ(4, give.S("weapon"));
	EXPECT_EQ(120, give.S("ammo"));

	// removePlayerWeapon: 2 or 3 integers; the ammunition is 0 when left out.
	EXPECT_EQ("true", m_server.Eval("removePlayerWeapon(1, 4)"));
	EXPECT_EQ("true", m_server.Eval("removePlayerWeapon(1, 5, 9)"));
	ASSERT_TRUE(m_pBob->WaitForRPC("RPC_Script_RemovePlayerWeapon", 2000, nullptr, 2));
	std::vector<TestClient::RPC> removed = m_pBob->Received("RPC_Script_RemovePlayerWeapon");
	EXPECT_EQ(4, removed[0].S("weapon"));
	EXPECT_EQ(0, removed[0].S("ammo"));
	EXPECT_EQ(5, removed[1].S("weapon"));
	EXPECT_EQ(9, removed[1].S("ammo"));
	// Wrong counts, a string or float argument, or an unknown player returns false without
	// sending.
	EXPECT_EQ("false", m_server.Eval("removePlayerWeapon(1)"));
	EXPECT_EQ("false", m_server.Eval("removePlayerWeapon(1, 4, 9, 9)"));
	EXPECT_EQ("false", m_server.Eval("removePlayerWeapon(1, 4, \"all\")"));
	EXPECT_EQ("false", m_server.Eval("removePlayerWeapon(1, 4.0)"));
	EXPECT_EQ("false", m_server.Eval("removePlayerWeapon(8, 4)"));
	EXPECT_EQ(0u, m_pBob->CountAfter("RPC_Script_RemovePlayerWeapon", 150));

	// The model the last record reported (0) sends nothing.
	EXPECT_EQ("true", m_server.Eval("setPlayerModel(1, 0)"));
	EXPECT_EQ("true", m_server.Eval("setPlayerModel(1, 42)"));
	TestClient::RPC model;
	ASSERT_TRUE(m_pBob->WaitForRPC("RPC_Script_SetPlayerModel", 2000, &model));
	EXPECT_EQ(42u, model.U("model"));
	EXPECT_EQ(0u, m_pBob->CountAfter("RPC_Script_SetPlayerModel", 150));
	EXPECT_EQ(1u, m_pBob->Count("RPC_Script_SetPlayerModel"));
	EXPECT_EQ(0u, m_pAlice->Count("RPC_Script_SetPlayerModel"));
}

// The colour goes to every client with the player id. It reads back signed: 0xFF0000FF is
// 4278190335, and subtracting 2^32 gives -16776961.
TEST_F(PlayerNativesTest, ColourGoesToEveryoneAndReadsBackNarrowed)
{
	JoinTwo();
	EXPECT_EQ("true", m_server.Eval("setPlayerColour(1, 0xFF0000FF)"));
	for (TestClient* pClient : {m_pAlice.get(), m_pBob.get()})
	{
		TestClient::RPC colour;
		ASSERT_TRUE(pClient->WaitForRPC("RPC_Script_SetPlayerColour", 2000, &colour));
		EXPECT_EQ(1u, colour.U("playerId"));
		EXPECT_EQ(0xFF0000FFu, colour.U("colour"));
	}
	EXPECT_EQ("-16776961", m_server.Eval("getPlayerColour(1)"));
	// The same colour again sends nothing; the negative form of it is the same 32 bits.
	EXPECT_EQ("true", m_server.Eval("setPlayerColour(1, -16776961)"));
	EXPECT_EQ(0u, m_pAlice->CountAfter("RPC_Script_SetPlayerColour", 200));
	// A value beyond 32 bits is refused rather than cut.
	EXPECT_EQ("false", m_server.Eval("setPlayerColour(1, 0x1FF0000FF)"));
	EXPECT_EQ("-16776961", m_server.Eval("getPlayerColour(1)"));
}

TEST_F(PlayerNativesTest, TriggerClientEventSendsOneEncodedValueList)
{
	JoinTwo();
	// The payload begins with the count 09, the event name plus eight values, then each value
	// encoded in order. The byte comparison catches any change in that encoding.
	EXPECT_EQ("true", m_server.Eval("triggerClientEvent(1, \"ev\", 1, \"two\", [3], {a = 1}, true, 2.5, null, 0)"));
	TestClient::RPC call;
	ASSERT_TRUE(m_pBob->WaitForRPC("RPC_Script_EventCall", 2000, &call));
	// Count 9; "ev"; 1; "two"; array [3]; table {a = 1}; true; 2.5; null; 0.
	EXPECT_EQ("09 0A 02 65 76 11 0A 03 74 77 6F 0E 01 13 0D 02 0A 01 61 11 07 09 40 20 00 00 01 03 00",
	          HexBytes(call.payload));
	EXPECT_EQ(0u, m_pAlice->CountAfter("RPC_Script_EventCall", 150));

	// A value that cannot travel (a blob instance) is left out and the rest move up; a
	// function travels as null.
	m_pBob->ClearReceived();
	EXPECT_EQ("true", m_server.Eval("triggerClientEvent(1, \"e\", blob(4), 5, print)"));
	ASSERT_TRUE(m_pBob->WaitForRPC("RPC_Script_EventCall", 2000, &call));
	// The count 03 covers the name, the 5 and the function sent as null; the blob adds nothing.
	EXPECT_EQ("03 0A 01 65 15 01", HexBytes(call.payload));

	// A missing or non-string event name, or a text id, returns false and sends nothing.
	EXPECT_EQ("false", m_server.Eval("triggerClientEvent(1)"));
	EXPECT_EQ("false", m_server.Eval("triggerClientEvent(1, 5)"));
	EXPECT_EQ("false", m_server.Eval("triggerClientEvent(\"1\", \"ev\")"));
	EXPECT_EQ("false", m_server.Eval("triggerClientEvent()"));
	EXPECT_EQ(0u, m_pBob->CountAfter("RPC_Script_EventCall", 150));
}

TEST_F(PlayerNativesTest, KickedPlayerStaysListedUntilItsConnectionEnds)
{
	JoinTwo();
	// The kick RPC carries no payload and goes only to Bob, while the server still lists him as
	// connected.
	EXPECT_EQ("true", m_server.Eval("kickPlayer(1)"));
	TestClient::RPC kick;
	ASSERT_TRUE(m_pBob->WaitForRPC("RPC_KickPlayer", 2000, &kick));
	EXPECT_TRUE(kick.payload.empty());
	EXPECT_EQ(0u, m_pAlice->CountAfter("RPC_KickPlayer", 100));
	EXPECT_EQ("true", m_server.Eval("isPlayerConnected(1)"));
	// Leaving on its own after the kick is still the kick.
	m_pBob->Disconnect();
	// Once the connection ends, the quit line gives the reason as Kicked, the player is gone, and
	// a second kick finds nobody.
	ASSERT_TRUE(m_server.WaitForOutput("[quit] Bob has left the server (Kicked)."));
	EXPECT_EQ("false", m_server.Eval("isPlayerConnected(1)"));
	EXPECT_EQ("false", m_server.Eval("kickPlayer(1)"));
}

TEST_F(PlayerNativesTest, SpawnedFollowsTheClientsSpawnAndDeath)
{
	JoinTwo();
	// A spawn RPC without payload from the client is enough for isPlayerSpawned to turn true once
	// the server logs it.
	m_pBob->SendRPC("RPC_PlayerSpawn", nullptr);
	ASSERT_TRUE(m_server.WaitForOutput("[spawn] Bob has spawned."));
	EXPECT_EQ("true", m_server.Eval("isPlayerSpawned(1)"));

	RakNet::BitStream death;
	// The death RPC carries 1001 as a compressed 32-bit value, and after it the player is no
	// longer spawned.
	death.WriteCompressed((uint32_t)1001);
	m_pBob->SendRPC("RPC_PlayerDeath", &death);
	ASSERT_TRUE(m_server.WaitForOutput("[death] Bob has died!"));
	EXPECT_EQ("false", m_server.Eval("isPlayerSpawned(1)"));
	// Still connected while dead.
	EXPECT_EQ("true", m_server.Eval("isPlayerConnected(1)"));
}
