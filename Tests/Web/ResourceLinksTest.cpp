// A resource folder may hold links. A client script, file or server script that meta.xml
// names must resolve inside its resource's folder: one that leads out of it (a link to a
// key file, a "../" in the name) would be copied to the web root for anyone to fetch, or
// run as a script. Such a file is refused with an "[error]" naming the resource and the
// file; the rest of the resource starts as usual, links within the folder included.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/ScriptedServer.h"
#include "Support/TempDir.h"
#include "TestClient/TestClient.h"
#include "Web/WebTestUtil.h"

namespace
{
const char* kMeta = "<meta>\n"
                    "\t<file>ok.txt</file>\n"
                    "\t<file>inner.txt</file>\n"
                    "\t<file>secret.txt</file>\n"
                    "\t<script type=\"client\">stolen.nut</script>\n"
                    "\t<script type=\"server\">outside.nut</script>\n"
                    "\t<script type=\"server\">../../other/server/main.nut</script>\n"
                    "\t<script type=\"server\">main.nut</script>\n"
                    "</meta>\n";
} // namespace

TEST(ResourceLinks, FilesResolvingOutsideTheResourceAreRefusedAndNotServed)
{
	// Outside the server's folder, as a private key or a password list would be.
	TempDir outside("qrvt_outside");
	ASSERT_TRUE(outside.WriteFile("secret.txt", "PRIVATE KEY"));
	ASSERT_TRUE(outside.WriteFile("stolen.nut", "local secret = \"PRIVATE CLIENT\";\n"));
	ASSERT_TRUE(outside.WriteFile("outside.nut", "log(\"MARK:outside ran\");\n"));

	ScriptedServer server;
	ASSERT_TRUE(
	    server.AddResource("res", kMeta, {{"files/ok.txt", "fine"}, {"server/main.nut", "log(\"MARK:main ran\");\n"}}));
	ASSERT_TRUE(ScriptedServer::WriteResource(server, "other", "<meta><script type=\"server\">main.nut</script></meta>",
	                                          {{"server/main.nut", "log(\"MARK:other ran\");\n"}}));
	ASSERT_EQ(symlink("ok.txt", server.Path("resources/res/files/inner.txt").c_str()), 0);
	ASSERT_EQ(symlink(outside.File("secret.txt").c_str(), server.Path("resources/res/files/secret.txt").c_str()), 0);
	ASSERT_EQ(mkdir(server.Path("resources/res/client").c_str(), 0755), 0);
	ASSERT_EQ(symlink(outside.File("stolen.nut").c_str(), server.Path("resources/res/client/stolen.nut").c_str()), 0);
	ASSERT_EQ(symlink(outside.File("outside.nut").c_str(), server.Path("resources/res/server/outside.nut").c_str()), 0);
	server.StartResource("res");
	ASSERT_TRUE(server.Start()) << server.Output();

	for (const char* szLine :
	     {"[error] Refused file 'secret.txt' of resource 'res': resources/res/files/secret.txt resolves to",
	      "[error] Refused client script 'stolen.nut' of resource 'res': resources/res/client/stolen.nut resolves to",
	      "[error] Refused script 'outside.nut' of resource 'res'",
	      "[error] Refused script '../../other/server/main.nut' of resource 'res'",
	      "WARNING: Resource 'res' started without secret.txt, stolen.nut, outside.nut, ../../other/server/main.nut "
	      "(4 of its 7 scripts and files)."})
		EXPECT_NE(server.FindOutput(szLine), std::string::npos) << szLine << "\n" << server.Output();
	EXPECT_NE(server.FindOutput("MARK:main ran"), std::string::npos);
	EXPECT_EQ(server.FindOutput("MARK:outside ran"), std::string::npos);
	EXPECT_EQ(server.CountOutput("MARK:other ran"), 0u) << "the other resource was not started";

	EXPECT_FALSE(server.FileExists("webserver/secret.txt"));
	EXPECT_FALSE(server.FileExists("webserver/stolen.nut"));
	EXPECT_EQ(HttpGet(server.HttpPort(), "/secret.txt").iStatus, 404);
	EXPECT_EQ(HttpGet(server.HttpPort(), "/stolen.nut").iStatus, 404);
	EXPECT_EQ(HttpGet(server.HttpPort(), "/ok.txt").strBody, "fine");
	EXPECT_EQ(HttpGet(server.HttpPort(), "/inner.txt").strBody, "fine") << "a link within the folder is fine";

	// A joining player is told of the two files inside the folder only.
	std::unique_ptr<TestClient> client = server.Join("joiner");
	ASSERT_TRUE(client);
	ASSERT_TRUE(client->WaitForRPC("RPC_NewFile", 5000, nullptr, 2));
	client->CountAfter("RPC_NewFile", 500);
	std::vector<std::string> names;
	for (const TestClient::RPC& rpc : client->Received("RPC_NewFile"))
		names.push_back(rpc.Str("name"));
	EXPECT_EQ(names, (std::vector<std::string>{"ok.txt", "inner.txt"}));
	EXPECT_TRUE(server.Stop());
}

// The resource folder itself may be a link (an owner keeping resources on another disk):
// its files are measured against where it really is.
TEST(ResourceLinks, LinkedResourceFolderStillServesItsOwnFiles)
{
	TempDir elsewhere("qrvt_elsewhere");
	ASSERT_TRUE(elsewhere.WriteFile("res/meta.xml", "<meta><file>map.txt</file></meta>"));
	ASSERT_TRUE(elsewhere.WriteFile("res/files/map.txt", "the map"));

	ScriptedServer server;
	ASSERT_TRUE(server.AddScript("boot", ""));
	ASSERT_EQ(symlink(elsewhere.File("res").c_str(), server.Path("resources/res").c_str()), 0);
	server.StartResource("res");
	ASSERT_TRUE(server.Start()) << server.Output();
	EXPECT_EQ(HttpGet(server.HttpPort(), "/map.txt").strBody, "the map") << server.Output();
	EXPECT_EQ(server.FindOutput("Refused"), std::string::npos) << server.Output();
	EXPECT_TRUE(server.Stop());
}
