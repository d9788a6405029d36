// The admin sample: admins by serial from its XML file, kicks, timed and permanent bans in
// the server's ban file, unbans, the player list and who-was lookups, refused for others;
// and its console commands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "SampleServer.h"

namespace
{
const char* const ADMINS = R"xml(<admins>
	<!-- the owner's note -->
	<admin serial="SERIAL-BOSS" name="The boss" />
	<admin serial="SERIAL-DEPUTY" name="Deputy" />
</admins>
)xml";

const char* const ADMIN_FILE = "resources/admin/scriptfiles/admins.xml";

// Joins until the server admits the client (a lifted ban is gone at the next sweep).
std::unique_ptr<TestClient> JoinWhenAdmitted(SampleServer* pServer, const std::string& strNick,
                                             const std::string& strSerial)
{
	for (int i = 0; i < 20; ++i)
	{
		std::unique_ptr<TestClient> pClient = pServer->Join(strNick, "", strSerial);
		if (pClient)
			return pClient;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	return nullptr;
}
} // namespace

class AdminTest : public ::testing::Test
{
protected:
	// bans.xml once the main loop has passed the point where it writes the bans of a pass:
	// a console line is answered after it.
	std::string SavedBans()
	{
		EXPECT_TRUE(m_server.SendLineAndWait("uptime"));
		return m_server.ReadFile("bans.xml");
	}

	void SetUp() override
	{
		ASSERT_TRUE(m_server.AddSample("admin"));
		ASSERT_TRUE(m_server.WriteFile(ADMIN_FILE, ADMINS));
		// The player list names the server's own limit of 1000.
		m_server.Unset("maxplayers");
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
		ASSERT_TRUE(m_server.WaitForOutput("[admin] Started with 2 admins.")) << m_server.Output();
	}

	// Whatever a test did, the sample itself never failed.
	void TearDown() override { m_server.ExpectNoScriptErrors(); }

	SampleServer m_server;
};

TEST_F(AdminTest, OthersAreRefusedEveryCommand)
{
	std::unique_ptr<TestClient> pBoss = m_server.Join("Boss", "", "SERIAL-BOSS");
	std::unique_ptr<TestClient> pJoe = m_server.Join("Joe", "", "SERIAL-JOE");
	ASSERT_TRUE(pBoss && pJoe);
	std::string strBossId = std::to_string(pBoss->GetPlayerId());
	for (const std::string& strCommand :
	     {"/kick " + strBossId, "/ban " + strBossId + " 0", std::string("/ban SERIAL-BOSS 0"),
	      std::string("/unban SERIAL-X"), std::string("/players"), std::string("/whowas")})
	{
		pJoe->ClearReceived();
		SendChat(pJoe.get(), strCommand);
		EXPECT_EQ("You are not an admin.", WaitForMessage(pJoe.get(), "admin")) << strCommand;
	}
	// Each refusal is answered, but the log gets only the first of this minute.
	EXPECT_EQ(1u, m_server.CountOutput("[admin] Joe (SERIAL-JOE) tried /")) << m_server.Output();
	EXPECT_NE(std::string::npos, m_server.FindOutput("[admin] Joe (SERIAL-JOE) tried /kick without being an admin."));
	EXPECT_EQ(0u, pBoss->CountAfter("RPC_KickPlayer", 200));
	EXPECT_TRUE(pBoss->IsConnected());
	EXPECT_EQ(std::string::npos, SavedBans().find("SERIAL-BOSS"));
}

TEST_F(AdminTest, AdminsKickBanUnbanListAndLookUp)
{
	std::unique_ptr<TestClient> pBoss = m_server.Join("Boss", "", "SERIAL-BOSS");
	std::unique_ptr<TestClient> pJoe = m_server.Join("Joe", "", "SERIAL-JOE");
	std::unique_ptr<TestClient> pAnn = m_server.Join("Ann", "", "SERIAL-ANN");
	std::unique_ptr<TestClient> pLeaver = m_server.Join("Leaver", "", "SERIAL-LEAVER");
	ASSERT_TRUE(pBoss && pJoe && pAnn && pLeaver);

	SendChat(pBoss.get(), "/players");
	EXPECT_NE("", WaitForMessage(pBoss.get(), "4 of 1000 players:")) << Messages(pBoss.get());
	EXPECT_NE("", WaitForMessage(pBoss.get(), std::to_string(pJoe->GetPlayerId()) + " Joe ping "));
	EXPECT_NE("", WaitForMessage(pBoss.get(), "serial SERIAL-BOSS (admin)"));

	// Kick with a reason: everybody is told, the player is thrown out.
	SendChat(pBoss.get(), "/kick " + std::to_string(pJoe->GetPlayerId()) + " spamming the chat");
	EXPECT_TRUE(pJoe->WaitForRPC("RPC_KickPlayer", 3000));
	EXPECT_NE("", WaitForMessage(pAnn.get(), "* Joe was kicked by Boss: spamming the chat")) << Messages(pAnn.get());
	EXPECT_TRUE(pJoe->WaitForDisconnect(3000));
	SendChat(pBoss.get(), "/kick 999");
	EXPECT_NE("", WaitForMessage(pBoss.get(), "No player with id 999."));

	// A timed ban of a connected player goes to bans.xml and keeps the serial out.
	SendChat(pBoss.get(), "/ban " + std::to_string(pAnn->GetPlayerId()) + " 10 cheating");
	EXPECT_TRUE(pAnn->WaitForRPC("RPC_KickPlayer", 3000));
	EXPECT_NE("", WaitForMessage(pBoss.get(), "Banned Ann (SERIAL-ANN) for 10 minutes.")) << Messages(pBoss.get());
	std::string strBans = SavedBans();
	EXPECT_NE(std::string::npos, strBans.find("banner=\"Boss\"")) << strBans;
	EXPECT_NE(std::string::npos, strBans.find("unban=\"600000\" reason=\"cheating\">SERIAL-ANN</ban>")) << strBans;
	pAnn->WaitForDisconnect(3000);
	{
		std::unique_ptr<TestClient> pAgain = m_server.Connect();
		ASSERT_TRUE(pAgain);
		pAgain->SendInitialData(433, "Ann", "SERIAL-ANN");
		TestClient::RPC reject;
		ASSERT_TRUE(pAgain->WaitForRPC("RPC_ConnectionRejected", 3000, &reject));
		EXPECT_EQ(2u, reject.U("reason"));
	}

	// Durations outside what a ban can hold are refused, nothing is written.
	for (const char* szMinutes : {"71583", "-1", "ten"})
	{
		pBoss->ClearReceived();
		SendChat(pBoss.get(), std::string("/ban SERIAL-ZED ") + szMinutes);
		EXPECT_NE("", WaitForMessage(pBoss.get(), "Minutes must be a whole number from 0 (for ever) to 71582."))
		    << szMinutes;
	}
	SendChat(pBoss.get(), "/ban SERIAL-ANN");
	EXPECT_NE("", WaitForMessage(pBoss.get(), "Usage: /ban <id|serial> <minutes> [reason]"));
	EXPECT_EQ(std::string::npos, SavedBans().find("SERIAL-ZED"));

	// Who left, and a permanent ban of their serial afterwards.
	pLeaver->Disconnect();
	ASSERT_TRUE(m_server.WaitForOutput("[quit] Leaver"));
	pBoss->ClearReceived();
	SendChat(pBoss.get(), "/whowas LEAV");
	EXPECT_EQ("Leaver serial SERIAL-LEAVER from 127.0.0.1, left 0 min ago", WaitForMessage(pBoss.get(), "Leaver"))
	    << Messages(pBoss.get());
	SendChat(pBoss.get(), "/whowas nobody");
	EXPECT_NE("", WaitForMessage(pBoss.get(), "Nobody matching 'nobody' has left recently."));
	SendChat(pBoss.get(), "/ban SERIAL-LEAVER 0");
	EXPECT_NE("", WaitForMessage(pBoss.get(), "Banned serial SERIAL-LEAVER for ever."));
	EXPECT_NE(std::string::npos, SavedBans().find("unban=\"-1\" reason=\"no reason given\">SERIAL-LEAVER</ban>"));
	SendChat(pBoss.get(), "/ban SERIAL-LEAVER 5");
	EXPECT_NE("", WaitForMessage(pBoss.get(), "Could not ban serial SERIAL-LEAVER: already banned?"));

	// Unban lets Ann back in.
	SendChat(pBoss.get(), "/unban SERIAL-ANN");
	EXPECT_NE("", WaitForMessage(pBoss.get(), "Unbanned serial SERIAL-ANN."));
	SendChat(pBoss.get(), "/unban SERIAL-ANN");
	EXPECT_NE("", WaitForMessage(pBoss.get(), "Serial SERIAL-ANN is not banned."));
	EXPECT_TRUE(JoinWhenAdmitted(&m_server, "Ann", "SERIAL-ANN")) << m_server.Output();
	EXPECT_EQ(std::string::npos, SavedBans().find("SERIAL-ANN"));

	EXPECT_TRUE(m_server.WaitForOutput("[admin] Boss banned Ann (SERIAL-ANN) for 10 minutes: cheating"));
	EXPECT_TRUE(m_server.WaitForOutput("[admin] Boss unbanned serial SERIAL-ANN."));
}

TEST_F(AdminTest, ConsoleManagesAdminsAndLooksUpWhoWas)
{
	std::unique_ptr<TestClient> pJoe = m_server.Join("Joe", "", "SERIAL-JOE");
	ASSERT_TRUE(pJoe);

	ASSERT_TRUE(m_server.SendLineAndWait("addadmin SERIAL-JOE Joe  Average"));
	EXPECT_NE(std::string::npos, m_server.FindOutput("[admin] SERIAL-JOE is an admin now."));
	std::string strFile = m_server.ReadFile(ADMIN_FILE);
	EXPECT_NE(std::string::npos, strFile.find("serial=\"SERIAL-JOE\" name=\"Joe Average\"")) << strFile;
	EXPECT_NE(std::string::npos, strFile.find("serial=\"SERIAL-BOSS\"")) << strFile;
	SendChat(pJoe.get(), "/players");
	EXPECT_NE("", WaitForMessage(pJoe.get(), "1 of 1000 players:")) << Messages(pJoe.get());
	// The whole listing, so that none of its lines arrives after the messages are cleared below.
	EXPECT_NE("", WaitForMessage(pJoe.get(), "serial SERIAL-JOE (admin)")) << Messages(pJoe.get());

	std::string strListing = m_server.Console("admins");
	ASSERT_FALSE(strListing.empty());
	for (const char* szLine :
	     {"[admin] SERIAL-BOSS (The boss)", "[admin] SERIAL-DEPUTY (Deputy)", "[admin] SERIAL-JOE (Joe Average)"})
		EXPECT_NE(std::string::npos, strListing.find(szLine)) << strListing;

	ASSERT_TRUE(m_server.SendLineAndWait("removeadmin SERIAL-JOE"));
	EXPECT_NE(std::string::npos, m_server.FindOutput("[admin] SERIAL-JOE is no longer an admin."));
	strFile = m_server.ReadFile(ADMIN_FILE);
	EXPECT_EQ(std::string::npos, strFile.find("SERIAL-JOE")) << strFile;
	EXPECT_NE(std::string::npos, strFile.find("serial=\"SERIAL-DEPUTY\" name=\"Deputy\"")) << strFile;
	// Only the <admin> elements are rewritten: what the owner wrote around them stays.
	EXPECT_NE(std::string::npos, strFile.find("<!-- the owner's note -->")) << strFile;
	pJoe->ClearReceived();
	SendChat(pJoe.get(), "/players");
	EXPECT_EQ("You are not an admin.", WaitForMessage(pJoe.get(), "admin"));

	ASSERT_TRUE(m_server.SendLineAndWait("removeadmin SERIAL-NOBODY"));
	ASSERT_TRUE(m_server.SendLineAndWait("addadmin"));
	EXPECT_NE(std::string::npos, m_server.FindOutput("[admin] Usage: removeadmin <serial of an admin>"));
	EXPECT_NE(std::string::npos, m_server.FindOutput("[admin] Usage: addadmin <serial> [name]"));

	pJoe->Disconnect();
	ASSERT_TRUE(m_server.WaitForOutput("[quit] Joe"));
	ASSERT_TRUE(m_server.SendLineAndWait("whowas joe"));
	EXPECT_NE(std::string::npos, m_server.FindOutput("[admin] Joe serial SERIAL-JOE from 127.0.0.1, left 0 min ago"))
	    << m_server.Output();

	// The file the console wrote is read back at the next start.
	ASSERT_TRUE(m_server.SendLineAndWait("addadmin SERIAL-NEW"));
	ASSERT_TRUE(m_server.Stop());
	ASSERT_TRUE(m_server.Restart());
	// Restarted in the same folder (its output starts afresh).
	EXPECT_TRUE(m_server.WaitForOutput("[admin] Started with 3 admins.")) << m_server.Output();
}

TEST(AdminFileTest, ABrokenAdminFileIsNamedAndNeverOverwritten)
{
	const std::string strBroken = "<admins>\n\t<admin serial=\"SERIAL-BOSS\" name=\"The boss\"\n</admins>\n";
	SampleServer server;
	ASSERT_TRUE(server.AddSample("admin"));
	ASSERT_TRUE(server.WriteFile(ADMIN_FILE, strBroken));
	ASSERT_TRUE(server.Start()) << server.Output();
	EXPECT_TRUE(server.WaitForOutput("[admin] resources/admin/scriptfiles/admins.xml could not be read "
	                                 "(not well-formed XML?): no admins, and the console will not change "
	                                 "the file. Fix it and restart the resource."))
	    << server.Output();
	ASSERT_TRUE(server.SendLineAndWait("addadmin SERIAL-NEW"));
	ASSERT_TRUE(server.SendLineAndWait("removeadmin SERIAL-BOSS"));
	EXPECT_EQ(2u, server.CountOutput("could not be read at start; fix it and restart the resource before "
	                                 "changing admins."))
	    << server.Output();
	EXPECT_EQ(strBroken, server.ReadFile(ADMIN_FILE));

	// Without a file there is simply nobody, and the console makes the file.
	SampleServer fresh;
	ASSERT_TRUE(fresh.AddSample("admin"));
	ASSERT_TRUE(std::remove(fresh.Path(ADMIN_FILE).c_str()) == 0);
	ASSERT_TRUE(fresh.Start()) << fresh.Output();
	EXPECT_TRUE(fresh.WaitForOutput("[admin] resources/admin/scriptfiles/admins.xml does not exist: no "
	                                "admins. Use addadmin <serial> on the console."));
	ASSERT_TRUE(fresh.SendLineAndWait("addadmin SERIAL-NEW"));
	EXPECT_NE(std::string::npos, fresh.ReadFile(ADMIN_FILE).find("<admin serial=\"SERIAL-NEW\" name=\"\" />"));
	for (SampleServer* pServer : {&server, &fresh})
		EXPECT_EQ(std::string::npos, pServer->Output().find("Script Error")) << pServer->Output();
}
