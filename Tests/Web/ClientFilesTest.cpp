// Client script distribution as a real RakNet client sees it: "RPC_NewFile" on join, in
// start order, with the raw checksum register; "RPC_DeleteFile" when a client script is
// withdrawn.
#include <gtest/gtest.h>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"
#include "Web/WebTestUtil.h"

namespace
{
// The fields of one RPC_NewFile as the test client read them.
struct SAnnounced
{
	bool bIsScript;
	std::string strName;
	std::string strPath;
	std::vector<uint8_t> checksum;
};

// Keeps arrival order. The EXPECT flags a truncated RPC without stopping, so the other fields are
// still collected.
std::vector<SAnnounced> Announced(const TestClient& client)
{
	std::vector<SAnnounced> files;

	for (const TestClient::RPC& rpc : client.Received("RPC_NewFile"))
	{
		EXPECT_TRUE(rpc.complete);
		files.push_back({rpc.Bit("isScript"), rpc.Str("name"), rpc.Str("path"), rpc.Raw("checksum")});
	}

	return files;
}

// Five entries in order: a plain file, a client script, an uppercase .NUT file, a file without
// extension, and a .nut listed as a plain file.
const char* kMeta = "<meta>\n"
                    "\t<file>check.txt</file>\n"
                    "\t<script type=\"client\">a.nut</script>\n"
                    "\t<file>b.NUT</file>\n"
                    "\t<file>noext</file>\n"
                    "\t<file>listed.nut</file>\n"
                    "</meta>\n";

// Scripts live under client/ and plain files under files/, matching the subdirectory in each
// announced path.
const ScriptedServer::Files kFiles = {{"files/check.txt", "123456789"},
                                      {"client/a.nut", "local x = 1;\n"},
                                      {"files/b.NUT", "plain"},
                                      {"files/noext", "no extension"},
                                      {"files/listed.nut", "local y = 2;\n"}};
} // namespace

TEST(ClientFiles, JoinAnnouncesEveryFileInStartOrderWithTheChecksumRegister)
{
	ScriptedServer server;
	ASSERT_TRUE(server.AddResource("res", kMeta, kFiles));
	ASSERT_TRUE(server.Start()) << server.Output();

	std::unique_ptr<TestClient> pClient = server.Join("joiner");
	ASSERT_TRUE(pClient);
	// Waits for the five announcements before reading them, so the size check below does not race
	// their arrival.
	ASSERT_TRUE(pClient->WaitForRPC("RPC_NewFile", 5000, nullptr, 5));
	std::vector<SAnnounced> files = Announced(*pClient);
	ASSERT_EQ(files.size(), 5u);

	// The CRC-32 check value 0xCBF43926 of "123456789", inverted, least significant byte first.
	EXPECT_FALSE(files[0].bIsScript);
	EXPECT_EQ(files[0].strName, "check.txt");
	// The path is resources/<resource>/<subdirectory>, without the file name.
	EXPECT_EQ(files[0].strPath, "resources/res/files");
	EXPECT_EQ(files[0].checksum, (std::vector<uint8_t>{0xD9, 0xC6, 0x0B, 0x34}));

	// A script's checksum is that of the bytecode clients download.
	EXPECT_TRUE(files[1].bIsScript);
	EXPECT_EQ(files[1].strName, "a.nut");
	EXPECT_EQ(files[1].strPath, "resources/res/client");
	// ReadFile reads the server's served copy, so the expectation follows whatever the compile
	// produced.
	EXPECT_EQ(files[1].checksum, RegisterBytes(ChecksumRegister(server.ReadFile("webserver/a.nut"))));

	EXPECT_FALSE(files[2].bIsScript);
	EXPECT_EQ(files[2].strName, "b.NUT");
	// The uppercase extension does not make it a script; its checksum is that of the unchanged
	// text "plain".
	EXPECT_EQ(files[2].checksum, RegisterBytes(ChecksumRegister("plain")));
	EXPECT_FALSE(files[3].bIsScript);
	EXPECT_EQ(files[3].strName, "noext");

	// A ".nut" listed as a plain file is compiled all the same.
	EXPECT_TRUE(files[4].bIsScript);
	EXPECT_EQ(files[4].strName, "listed.nut");
	// The served copy differs from the source, showing that the plain-listed .nut was compiled.
	EXPECT_NE(server.ReadFile("webserver/listed.nut"), "local y = 2;\n");
	EXPECT_TRUE(server.Stop());
}

TEST(ClientFiles, StoppedScriptsAreWithdrawnFromEveryoneAndLaterJoinersAreNotTold)
{
	ScriptedServer server;
	ASSERT_TRUE(server.AddResource("res", kMeta, kFiles));
	ASSERT_TRUE(server.Start()) << server.Output();

	std::unique_ptr<TestClient> pFirst = server.Join("first");
	ASSERT_TRUE(pFirst);
	ASSERT_TRUE(pFirst->WaitForRPC("RPC_NewFile", 5000, nullptr, 5));

	// The command goes in on the server's console input, as an operator would type it.
	ASSERT_TRUE(server.SendLine("stop res"));
	TestClient::RPC deleted;
	ASSERT_TRUE(pFirst->WaitForRPC("RPC_DeleteFile", 5000, &deleted));
	EXPECT_TRUE(deleted.Bit("isScript"));
	EXPECT_EQ(deleted.Str("name"), "a.nut");
	// Only client scripts are withdrawn when a resource stops; its files stay.
	EXPECT_EQ(pFirst->CountAfter("RPC_DeleteFile", 500), 0u);
	EXPECT_EQ(pFirst->Count("RPC_DeleteFile"), 1u);

	std::unique_ptr<TestClient> pSecond = server.Join("second");
	ASSERT_TRUE(pSecond);
	// The announcements come before the handshake's answer; wait a little for stragglers.
	pSecond->CountAfter("RPC_NewFile", 500);
	// The five entries minus the withdrawn a.nut.
	EXPECT_EQ(pSecond->Count("RPC_NewFile"), 4u);
	std::vector<SAnnounced> files = Announced(*pSecond);

	for (const SAnnounced& file : files)
		EXPECT_NE(file.strName, "a.nut");

	EXPECT_TRUE(server.Stop());
}

// Two resources offer the same file name. Only the first announcement and copy survive, and no
// copy-failure message appears.
TEST(ClientFiles, SecondFileOfTheSameNameIsRefusedSilently)
{
	ScriptedServer server;
	ASSERT_TRUE(server.AddResource("one", "<meta><file>same.txt</file></meta>", {{"files/same.txt", "from one"}}));
	ASSERT_TRUE(server.AddResource("two", "<meta><file>same.txt</file></meta>", {{"files/same.txt", "from two"}}));
	ASSERT_TRUE(server.Start()) << server.Output();

	std::unique_ptr<TestClient> pClient = server.Join("joiner");
	ASSERT_TRUE(pClient);
	pClient->CountAfter("RPC_NewFile", 500);
	EXPECT_EQ(pClient->Count("RPC_NewFile"), 1u);
	std::vector<SAnnounced> files = Announced(*pClient);
	ASSERT_EQ(files.size(), 1u);
	// Resource "one" was added first, so its file is the one kept and served.
	EXPECT_EQ(files[0].strPath, "resources/one/files");
	EXPECT_EQ(server.ReadFile("webserver/same.txt"), "from one");
	EXPECT_EQ(server.CountOutput("Failed to copy file"), 0u);
	EXPECT_TRUE(server.Stop());
}

// A server with no resources sends no RPC_NewFile at all during the 500 ms wait.
TEST(ClientFiles, NoFilesMeansNoAnnouncements)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start()) << server.Output();

	std::unique_ptr<TestClient> pClient = server.Join("joiner");
	ASSERT_TRUE(pClient);
	pClient->CountAfter("RPC_NewFile", 500);
	EXPECT_EQ(pClient->Count("RPC_NewFile"), 0u);
	EXPECT_TRUE(server.Stop());
}
