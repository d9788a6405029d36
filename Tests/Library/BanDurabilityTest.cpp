// The ban list survives a kill at any moment: the file on disk is always whole, and
// every ban the server had written before the kill is still refused after a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "CXML.h"
#include "LibraryServer.h"
#include "TestClient/TestClient.h"

namespace
{
// Bans 100 serials a pass, named strPrefix + number. The ban list's pulse runs before
// "onServerPulse", so when the handler starts, every ban of earlier passes is on disk:
// "SAVED n" acknowledges n bans.
std::string BanLoop(const std::string& strPrefix)
{
	return R"NUT(
count <- 0;
addEventHandler("onServerPulse", function() {
	log("SAVED " + count);
	for(local i = 0; i < 100; i++)
	{
		banSerial(")NUT" +
	       strPrefix + R"NUT(" + count, ENTITY_ID_CONSOLE, UNBAN_NEVER, "loop");
		count++;
	}
});
)NUT";
}

// The highest n of the "SAVED n" lines in the output.
int LastAcknowledged(const ServerProcess& server)
{
	int iLast = -1;
	for (const std::string& strLine : server.OutputLines())
	{
		size_t sPos = strLine.find("] SAVED ");
		if (sPos != std::string::npos)
			iLast = std::max(iLast, atoi(strLine.c_str() + sPos + 8));
	}
	return iLast;
}
} // namespace

TEST(BanDurability, KillDuringBanLoopKeepsEveryAcknowledgedBan)
{
	LibraryServer server;
	server.StartResource("lib");
	size_t sizeSaved = 0;
	// A kill lands in the middle of a save only some of the time; three rounds, each adding
	// to the file the previous one left.
	for (int iRound = 0; iRound < 3; iRound++)
	{
		SCOPED_TRACE("round " + std::to_string(iRound));
		std::string strPrefix = "R" + std::to_string(iRound) + "_";
		ASSERT_TRUE(server.WriteScriptResource("lib", BanLoop(strPrefix)));
		ASSERT_TRUE(iRound == 0 ? server.Start() : server.Restart()) << server.Output().substr(0, 2000);
		// Far enough for every save to rewrite a file of some 100 KiB.
		ASSERT_TRUE(server.WaitForOutput("SAVED 1000", 60000)) << server.Output().substr(0, 2000);
		// Into the pass's work rather than right at its start, where the file is least likely
		// to be in the middle of a write.
		std::this_thread::sleep_for(std::chrono::milliseconds(30));
		server.Kill();
		EXPECT_EQ(server.TermSignal(), SIGKILL);
		int iAcknowledged = LastAcknowledged(server);
		ASSERT_GE(iAcknowledged, 1000);

		CXML saved(server.Path("bans.xml").c_str());
		ASSERT_NE(saved.GetRootNode(), nullptr) << "bans.xml is cut: " << saved.GetLoadError().Get();
		std::vector<CXMLNode*> children = saved.GetRootNode()->GetChildren();
		ASSERT_GE(children.size(), sizeSaved + (size_t)iAcknowledged);
		for (int i = 0; i < iAcknowledged; i++)
		{
			const char* szSerial = children[sizeSaved + (size_t)i]->GetValue();
			ASSERT_EQ(std::string(szSerial ? szSerial : ""), strPrefix + std::to_string(i));
		}
		sizeSaved = children.size();
	}

	// A restart without the loop still refuses serials of the first and the last round.
	ASSERT_TRUE(server.WriteScriptResource("lib", ""));
	ASSERT_TRUE(server.Restart()) << server.Output().substr(0, 2000);
	EXPECT_NE(server.FindOutput("Successfully loaded " + std::to_string(sizeSaved) + " bans."), std::string::npos)
	    << server.Output().substr(0, 2000);
	for (const char* szSerial : {"R0_0", "R2_999"})
	{
		std::unique_ptr<TestClient> client = server.Connect();
		ASSERT_TRUE(client);
		EXPECT_FALSE(client->Join("Banned", szSerial));
		TestClient::RPC rejected;
		ASSERT_TRUE(client->WaitForRPC("RPC_ConnectionRejected", 5000, &rejected));
		EXPECT_EQ(rejected.U("reason"), 2u);
	}
	EXPECT_FALSE(server.FileExists("bans.xml.bad"));
}

// A ban typed while bans.xml cannot be written (here its temporary file's place is taken
// by a folder, which stops the write for root as well) is gone after a stop before the
// disk recovers: the stop names it in an "[error]" line, and the restarted server indeed
// lets the serial in, while the ban written before stays.
TEST(BanDurability, StopWithUnwritableFileNamesTheLostBan)
{
	LibraryServer server;
	ASSERT_TRUE(server.Start()) << server.Output();
	server.Console("ban SAVEDSERIAL");
	ASSERT_TRUE(server.WaitForOutput("SAVEDSERIAL")) << server.Output();
	ASSERT_TRUE(server.Stop()) << server.Output();
	ASSERT_NE(server.ReadFile("bans.xml").find("SAVEDSERIAL"), std::string::npos);

	ASSERT_TRUE(server.Restart()) << server.Output();
	ASSERT_EQ(mkdir(server.Path("bans.xml.tmp").c_str(), 0755), 0);
	server.Console("ban LOSTSERIAL 0 typed while the disk was full");
	ASSERT_TRUE(server.WaitForOutput("[error] Could not save")) << server.Output();
	ASSERT_TRUE(server.Stop()) << server.Output();
	EXPECT_NE(server.FindOutput("[error] The ban on serial 'LOSTSERIAL' (by 'Console', reason 'typed while the disk "
	                            "was full') was not saved"),
	          std::string::npos)
	    << server.Output();
	EXPECT_NE(server.ReadLog().find("[error] The ban on serial 'LOSTSERIAL'"), std::string::npos);
	EXPECT_EQ(server.FindOutput("'SAVEDSERIAL'"), std::string::npos) << "it was saved";

	ASSERT_EQ(rmdir(server.Path("bans.xml.tmp").c_str()), 0);
	ASSERT_TRUE(server.Restart()) << server.Output();
	std::unique_ptr<TestClient> lost = server.Connect();
	ASSERT_TRUE(lost);
	EXPECT_TRUE(lost->Join("Lost", "LOSTSERIAL")) << "the ban that was not saved is not in force";
	std::unique_ptr<TestClient> saved = server.Connect();
	ASSERT_TRUE(saved);
	EXPECT_FALSE(saved->Join("Saved", "SAVEDSERIAL"));
}
