// The embedded web server of the real server: files of running resources served on the
// game port + 1, client scripts as bytecode, "onWebRequest" reaching scripts, the
// "httpserver" switch and the failures an operator sees.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"
#include "Web/WebTestUtil.h"

namespace
{
const char* kClientScript = "function clientSide()\n{\n\treturn 42;\n}\n";

// Records every web request in the log and returns false, which must not stop the
// file from being served.
const char* kRequestLogger =
    "addEventHandler(\"onWebRequest\", function(address, port, uri, method)\n"
    "{\n"
    "\tprint(\"WEBREQ \" + address + \" \" + port + \" \" + uri + \" \" + method + \" \" + typeof port);\n"
    "\treturn false;\n"
    "});\n"
    "print(\"LOGGER READY\");\n";

long ThreadCount(pid_t pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string strLine;
	while (std::getline(status, strLine))
	{
		if (strLine.compare(0, 8, "Threads:") == 0)
			return atol(strLine.c_str() + 8);
	}
	return -1;
}
} // namespace

// The pool of request threads is small unless "webthreads" asks for more: an idle
// server runs a handful of threads besides it.
TEST(WebServer, WorkerPoolIsSixteenThreadsUnlessWebthreadsSetsIt)
{
	long lThreads[2] = {0, 0};
	const char* szWorkers[2] = {nullptr, "30"};
	for (int i = 0; i < 2; i++)
	{
		ScriptedServer server;
		if (szWorkers[i])
			server.Set("webthreads", szWorkers[i]);
		ASSERT_TRUE(
		    server.AddResource("webres", "<meta><file>data.txt</file></meta>", {{"files/data.txt", "payload"}}));
		ASSERT_TRUE(server.Start()) << server.Output();
		EXPECT_EQ(HttpGet(server.HttpPort(), "/data.txt").strBody, "payload");
		lThreads[i] = ThreadCount(server.Pid());
		EXPECT_TRUE(server.Stop());
	}
	// Besides the pool: the two main threads, the console reader, two network threads, the
	// query responder, the web server's listener and the script web-request worker.
	EXPECT_LE(lThreads[0], 16 + 10);
	EXPECT_EQ(lThreads[1] - lThreads[0], 30 - 16);
}

TEST(WebServer, ServesResourceFilesAndCompiledClientScriptsOnPortPlusOne)
{
	ScriptedServer server;
	ASSERT_TRUE(server.AddResource("webres",
	                               "<meta>\n"
	                               "\t<script type=\"server\">logger.nut</script>\n"
	                               "\t<script type=\"client\">cl.nut</script>\n"
	                               "\t<file>data.txt</file>\n"
	                               "\t<file>upper.NUT</file>\n"
	                               "</meta>\n",
	                               {{"server/logger.nut", kRequestLogger},
	                                {"client/cl.nut", kClientScript},
	                                {"files/data.txt", "hello data\n"},
	                                {"files/upper.NUT", kClientScript}}));
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("LOGGER READY"));

	unsigned short usWebPort = server.HttpPort();
	SHttpResult data = HttpGet(usWebPort, "/data.txt");
	ASSERT_TRUE(data.bAnswered);
	EXPECT_EQ(data.iStatus, 200);
	EXPECT_EQ(data.strBody, "hello data\n");

	// A client script is delivered as compiled bytecode, never as its source text.
	SHttpResult script = HttpGet(usWebPort, "/cl.nut");
	ASSERT_TRUE(script.bAnswered);
	EXPECT_EQ(script.iStatus, 200);
	EXPECT_NE(script.strBody, kClientScript);
	ASSERT_GE(script.strBody.size(), 2u);
	EXPECT_EQ((unsigned char)script.strBody[0], 0xFA);
	EXPECT_EQ((unsigned char)script.strBody[1], 0xFA);
	EXPECT_EQ(script.strBody, server.ReadFile("webserver/cl.nut"));

	// Only a lower-case ".nut" is a script: this one is copied as it is.
	SHttpResult upper = HttpGet(usWebPort, "/upper.NUT");
	EXPECT_EQ(upper.strBody, kClientScript);

	// Every request reached the script's handler with address, port (an integer), URI
	// and method, and the handler's false changed nothing.
	std::string strExpected = "WEBREQ 127.0.0.1 " + std::to_string(data.usLocalPort) + " /data.txt GET integer";
	EXPECT_TRUE(server.WaitForOutput(strExpected, 5000)) << server.Output();
	EXPECT_TRUE(server.WaitForOutput("WEBREQ 127.0.0.1 " + std::to_string(script.usLocalPort) + " /cl.nut GET", 5000));

	SHttpResult missing = HttpGet(usWebPort, "/nothing-here.txt");
	EXPECT_EQ(missing.iStatus, 404);
	EXPECT_TRUE(server.WaitForOutput("/nothing-here.txt GET", 5000));
	EXPECT_TRUE(server.Stop());
}

// Requests arrive on many library threads at once; each one is served and reaches the
// script exactly once, raised on the main thread between pulses.
TEST(WebServer, ConcurrentRequestsAreEachServedAndAnnouncedOnce)
{
	ScriptedServer server;
	// All from 127.0.0.1: more at once than one address may hold by default.
	server.Set("webconnectionlimit", "64");
	ASSERT_TRUE(server.AddResource("webres",
	                               "<meta><script type=\"server\">logger.nut</script><file>data.txt</file></meta>",
	                               {{"server/logger.nut", kRequestLogger}, {"files/data.txt", "payload"}}));
	ASSERT_TRUE(server.Start()) << server.Output();

	const int iRequests = 24;
	std::vector<std::thread> threads;
	std::vector<std::string> bodies(iRequests);

	for (int i = 0; i < iRequests; i++)
	{
		threads.emplace_back([&, i]
		                     { bodies[i] = HttpGet(server.HttpPort(), "/data.txt?n=" + std::to_string(i)).strBody; });
	}

	for (std::thread& thread : threads)
		thread.join();

	for (int i = 0; i < iRequests; i++)
		EXPECT_EQ(bodies[i], "payload") << i;

	// The URI is the path alone, without the query text.
	for (int i = 0; i < 100 && server.CountOutput("/data.txt GET") < (size_t)iRequests; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(50));

	EXPECT_EQ(server.CountOutput("/data.txt GET integer"), (size_t)iRequests);
	EXPECT_TRUE(server.Stop());
}

TEST(WebServer, HttpServerSettingSwitchesServingAndCopyingOff)
{
	ScriptedServer server;
	server.Set("httpserver", "files.example.test");
	ASSERT_TRUE(server.AddResource("webres",
	                               "<meta><script type=\"client\">cl.nut</script><file>data.txt</file></meta>",
	                               {{"client/cl.nut", kClientScript}, {"files/data.txt", "hello"}}));
	ASSERT_TRUE(server.Start()) << server.Output();

	EXPECT_FALSE(TcpConnectable(server.HttpPort()));
	EXPECT_FALSE(server.FileExists("webserver"));
	EXPECT_EQ(server.CountOutput("Failed to copy file"), 0u);
	EXPECT_EQ(server.CountOutput("Failed to start webserver"), 0u);

	// Clients fetch the files from the outside server, so the checksums they are given
	// are those of the sources as they are, the script's included.
	std::unique_ptr<TestClient> pClient = server.Join("joiner");
	ASSERT_TRUE(pClient);
	ASSERT_TRUE(pClient->WaitForRPC("RPC_NewFile", 5000, nullptr, 2));
	std::vector<TestClient::RPC> files = pClient->Received("RPC_NewFile");
	ASSERT_EQ(files.size(), 2u);
	EXPECT_EQ(files[0].Str("name"), "cl.nut");
	EXPECT_TRUE(files[0].Bit("isScript"));
	EXPECT_EQ(files[0].Raw("checksum"), RegisterBytes(ChecksumRegister(kClientScript)));
	EXPECT_EQ(files[1].Str("name"), "data.txt");
	EXPECT_EQ(files[1].Raw("checksum"), RegisterBytes(ChecksumRegister("hello")));
	EXPECT_TRUE(server.Stop());
}

TEST(WebServer, FilesThatCannotBePlacedAreReportedAndLeftOut)
{
	ScriptedServer server;
	server.WriteFile("secret.txt", "not for clients");
	ASSERT_TRUE(
	    server.AddResource("webres",
	                       "<meta>\n"
	                       "\t<script type=\"client\">broken.nut</script>\n"
	                       "\t<script type=\"client\">absent.nut</script>\n"
	                       "\t<script type=\"client\">deep.nut</script>\n"
	                       "\t<script type=\"client\">prefixes.nut</script>\n"
	                       "\t<file>missing.txt</file>\n"
	                       "\t<file>../../../secret.txt</file>\n"
	                       "\t<file>good.txt</file>\n"
	                       "</meta>\n",
	                       {{"client/broken.nut", "function broken( {\n"},
	                        {"files/good.txt", "good"},
	                        // The compiler recurses once per bracket and once per prefix operator:
	                        // 16 MiB of "!" would overflow any stack.
	                        {"client/deep.nut", "local x =\n" + std::string(300, '(') + "1" + std::string(300, ')')},
	                        {"client/prefixes.nut", "return " + std::string(16 << 20, '!') + "true"}}));
	ASSERT_TRUE(server.Start()) << server.Output();

	for (const char* szName : {"broken.nut", "absent.nut", "deep.nut", "prefixes.nut", "missing.txt"})
		EXPECT_EQ(server.CountOutput(std::string("Failed to copy file ") + szName + " to web server!"), 1u) << szName;
	// A name that leads out of the resource's folder is refused before any copy.
	EXPECT_EQ(server.CountOutput("[error] Refused file '../../../secret.txt' of resource 'webres': "), 1u)
	    << server.Output();

	// Each broken script is named with the place of its fault: a line about another file
	// must not stand in for it.
	EXPECT_NE(
	    server.FindOutput("Failed to compile script 'resources/webres/client/broken.nut'. (Line: 1, Column: 18, "),
	    std::string::npos)
	    << server.Output();
	EXPECT_NE(server.FindOutput("deep.nut'. (Line: 2, Column: 1, Error: brackets nested more than 256 deep)"),
	          std::string::npos);
	EXPECT_NE(server.FindOutput("prefixes.nut'. (Line: 0, Column: 0, Error: the script text is too large to compile)"),
	          std::string::npos);
	EXPECT_EQ(server.CountOutput("Failed to copy file good.txt"), 0u);
	EXPECT_FALSE(server.FileExists("webserver/broken.nut"));
	EXPECT_FALSE(server.FileExists("webserver/missing.txt"));
	EXPECT_TRUE(server.FileExists("webserver/good.txt"));

	// A file name that leaves the resource never brings another file into the web root.
	SHttpResult secret = HttpGet(server.HttpPort(), "/secret.txt");
	EXPECT_NE(secret.strBody, "not for clients");
	EXPECT_TRUE(server.Stop());
}

TEST(WebServer, PortInUseIsReportedAndTheServerRunsOn)
{
	ScriptedServer server;
	int iBlocker = HoldTcpPort(INADDR_ANY, server.HttpPort());
	ASSERT_GE(iBlocker, 0);

	ASSERT_TRUE(server.Start()) << server.Output();
	EXPECT_EQ(
	    server.CountOutput("[error] Failed to start webserver on port " + std::to_string(server.HttpPort()) + "!"), 1u)
	    << server.Output();
	EXPECT_TRUE(server.Stop());
	close(iBlocker);
}

// Resource files are public downloads; nothing placed in the web root may run on the
// server, whatever its extension.
TEST(WebServer, ProgramsInTheWebRootAreServedAsPlainFiles)
{
	ScriptedServer server;
	const std::string strProgram = "#!/bin/sh\necho \"Content-Type: text/plain\"\necho\necho EXECUTED\n";
	const std::string strInclude = "a<!--#exec \"echo EXECUTED\" -->b";
	ASSERT_TRUE(server.AddResource(
	    "webres", "<meta><file>run.cgi</file><file>run.pl</file><file>page.shtml</file></meta>",
	    {{"files/run.cgi", strProgram}, {"files/run.pl", strProgram}, {"files/page.shtml", strInclude}}));
	ASSERT_TRUE(server.Start()) << server.Output();

	for (const char* szPath : {"/run.cgi", "/run.pl"})
		EXPECT_EQ(HttpGet(server.HttpPort(), szPath).strBody, strProgram) << szPath;

	EXPECT_EQ(HttpGet(server.HttpPort(), "/page.shtml").strBody, strInclude);
	EXPECT_TRUE(server.Stop());
}
