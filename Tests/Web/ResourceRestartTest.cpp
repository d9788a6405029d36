// Restarting a resource on a server with players online, as a real RakNet client and an
// HTTP downloader see it: edited files are served and announced with their new checksum,
// the entities the resource's scripts made go away with it, and the console says what a
// restart did.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"
#include "Web/WebTestUtil.h"

namespace
{
const char* kRaceMeta = "<meta>\n"
                        "\t<script type=\"server\">main.nut</script>\n"
                        "\t<script type=\"client\">hud.nut</script>\n"
                        "\t<file>track.txt</file>\n"
                        "</meta>\n";

// One vehicle and one blip per start, and a line that tells which edition ran.
std::string RaceScript(const std::string& strEdition)
{
	return "print(\"race " + strEdition +
	       " loaded\");\n"
	       "createVehicle(90, 1.0, 2.0, 3.0, 0.0, 0.0, 0.0);\n"
	       "createBlip(10.0, 20.0, 0, 1);\n";
}

// The announcements of one client from position sFrom on, as (name, checksum) pairs.
std::vector<std::pair<std::string, std::vector<uint8_t>>> NewFiles(const TestClient& client, size_t sFrom = 0)
{
	std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
	std::vector<TestClient::RPC> announced = client.Received("RPC_NewFile");

	for (size_t i = sFrom; i < announced.size(); i++)
		files.push_back({announced[i].Str("name"), announced[i].Raw("checksum")});

	return files;
}

uint64_t SequenceOf(const TestClient& client, const std::string& strName, const std::string& strFile)
{
	for (const TestClient::RPC& rpc : client.Received(strName))
	{
		if (rpc.Str("name") == strFile)
			return rpc.sequence;
	}

	return 0;
}
} // namespace

class ResourceRestart : public ::testing::Test
{
protected:
	ScriptedServer server;

	void StartRace()
	{
		ASSERT_TRUE(server.AddResource("race", kRaceMeta,
		                               {{"server/main.nut", RaceScript("one")},
		                                {"client/hud.nut", "local hud = 1;\n"},
		                                {"files/track.txt", "track one"}}));
		ASSERT_TRUE(server.Start()) << server.Output();
	}

	void EditRace()
	{
		server.WriteFile("resources/race/server/main.nut", RaceScript("two"));
		server.WriteFile("resources/race/client/hud.nut", "local hud = 2;\nlocal extra = \"edited\";\n");
		server.WriteFile("resources/race/files/track.txt", "track two, longer than before");
	}
};

TEST_F(ResourceRestart, EditedFilesAreServedAndAnnouncedAndTheOldEntitiesGo)
{
	server.Set("announcefiles", "true");
	StartRace();

	std::unique_ptr<TestClient> pOnline = server.Join("online");
	ASSERT_TRUE(pOnline);
	std::unique_ptr<TestClient> pOther = server.Join("other");
	ASSERT_TRUE(pOther);
	ASSERT_TRUE(pOnline->WaitForRPC("RPC_NewFile", 5000, nullptr, 2));
	ASSERT_TRUE(pOnline->WaitForRPC("RPC_NewBlip"));
	ASSERT_EQ(pOnline->Count("RPC_NewVehicle"), 1u);
	EXPECT_EQ(HttpGet(server.HttpPort(), "/track.txt").strBody, "track one");

	EditRace();
	size_t sMark = server.OutputSize();
	ASSERT_TRUE(server.SendLineAndWait("restart race"));
	std::string strRestart = server.Output().substr(sMark);

	// The new server script ran, and the console says what the restart did.
	EXPECT_NE(strRestart.find("race two loaded"), std::string::npos) << strRestart;
	EXPECT_NE(strRestart.find("Successfully restarted resource 'race'. "
	                          "(1 server scripts loaded, 2 client files published, 2 entities removed)"),
	          std::string::npos)
	    << strRestart;

	// The stop removed the first start's vehicle and blip from the player online.
	ASSERT_TRUE(pOnline->WaitForRPC("RPC_RemoveVehicle"));
	ASSERT_TRUE(pOnline->WaitForRPC("RPC_RemoveBlip"));
	EXPECT_EQ(pOnline->Received("RPC_RemoveVehicle")[0].U("vehicleId"), 0u);
	EXPECT_EQ(pOnline->Received("RPC_RemoveBlip")[0].U("blipId"), 0u);

	// The web root holds the edited bytes, and the announcement carries their checksum.
	std::string strTrack = "track two, longer than before";
	SHttpResult track = HttpGet(server.HttpPort(), "/track.txt");
	EXPECT_EQ(track.iStatus, 200);
	EXPECT_EQ(track.strBody, strTrack);
	std::string strHud = HttpGet(server.HttpPort(), "/hud.nut").strBody;
	EXPECT_EQ(strHud, server.ReadFile("webserver/hud.nut"));

	// The client script is withdrawn by the stop and announced again after it, with the
	// files, in the order a joiner is told of them.
	ASSERT_TRUE(pOnline->WaitForRPC("RPC_NewFile", 5000, nullptr, 4));
	pOnline->CountAfter("RPC_NewFile", 300);
	EXPECT_EQ(pOnline->Count("RPC_NewFile"), 4u);
	uint64_t ulDeleted = SequenceOf(*pOnline, "RPC_DeleteFile", "hud.nut");
	ASSERT_NE(ulDeleted, 0u);
	std::vector<TestClient::RPC> announced = pOnline->Received("RPC_NewFile");
	EXPECT_GT(announced[2].sequence, ulDeleted);
	EXPECT_GT(announced[3].sequence, ulDeleted);
	auto late = NewFiles(*pOnline, 2);
	std::vector<std::pair<std::string, std::vector<uint8_t>>> expected = {
	    {"track.txt", RegisterBytes(ChecksumRegister(strTrack))}, {"hud.nut", RegisterBytes(ChecksumRegister(strHud))}};
	EXPECT_EQ(late, expected);
	// Every player online is told, not only the first.
	ASSERT_TRUE(pOther->WaitForRPC("RPC_NewFile", 5000, nullptr, 4));
	EXPECT_EQ(NewFiles(*pOther, 2), expected);

	std::unique_ptr<TestClient> pJoiner = server.Join("joiner");
	ASSERT_TRUE(pJoiner);
	pJoiner->CountAfter("RPC_NewFile", 300);
	EXPECT_EQ(NewFiles(*pJoiner), expected);
	// Only the second start's vehicle and blip exist.
	EXPECT_EQ(pJoiner->Count("RPC_NewVehicle"), 1u);
	EXPECT_EQ(pJoiner->Count("RPC_NewBlip"), 1u);
	EXPECT_TRUE(server.Stop());
}

TEST_F(ResourceRestart, StoppedResourceLeavesNoEntitiesForANewJoiner)
{
	StartRace();

	std::unique_ptr<TestClient> pOnline = server.Join("online");
	ASSERT_TRUE(pOnline);
	ASSERT_TRUE(pOnline->WaitForRPC("RPC_NewBlip"));

	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(server.SendLineAndWait("restart race"));

	// Each restart removes what the previous start made: one vehicle and one blip at a time.
	size_t sMark = server.OutputSize();
	ASSERT_TRUE(server.SendLineAndWait("resources"));
	EXPECT_NE(server.Output().find("= race (2 scripts, 1 files, 2 entities)", sMark), std::string::npos)
	    << server.Output().substr(sMark);

	ASSERT_TRUE(server.SendLineAndWait("stop race"));
	ASSERT_TRUE(pOnline->WaitForRPC("RPC_RemoveVehicle", 5000, nullptr, 4));
	ASSERT_TRUE(pOnline->WaitForRPC("RPC_RemoveBlip", 5000, nullptr, 4));

	std::unique_ptr<TestClient> pJoiner = server.Join("joiner");
	ASSERT_TRUE(pJoiner);
	EXPECT_EQ(pJoiner->CountAfter("RPC_NewVehicle", 300), 0u);
	EXPECT_EQ(pJoiner->Count("RPC_NewVehicle"), 0u);
	EXPECT_EQ(pJoiner->Count("RPC_NewBlip"), 0u);
	EXPECT_TRUE(server.Stop());
}

TEST_F(ResourceRestart, WithoutTheSettingPlayersOnlineAreNotToldButJoinersGetTheNewChecksum)
{
	StartRace();

	std::unique_ptr<TestClient> pOnline = server.Join("online");
	ASSERT_TRUE(pOnline);
	ASSERT_TRUE(pOnline->WaitForRPC("RPC_NewFile", 5000, nullptr, 2));

	EditRace();
	ASSERT_TRUE(server.SendLineAndWait("restart race"));
	ASSERT_TRUE(pOnline->WaitForRPC("RPC_DeleteFile"));
	EXPECT_EQ(pOnline->CountAfter("RPC_NewFile", 300), 0u);
	EXPECT_EQ(pOnline->Count("RPC_NewFile"), 2u);
	// The setting is written to config.xml only when given.
	EXPECT_EQ(server.ReadFile("config.xml").find("announcefiles"), std::string::npos);

	std::unique_ptr<TestClient> pJoiner = server.Join("joiner");
	ASSERT_TRUE(pJoiner);
	pJoiner->CountAfter("RPC_NewFile", 300);
	auto files = NewFiles(*pJoiner);
	ASSERT_EQ(files.size(), 2u);
	EXPECT_EQ(files[0].first, "track.txt");
	EXPECT_EQ(files[0].second, RegisterBytes(ChecksumRegister("track two, longer than before")));
	EXPECT_EQ(HttpGet(server.HttpPort(), "/track.txt").strBody, "track two, longer than before");
	EXPECT_TRUE(server.Stop());
}

TEST_F(ResourceRestart, FilesThatCannotBePlacedKeepTheOldCopyWhole)
{
	server.Set("announcefiles", "true");
	StartRace();
	std::string strOldHud = server.ReadFile("webserver/hud.nut");
	ASSERT_FALSE(strOldHud.empty());

	std::unique_ptr<TestClient> pOnline = server.Join("online");
	ASSERT_TRUE(pOnline);
	ASSERT_TRUE(pOnline->WaitForRPC("RPC_NewFile", 5000, nullptr, 2));

	// The edited client script no longer compiles, and the file became a directory, which
	// opens but cannot be read: neither may disturb what clients download now.
	server.WriteFile("resources/race/client/hud.nut", "local broken = ;\n");
	ASSERT_EQ(unlink(server.Path("resources/race/files/track.txt").c_str()), 0);
	ASSERT_EQ(mkdir(server.Path("resources/race/files/track.txt").c_str(), 0755), 0);
	size_t sMark = server.OutputSize();
	ASSERT_TRUE(server.SendLineAndWait("restart race"));
	std::string strRestart = server.Output().substr(sMark);
	EXPECT_NE(strRestart.find("Failed to copy file hud.nut to web server!"), std::string::npos) << strRestart;
	EXPECT_NE(strRestart.find("Failed to copy file track.txt to web server!"), std::string::npos) << strRestart;
	EXPECT_NE(strRestart.find("(1 server scripts loaded, 0 client files published, 2 entities removed)"),
	          std::string::npos)
	    << strRestart;

	EXPECT_EQ(server.ReadFile("webserver/hud.nut"), strOldHud);
	EXPECT_EQ(HttpGet(server.HttpPort(), "/track.txt").strBody, "track one");
	EXPECT_FALSE(server.FileExists("webserver/.hud.nut.part"));
	EXPECT_FALSE(server.FileExists("webserver/.track.txt.part"));

	// Nothing new was published, so nothing is announced; the file still distributed is
	// announced to joiners with the checksum of the bytes that are served.
	EXPECT_EQ(pOnline->CountAfter("RPC_NewFile", 300), 0u);
	std::unique_ptr<TestClient> pJoiner = server.Join("joiner");
	ASSERT_TRUE(pJoiner);
	pJoiner->CountAfter("RPC_NewFile", 300);
	auto files = NewFiles(*pJoiner);
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(files[0].first, "track.txt");
	EXPECT_EQ(files[0].second, RegisterBytes(ChecksumRegister("track one")));
	EXPECT_TRUE(server.Stop());
}

TEST_F(ResourceRestart, RestartThatCannotStartAgainSaysSo)
{
	StartRace();
	ASSERT_EQ(unlink(server.Path("resources/race/meta.xml").c_str()), 0);
	size_t sMark = server.OutputSize();
	ASSERT_TRUE(server.SendLineAndWait("restart race"));
	std::string strRestart = server.Output().substr(sMark);
	EXPECT_NE(strRestart.find("Failed to load resource 'race'. (Can't find meta.xml)"), std::string::npos)
	    << strRestart;
	EXPECT_NE(strRestart.find("Resource 'race' was stopped but did not start again. (2 entities removed)"),
	          std::string::npos)
	    << strRestart;
	EXPECT_EQ(strRestart.find("Successfully restarted"), std::string::npos) << strRestart;
	EXPECT_TRUE(server.Stop());
}

TEST_F(ResourceRestart, FileListedTwiceIsPublishedAndCountedOnce)
{
	ASSERT_TRUE(
	    server.AddResource("dup", "<meta><file>d.txt</file><file>d.txt</file></meta>", {{"files/d.txt", "d one"}}));
	ASSERT_TRUE(server.Start()) << server.Output();

	server.WriteFile("resources/dup/files/d.txt", "d two");
	size_t sMark = server.OutputSize();
	ASSERT_TRUE(server.SendLineAndWait("restart dup"));
	ASSERT_TRUE(server.SendLineAndWait("resources"));
	std::string strOutput = server.Output().substr(sMark);
	EXPECT_NE(strOutput.find("(0 server scripts loaded, 1 client files published, 0 entities removed)"),
	          std::string::npos)
	    << strOutput;
	EXPECT_NE(strOutput.find("= dup (0 scripts, 1 files, 0 entities)"), std::string::npos) << strOutput;
	EXPECT_EQ(HttpGet(server.HttpPort(), "/d.txt").strBody, "d two");
	EXPECT_TRUE(server.Stop());
}
