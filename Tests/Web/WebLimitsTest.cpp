// The embedded web server under misuse: connections that never finish their request,
// directory listings, and a port it cannot open.
#include <gtest/gtest.h>

#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Support/ScriptedServer.h"
#include "Web/WebTestUtil.h"

namespace
{
// A connection from 127.0.0.1 that sends the start of a request and never its end.
int OpenSlowConnection(unsigned short usPort)
{
	int iSocket = ConnectLoopback(usPort);
	if (iSocket < 0)
		return -1;
	const char szStart[] = "GET /client.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n";
	send(iSocket, szStart, sizeof(szStart) - 1, MSG_NOSIGNAL);
	return iSocket;
}

// Whether the server has ended the connection (end of file or reset), without waiting.
bool ClosedByServer(int iSocket)
{
	pollfd pfd = {iSocket, POLLIN, 0};
	if (poll(&pfd, 1, 0) <= 0)
		return false;
	char szBuffer[256];
	return recv(iSocket, szBuffer, sizeof(szBuffer), MSG_DONTWAIT) <= 0;
}

class WebLimitsTest : public ::testing::Test
{
protected:
	ScriptedServer m_server;

	// Starts with one resource that gives clients "client.txt".
	void Start()
	{
		ASSERT_TRUE(m_server.AddResource("files", "<meta><file>client.txt</file></meta>",
		                                 {{"files/client.txt", "client file\n"}}));
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
	}

	unsigned short WebPort() const { return (unsigned short)m_server.HttpPort(); }
};
} // namespace

// More slow connections from one address than there are workers: the connections over
// that address's limit are closed at once, and a joining player from another address
// still gets the file.
TEST_F(WebLimitsTest, SlowConnectionsFromOneAddressDoNotStopDownloads)
{
	Start();
	std::vector<int> slow;
	for (int i = 0; i < 60; i++)
	{
		int iSocket = OpenSlowConnection(WebPort());
		ASSERT_NE(iSocket, -1) << i;
		slow.push_back(iSocket);
	}

	SHttpResult result = HttpGetFrom("127.0.0.2", WebPort(), "/client.txt", 20000);
	EXPECT_TRUE(result.bAnswered);
	EXPECT_EQ(result.iStatus, 200);
	EXPECT_EQ(result.strBody, "client file\n");

	// 50 of the 60 are over the default limit of 10 and closed without an answer.
	size_t sClosed = 0;
	for (int i = 0; i < 100 && sClosed < 50; i++)
	{
		sClosed = 0;
		for (int iSocket : slow)
			sClosed += ClosedByServer(iSocket) ? 1 : 0;
		if (sClosed < 50)
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	EXPECT_GE(sClosed, 50u);

	// Reported once, not once per closed connection.
	EXPECT_EQ(m_server.CountOutput("[network] Closed a web connection from 127.0.0.1: that address already holds 10 "
	                               "(webconnectionlimit); 0 more were closed since the last such line."),
	          1u)
	    << m_server.Output();
	EXPECT_EQ(m_server.CountOutput("(webconnectionlimit)"), 1u);

	for (int iSocket : slow)
		close(iSocket);

	// Once they are gone, the address is served again.
	SHttpResult again;
	for (int i = 0; i < 50 && again.iStatus != 200; i++)
	{
		again = HttpGet(WebPort(), "/client.txt");
		if (again.iStatus != 200)
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	EXPECT_EQ(again.strBody, "client file\n");
	EXPECT_TRUE(m_server.Stop());
}

TEST_F(WebLimitsTest, ConnectionLimitSetting)
{
	m_server.Set("webconnectionlimit", "2");
	// The two held connections must stay however long the test takes.
	m_server.Set("webheadtimeout", "0");
	Start();
	int iFirst = OpenSlowConnection(WebPort());
	int iSecond = OpenSlowConnection(WebPort());
	ASSERT_NE(iFirst, -1);
	ASSERT_NE(iSecond, -1);

	// The third from the same address is closed unanswered; the two keep their place.
	SHttpResult third = HttpGet(WebPort(), "/client.txt");
	EXPECT_FALSE(third.bAnswered);
	EXPECT_FALSE(ClosedByServer(iFirst));
	EXPECT_FALSE(ClosedByServer(iSecond));
	EXPECT_EQ(HttpGetFrom("127.0.0.2", WebPort(), "/client.txt", 5000).strBody, "client file\n");
	close(iFirst);
	close(iSecond);
	EXPECT_TRUE(m_server.Stop());
}

// A client that keeps sending header lines, never the blank line that ends them, loses
// its connection once the request time is up, however busy it keeps it.
TEST_F(WebLimitsTest, RequestThatNeverEndsIsClosedAfterTheRequestTime)
{
	m_server.Set("webrequesttimeout", "1000");
	m_server.Set("webheadtimeout", "0");
	Start();
	int iSocket = OpenSlowConnection(WebPort());
	ASSERT_NE(iSocket, -1);

	bool bClosed = false;
	for (int i = 0; i < 80 && !bClosed; i++)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		bClosed = ClosedByServer(iSocket);
		if (!bClosed)
			send(iSocket, "X-More: 1\r\n", 11, MSG_NOSIGNAL);
	}
	close(iSocket);
	EXPECT_TRUE(bClosed);

	// A request that arrives in time is served.
	EXPECT_EQ(HttpGet(WebPort(), "/client.txt").strBody, "client file\n");
	EXPECT_TRUE(m_server.Stop());
}

// The web root is served by file name only.
// A file still being written beside its final name is not served; the file itself is.
TEST_F(WebLimitsTest, FilesBeingReplacedAreNotServed)
{
	Start();
	ASSERT_TRUE(m_server.WriteFile("webserver/.client.txt.part", "half a fil"));
	EXPECT_NE(HttpGet(WebPort(), "/.client.txt.part").iStatus, 200);
	EXPECT_EQ(HttpGet(WebPort(), "/.client.txt.part").strBody.find("half"), std::string::npos);
	EXPECT_EQ(HttpGet(WebPort(), "/client.txt").strBody, "client file\n");
	EXPECT_TRUE(m_server.Stop());
}

TEST_F(WebLimitsTest, DirectoriesAreNotListed)
{
	Start();
	for (const char* szPath : {"/", "/?", "/./"})
	{
		SHttpResult result = HttpGet(WebPort(), szPath);
		EXPECT_TRUE(result.bAnswered) << szPath;
		EXPECT_NE(result.iStatus, 200) << szPath;
		EXPECT_EQ(result.strBody.find("client.txt"), std::string::npos) << szPath << ": " << result.strBody;
		EXPECT_EQ(result.strBody.find("Index of"), std::string::npos) << szPath;
	}
	EXPECT_EQ(HttpGet(WebPort(), "/client.txt").strBody, "client file\n");
	EXPECT_TRUE(m_server.Stop());
}

// Held on 127.0.0.1 only, the port cannot be opened on every interface either.
TEST_F(WebLimitsTest, WebPortInUseIsAnErrorNamingAddressAndPort)
{
	int iBlocker = HoldTcpPort(INADDR_LOOPBACK, WebPort());
	ASSERT_GE(iBlocker, 0);

	ASSERT_TRUE(m_server.Start()) << m_server.Output();
	std::string strPort = std::to_string(WebPort());
	std::string strLine = "[error] Failed to start webserver on port " + strPort + "! (TCP 0.0.0.0:" + strPort + ": ";
	EXPECT_EQ(m_server.CountOutput(strLine), 1u) << m_server.Output();
	size_t sAt = m_server.FindOutput(strLine);
	ASSERT_NE(sAt, std::string::npos);
	EXPECT_NE(m_server.Output().find("; clients cannot download files)", sAt), std::string::npos) << m_server.Output();

	// The game itself runs on.
	EXPECT_TRUE(m_server.SendLineAndWait("uptime"));
	EXPECT_TRUE(m_server.Stop());
	close(iBlocker);
}

namespace
{
// A connection from szSource that asks for strPath and then takes nothing of the answer.
int OpenStalledDownload(unsigned short usPort, const char* szSource, const std::string& strPath)
{
	int iSocket = ConnectLoopback(usPort, szSource);
	if (iSocket < 0)
		return -1;
	int iBuffer = 4096;
	setsockopt(iSocket, SOL_SOCKET, SO_RCVBUF, &iBuffer, sizeof(iBuffer));
	std::string strRequest = "GET " + strPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
	send(iSocket, strRequest.data(), strRequest.size(), MSG_NOSIGNAL);
	return iSocket;
}

// A connection from szSource that sends the start of a request and never its end.
int OpenSlowHead(unsigned short usPort, const char* szSource)
{
	int iSocket = ConnectLoopback(usPort, szSource);
	if (iSocket < 0)
		return -1;
	const char szStart[] = "GET /client.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n";
	send(iSocket, szStart, sizeof(szStart) - 1, MSG_NOSIGNAL);
	return iSocket;
}

// A file larger than what the kernel buffers on both sides hold, so a download of it
// keeps its worker until the client has taken most of it.
const size_t BIG_FILE_SIZE = 8u << 20;

class WebThreadsTest : public WebLimitsTest
{
protected:
	std::vector<int> m_attack;

	// The library's own time limit on a request and on each write (webrequesttimeout) would
	// free the workers in the end too; set out of reach, only the guard can.
	void StartWithBigFile()
	{
		m_server.Set("webrequesttimeout", "600000");
		ASSERT_TRUE(m_server.AddResource(
		    "files", "<meta><file>client.txt</file><file>big.bin</file></meta>",
		    {{"files/client.txt", "client file\n"}, {"files/big.bin", std::string(BIG_FILE_SIZE, 'b')}}));
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
	}

	void TearDown() override { EndAttack(); }

	void EndAttack()
	{
		for (int iSocket : m_attack)
			close(iSocket);
		m_attack.clear();
	}

	// A joining player's download from another address, with a generous bound.
	void ExpectPlayerDownloadWorks()
	{
		SHttpResult result = HttpGetFrom("127.0.0.9", WebPort(), "/client.txt", 30000);
		EXPECT_TRUE(result.bAnswered) << m_server.Output();
		EXPECT_EQ(result.iStatus, 200);
		EXPECT_EQ(result.strBody, "client file\n");
	}
};
} // namespace

// Three addresses with ten request heads each that never end: more than the 16 workers,
// though each address is within its connection limit. The heads are closed (the head time,
// and each address's share while others wait) and a joining player gets the file.
TEST_F(WebThreadsTest, SlowHeadsFromAFewAddressesDoNotHoldEveryWorker)
{
	StartWithBigFile();
	for (const char* szSource : {"127.0.1.1", "127.0.1.2", "127.0.1.3"})
	{
		for (int i = 0; i < 10; i++)
		{
			int iSocket = OpenSlowHead(WebPort(), szSource);
			ASSERT_NE(iSocket, -1) << szSource;
			m_attack.push_back(iSocket);
		}
	}

	ExpectPlayerDownloadWorks();
	ASSERT_TRUE(m_server.WaitForOutput("[network] Closed a web connection from 127.0.1.")) << m_server.Output();
	// Every closing reason is reported once a minute at most, not once per connection.
	EXPECT_LE(m_server.CountOutput("(webheadtimeout)"), 1u) << m_server.Output();
	EXPECT_LE(m_server.CountOutput("(webthreadsperaddress)"), 1u) << m_server.Output();
	EndAttack();
	EXPECT_TRUE(m_server.Stop());
}

// Two addresses with nine downloads each of a big file that they never take: the
// downloads lose their workers (each address's share while others wait, and the
// minimum rate), and a joining player gets the file.
TEST_F(WebThreadsTest, StalledDownloadsFromTwoAddressesDoNotHoldEveryWorker)
{
	StartWithBigFile();
	for (const char* szSource : {"127.0.1.1", "127.0.1.2"})
	{
		for (int i = 0; i < 9; i++)
		{
			int iSocket = OpenStalledDownload(WebPort(), szSource, "/big.bin");
			ASSERT_NE(iSocket, -1) << szSource;
			m_attack.push_back(iSocket);
		}
	}

	ExpectPlayerDownloadWorks();
	// A download that takes nothing is closed by the minimum rate in any case.
	EXPECT_TRUE(m_server.WaitForOutput("bytes a second (webminrate)", 30000)) << m_server.Output();
	EndAttack();
	EXPECT_TRUE(m_server.Stop());
}

// The minimum rate alone (no share, no head time): a download that takes nothing is
// closed and logged; one that takes the file as fast as it can gets all of it.
TEST_F(WebThreadsTest, MinimumRateClosesStalledDownloadsOnly)
{
	m_server.Set("webthreadsperaddress", "0");
	m_server.Set("webheadtimeout", "0");
	m_server.Set("webminrate", "2048");
	StartWithBigFile();
	int iStalled = OpenStalledDownload(WebPort(), "127.0.1.1", "/big.bin");
	ASSERT_NE(iStalled, -1);
	m_attack.push_back(iStalled);

	ASSERT_TRUE(m_server.WaitForOutput("[network] Closed a web connection from 127.0.1.1: it took less than 2048 "
	                                   "bytes a second (webminrate); 0 more were closed for this since the last "
	                                   "such line.",
	                                   30000))
	    << m_server.Output();

	SHttpResult whole = HttpGetFrom("127.0.0.9", WebPort(), "/big.bin", 30000);
	EXPECT_EQ(whole.iStatus, 200);
	EXPECT_EQ(whole.strBody.size(), BIG_FILE_SIZE);
	EXPECT_EQ(m_server.CountOutput("Closed a web connection from 127.0.0.9"), 0u) << m_server.Output();
	EndAttack();
	EXPECT_TRUE(m_server.Stop());
}
