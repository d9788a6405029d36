// Client script distribution as a real RakNet client sees it: "RPC_NewFile" on join, in
// start order, with the raw checksum register; "RPC_DeleteFile" when a client script is
// withdrawn.
#include <gtest/gtest.h>

#include "Support/ServerProcess.h"
#include "TestClient/TestClient.h"
#include "Web/WebTestUtil.h"

namespace
{
struct SAnnounced
{
	bool bIsScript;
	std::string strName;
	std::string strPath;
	std::vector<uint8_t> checksum;
};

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

const char* kMeta = "<meta>\n"
                    "\t<file>check.txt</file>\n"
                    "\t<script type=\"client\">a.nut</script>\n"
                    "\t<file>b.NUT</file>\n"
                    "\t<file>noext</file>\n"
                    "\t<file>listed.nut</file>\n"
                    "</meta>\n";
} // namespace

class ClientFiles : public ::testing::Test
{
protected:
	ServerProcess server;
	int iPort = 0;

	void StartWith(const std::vector<std::string>& resources)
	{
		iPort = ServerProcess::FreePort();
		ASSERT_NE(iPort, 0);
		server.WriteFile("config.xml", MakeConfig(iPort, resources));
		ASSERT_TRUE(server.StartAndWait()) << server.Output();
	}

	void Join(TestClient& client, const std::string& strNick)
	{
		ASSERT_TRUE(client.Connect("127.0.0.1", (unsigned short)iPort));
		ASSERT_TRUE(client.Join(strNick));
	}
};

TEST_F(ClientFiles, JoinAnnouncesEveryFileInStartOrderWithTheChecksumRegister)
{
	WriteResource(server, "res", kMeta,
	              {{"files/check.txt", "123456789"},
	               {"client/a.nut", "local x = 1;\n"},
	               {"files/b.NUT", "plain"},
	               {"files/noext", "no extension"},
	               {"files/listed.nut", "local y = 2;\n"}});
	StartWith({"res"});

	TestClient client;
	Join(client, "joiner");
	ASSERT_TRUE(client.WaitForRPC("RPC_NewFile", 5000, nullptr, 5));
	std::vector<SAnnounced> files = Announced(client);
	ASSERT_EQ(files.size(), 5u);

	// The CRC-32 check value 0xCBF43926 of "123456789", inverted, least significant byte first.
	EXPECT_FALSE(files[0].bIsScript);
	EXPECT_EQ(files[0].strName, "check.txt");
	EXPECT_EQ(files[0].strPath, "resources/res/files");
	EXPECT_EQ(files[0].checksum, (std::vector<uint8_t>{0xD9, 0xC6, 0x0B, 0x34}));

	// A script's checksum is that of the bytecode clients download.
	EXPECT_TRUE(files[1].bIsScript);
	EXPECT_EQ(files[1].strName, "a.nut");
	EXPECT_EQ(files[1].strPath, "resources/res/client");
	EXPECT_EQ(files[1].checksum, RegisterBytes(ChecksumRegister(server.ReadFile("webserver/a.nut"))));

	EXPECT_FALSE(files[2].bIsScript);
	EXPECT_EQ(files[2].strName, "b.NUT");
	EXPECT_EQ(files[2].checksum, RegisterBytes(ChecksumRegister("plain")));
	EXPECT_FALSE(files[3].bIsScript);
	EXPECT_EQ(files[3].strName, "noext");

	// A ".nut" listed as a plain file is compiled all the same.
	EXPECT_TRUE(files[4].bIsScript);
	EXPECT_EQ(files[4].strName, "listed.nut");
	EXPECT_NE(server.ReadFile("webserver/listed.nut"), "local y = 2;\n");
	EXPECT_TRUE(server.Stop());
}

TEST_F(ClientFiles, StoppedScriptsAreWithdrawnFromEveryoneAndLaterJoinersAreNotTold)
{
	WriteResource(server, "res", kMeta,
	              {{"files/check.txt", "123456789"},
	               {"client/a.nut", "local x = 1;\n"},
	               {"files/b.NUT", "plain"},
	               {"files/noext", "no extension"},
	               {"files/listed.nut", "local y = 2;\n"}});
	StartWith({"res"});

	TestClient first;
	Join(first, "first");
	ASSERT_TRUE(first.WaitForRPC("RPC_NewFile", 5000, nullptr, 5));

	ASSERT_TRUE(server.SendLine("stop res"));
	TestClient::RPC deleted;
	ASSERT_TRUE(first.WaitForRPC("RPC_DeleteFile", 5000, &deleted));
	EXPECT_TRUE(deleted.Bit("isScript"));
	EXPECT_EQ(deleted.Str("name"), "a.nut");
	// Only client scripts are withdrawn when a resource stops; its files stay.
	EXPECT_EQ(first.CountAfter("RPC_DeleteFile", 500), 0u);
	EXPECT_EQ(first.Count("RPC_DeleteFile"), 1u);

	TestClient second;
	Join(second, "second");
	// The announcements come before the handshake's answer; wait a little for stragglers.
	second.CountAfter("RPC_NewFile", 500);
	EXPECT_EQ(second.Count("RPC_NewFile"), 4u);
	std::vector<SAnnounced> files = Announced(second);

	for (const SAnnounced& file : files)
		EXPECT_NE(file.strName, "a.nut");

	EXPECT_TRUE(server.Stop());
}

TEST_F(ClientFiles, SecondFileOfTheSameNameIsRefusedSilently)
{
	WriteResource(server, "one", "<meta><file>same.txt</file></meta>", {{"files/same.txt", "from one"}});
	WriteResource(server, "two", "<meta><file>same.txt</file></meta>", {{"files/same.txt", "from two"}});
	StartWith({"one", "two"});

	TestClient client;
	Join(client, "joiner");
	client.CountAfter("RPC_NewFile", 500);
	EXPECT_EQ(client.Count("RPC_NewFile"), 1u);
	std::vector<SAnnounced> files = Announced(client);
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(files[0].strPath, "resources/one/files");
	EXPECT_EQ(server.ReadFile("webserver/same.txt"), "from one");
	EXPECT_EQ(server.CountOutput("Failed to copy file"), 0u);
	EXPECT_TRUE(server.Stop());
}

TEST_F(ClientFiles, NoFilesMeansNoAnnouncements)
{
	StartWith({});

	TestClient client;
	Join(client, "joiner");
	client.CountAfter("RPC_NewFile", 500);
	EXPECT_EQ(client.Count("RPC_NewFile"), 0u);
	EXPECT_TRUE(server.Stop());
}
