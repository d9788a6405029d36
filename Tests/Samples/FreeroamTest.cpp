// The freeroam sample as players meet it: join and quit lines, its commands, spawning, the
// announcement timer, its client files, and the player data it keeps in SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <sqlite3.h>

#include "SampleServer.h"

namespace
{
// Short interval and one known spawn point, so the test sees both at once.
const char* const TEST_SETTINGS = R"xml(<freeroam>
	<announcements interval="1000">
		<message>Announcement for the test</message>
	</announcements>
	<spawn x="11.5" y="-22.0" z="33.25" />
</freeroam>
)xml";

const char* const DB = "resources/freeroam/scriptfiles/freeroam.db";

struct SPlayerRow
{
	bool bFound = false;
	std::string strName;
	int iVisits = 0;
	int iPlaytime = 0;
	bool bSeen = false;
};

SPlayerRow ReadPlayer(const std::string& strPath, const std::string& strSerial)
{
	SPlayerRow row;
	sqlite3* pDb = nullptr;
	if (sqlite3_open_v2(strPath.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
	{
		sqlite3_close(pDb);
		return row;
	}
	sqlite3_stmt* pStmt = nullptr;
	if (sqlite3_prepare_v2(pDb, "SELECT name, visits, playtime, lastseen FROM players WHERE serial = ?", -1, &pStmt,
	                       nullptr) == SQLITE_OK)
	{
		sqlite3_bind_text(pStmt, 1, strSerial.c_str(), -1, SQLITE_TRANSIENT);
		if (sqlite3_step(pStmt) == SQLITE_ROW)
		{
			row.bFound = true;
			row.strName = (const char*)sqlite3_column_text(pStmt, 0);
			row.iVisits = sqlite3_column_int(pStmt, 1);
			row.iPlaytime = sqlite3_column_int(pStmt, 2);
			row.bSeen = sqlite3_column_type(pStmt, 3) != SQLITE_NULL;
		}
	}
	sqlite3_finalize(pStmt);
	sqlite3_close(pDb);
	return row;
}

bool PayloadHolds(const TestClient::RPC& rpc, const std::string& strText)
{
	return std::search(rpc.payload.begin(), rpc.payload.end(), strText.begin(), strText.end()) != rpc.payload.end();
}
} // namespace

class FreeroamTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_server.AddSample("freeroam"));
		ASSERT_TRUE(m_server.WriteFile("resources/freeroam/scriptfiles/freeroam.xml", TEST_SETTINGS));
	}

	void StartServer()
	{
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
		ASSERT_TRUE(m_server.WaitForOutput("[freeroam] Started: 1 spawn points, 1 announcements every 1 s."))
		    << m_server.Output();
	}

	// Whatever a test did, the sample itself never failed.
	void TearDown() override { m_server.ExpectNoScriptErrors(); }

	SampleServer m_server;
};

TEST_F(FreeroamTest, StartsWithItsScriptsAndFiles)
{
	StartServer();
	ASSERT_TRUE(m_server.SendLineAndWait("resources"));
	EXPECT_NE(std::string::npos, m_server.FindOutput("= freeroam (2 scripts, 1 files, 0 entities)"))
	    << m_server.Output();

	std::unique_ptr<TestClient> pA = m_server.Join("Alice", "", "SERIAL-A");
	ASSERT_TRUE(pA);
	std::vector<std::pair<std::string, bool>> files;
	for (const TestClient::RPC& rpc : pA->Received("RPC_NewFile"))
		files.emplace_back(rpc.Str("name"), rpc.Bit("isScript"));
	EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"freeroam_client.nut", true}, {"freeroam_rules.txt", false}}),
	          files);
	// The client script is compiled for the clients; the file is handed out as it is.
	EXPECT_TRUE(m_server.FileExists("webserver/freeroam_client.nut"));
	EXPECT_EQ(m_server.ReadFile("resources/freeroam/files/freeroam_rules.txt"),
	          m_server.ReadFile("webserver/freeroam_rules.txt"));

	// The server calls the client script's event with the name and the visit count.
	TestClient::RPC event;
	ASSERT_TRUE(pA->WaitForRPC("RPC_Script_EventCall", 3000, &event));
	EXPECT_TRUE(PayloadHolds(event, "freeroamWelcome"));
	EXPECT_TRUE(PayloadHolds(event, "Alice"));
}

TEST_F(FreeroamTest, PlayersGetTheirCommandsJoinLinesSpawnsAndAnnouncements)
{
	StartServer();
	std::unique_ptr<TestClient> pA = m_server.Join("Alice", "", "SERIAL-A");
	ASSERT_TRUE(pA);
	EXPECT_NE("", WaitForMessage(pA.get(), "Welcome, Alice.")) << Messages(pA.get());
	std::unique_ptr<TestClient> pB = m_server.Join("Bob", "", "SERIAL-B");
	ASSERT_TRUE(pB);
	EXPECT_NE("", WaitForMessage(pA.get(), "* Bob joined the server.")) << Messages(pA.get());

	// Alice stands somewhere, hurt; the server learns it from her on-foot record.
	pA->SendRPCBytes("RPC_PlayerSync", OnFootRecord(100.0f, 200.5f, 30.0f, 150.0f));
	ASSERT_TRUE(pB->WaitForRPC("RPC_PlayerSync", 3000));

	SendChat(pA.get(), "/pos");
	EXPECT_EQ("Position: 100.00, 200.50, 30.00", WaitForMessage(pA.get(), "Position:")) << Messages(pA.get());

	SendChat(pA.get(), "/heal");
	TestClient::RPC health;
	ASSERT_TRUE(pA->WaitForRPC("RPC_Script_SetPlayerHealth", 3000, &health));
	EXPECT_EQ(720.0f, health.F("health"));
	EXPECT_NE("", WaitForMessage(pA.get(), "You have been healed."));

	// /veh: the car appears next to her for everybody; a second one replaces the first.
	SendChat(pA.get(), "/veh 90");
	TestClient::RPC vehicle;
	ASSERT_TRUE(pB->WaitForRPC("RPC_NewVehicle", 3000, &vehicle)) << Messages(pA.get());
	EXPECT_EQ(90, vehicle.S("model"));
	EXPECT_NE("", WaitForMessage(pA.get(),
	                             "Vehicle " + std::to_string(vehicle.U("vehicleId")) + " (model 90) is next to you."))
	    << Messages(pA.get());
	SendChat(pA.get(), "/veh 91");
	TestClient::RPC removed;
	ASSERT_TRUE(pB->WaitForRPC("RPC_RemoveVehicle", 3000, &removed));
	EXPECT_EQ(vehicle.U("vehicleId"), removed.U("vehicleId"));
	ASSERT_TRUE(pB->WaitForRPC("RPC_NewVehicle", 3000, &vehicle, 2));
	EXPECT_EQ(91, vehicle.S("model"));

	size_t uiVehicles = pB->Count("RPC_NewVehicle");
	for (const char* szWrong : {"/veh", "/veh car", "/veh -5", "/veh 99999999999"})
	{
		pA->ClearReceived();
		SendChat(pA.get(), szWrong);
		EXPECT_EQ("Usage: /veh <model number>", WaitForMessage(pA.get(), "Usage:")) << szWrong;
	}
	pB->CountAfter("RPC_NewVehicle", 100);
	EXPECT_EQ(uiVehicles, pB->Count("RPC_NewVehicle")) << "no vehicle for a wrong /veh";

	// Spawning puts her at the configured spawn point with a weapon.
	pA->SendRPC("RPC_PlayerSpawn", nullptr);
	TestClient::RPC position;
	ASSERT_TRUE(pA->WaitForRPC("RPC_Script_SetPlayerPosition", 3000, &position));
	const TestClient::Field* pField = position.Find("position");
	ASSERT_TRUE(pField);
	EXPECT_EQ(11.5f, pField->vec[0]);
	EXPECT_EQ(-22.0f, pField->vec[1]);
	EXPECT_EQ(33.25f, pField->vec[2]);
	EXPECT_TRUE(pA->WaitForRPC("RPC_Script_GivePlayerWeapon", 3000));
	EXPECT_NE("", WaitForMessage(pA.get(), "You spawned."));

	// Plain chat passes the sample's handler and reaches the others.
	SendChat(pA.get(), "hello all", false);
	TestClient::RPC chat;
	ASSERT_TRUE(pB->WaitForRPC("RPC_PlayerChat", 3000, &chat));
	EXPECT_EQ("hello all", chat.Str("text"));

	EXPECT_NE("", WaitForMessage(pB.get(), "Announcement for the test", 5000)) << Messages(pB.get());

	pB->Disconnect();
	EXPECT_NE("", WaitForMessage(pA.get(), "* Bob left the server (Quit).")) << Messages(pA.get());
}

TEST_F(FreeroamTest, PlayerDataIsSavedOnQuitAndReadBackOnTheNextVisit)
{
	// A returning player, as an earlier run left them.
	{
		sqlite3* pDb = nullptr;
		ASSERT_EQ(SQLITE_OK, sqlite3_open(m_server.Path(DB).c_str(), &pDb));
		ASSERT_EQ(
		    SQLITE_OK,
		    sqlite3_exec(
		        pDb,
		        "CREATE TABLE players (serial TEXT PRIMARY KEY, name TEXT NOT NULL, visits INTEGER NOT NULL DEFAULT 0, "
		        "playtime INTEGER NOT NULL DEFAULT 0, lastseen TEXT);"
		        "INSERT INTO players VALUES ('SERIAL-OLD', 'Old', 4, 3725, NULL);",
		        nullptr, nullptr, nullptr));
		sqlite3_close(pDb);
	}
	StartServer();

	std::unique_ptr<TestClient> pOld = m_server.Join("Neo", "", "SERIAL-OLD");
	ASSERT_TRUE(pOld);
	EXPECT_NE("", WaitForMessage(pOld.get(), "Welcome back, Neo. Visit 5, playtime 1h 2m 5s.")) << Messages(pOld.get());
	// A quote in a nickname must not break the queries.
	std::unique_ptr<TestClient> pNew = m_server.Join("O'Neil", "", "SERIAL-NEW");
	ASSERT_TRUE(pNew);
	EXPECT_NE("", WaitForMessage(pNew.get(), "Welcome, O'Neil.")) << Messages(pNew.get());

	pOld->Disconnect();
	pNew->Disconnect();
	ASSERT_TRUE(m_server.WaitForOutput("playtime for Neo."));
	ASSERT_TRUE(m_server.WaitForOutput("playtime for O'Neil."));

	SPlayerRow old = ReadPlayer(m_server.Path(DB), "SERIAL-OLD");
	ASSERT_TRUE(old.bFound);
	EXPECT_EQ("Neo", old.strName);
	EXPECT_EQ(5, old.iVisits);
	EXPECT_GE(old.iPlaytime, 3725);
	EXPECT_TRUE(old.bSeen);
	SPlayerRow fresh = ReadPlayer(m_server.Path(DB), "SERIAL-NEW");
	ASSERT_TRUE(fresh.bFound) << m_server.Output();
	EXPECT_EQ("O'Neil", fresh.strName);
	EXPECT_EQ(1, fresh.iVisits);
	EXPECT_TRUE(fresh.bSeen);

	std::unique_ptr<TestClient> pAgain = m_server.Join("O'Neil", "", "SERIAL-NEW");
	ASSERT_TRUE(pAgain);
	EXPECT_NE("", WaitForMessage(pAgain.get(), "Welcome back, O'Neil. Visit 2, playtime")) << Messages(pAgain.get());

	// An orderly stop lets the player leave first, so the playtime is saved then too.
	ASSERT_TRUE(m_server.Stop());
	EXPECT_EQ(2u, m_server.CountOutput("playtime for O'Neil.")) << m_server.Output();
}

TEST_F(FreeroamTest, StoppingTheResourceSavesAndCleansUpAndAStartPicksPlayersUp)
{
	StartServer();
	std::unique_ptr<TestClient> pA = m_server.Join("Alice", "", "SERIAL-A");
	ASSERT_TRUE(pA);
	SendChat(pA.get(), "/veh 90");
	TestClient::RPC vehicle;
	ASSERT_TRUE(pA->WaitForRPC("RPC_NewVehicle", 3000, &vehicle));

	ASSERT_TRUE(m_server.SendLineAndWait("stop freeroam"));
	EXPECT_TRUE(m_server.WaitForOutput("playtime for Alice."));
	TestClient::RPC removed;
	ASSERT_TRUE(pA->WaitForRPC("RPC_RemoveVehicle", 3000, &removed));
	EXPECT_EQ(vehicle.U("vehicleId"), removed.U("vehicleId"));

	// Started again while Alice is on: her commands work and her quit is saved.
	ASSERT_TRUE(m_server.SendLineAndWait("start freeroam"));
	pA->ClearReceived();
	SendChat(pA.get(), "/veh 91");
	EXPECT_NE("", WaitForMessage(pA.get(), "(model 91) is next to you.")) << Messages(pA.get());
	pA->Disconnect();
	EXPECT_TRUE(m_server.WaitForOutput("[freeroam] Saved", 5000,
	                                   m_server.FindOutput("Successfully started resource 'freeroam'")))
	    << m_server.Output();
	EXPECT_EQ(1, ReadPlayer(m_server.Path(DB), "SERIAL-A").iVisits);
}
