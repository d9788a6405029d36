// "webRequest" in the real server against scripted loopback HTTP listeners: the requests
// on the wire, callbacks delivered in order with their own bodies and times, failures
// logged once without a callback, and scripts that unload before their answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "Web/LoopbackHttpServer.h"
#include "Support/ScriptedServer.h"

namespace
{
const char* kAgentAndReferer = "User-Agent: Quorvant/1.0\r\nReferer: \r\n";

// A callback that logs its three arguments with their types.
std::string Callback(const std::string& strTag)
{
	return "function(type, body, ms) { print(\"" + strTag +
	       " \" + typeof type + \" \" + type + \" [\" + body + \"] \" + "
	       "typeof ms + \" \" + ms); }";
}

// The elapsed milliseconds a callback line reports.
long ElapsedOf(const std::string& strOutput, const std::string& strTag)
{
	std::smatch match;
	std::regex pattern(strTag + " integer 0 \\[[^\\]]*\\] integer (\\d+)");

	if (!std::regex_search(strOutput, match, pattern))
		return -1;

	return atol(match[1].str().c_str());
}
} // namespace

class WebRequests : public ::testing::Test
{
protected:
	ScriptedServer server;

	// Starts the server with one resource "req" running the given server script.
	void StartWithScript(const std::string& strScript)
	{
		ASSERT_TRUE(server.AddScript("req", strScript, "req.nut"));
		ASSERT_TRUE(server.Start()) << server.Output();
	}
};

TEST_F(WebRequests, QueuedGetsRunInOrderAndEachCallbackGetsItsOwnBodyAndTime)
{
	CLoopbackHttpServer listener;
	SPlannedResponse slow;
	slow.pieces = {{"HTTP/1.0 200 OK\r\n\r\nfirst ", 400}, {"body", 0}};
	listener.Serve({slow, SPlannedResponse::Whole("HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\nsecond body")});
	std::string strPort = std::to_string(listener.GetPort());

	StartWithScript("print(\"Q1 \" + webRequest(HTTP_TYPE_GET, \"http://www.localhost\", \"/one?x=1\", " +
	                Callback("CB1") + ", " + strPort +
	                "));\n"
	                "print(\"Q2 \" + webRequest(HTTP_TYPE_GET, \"127.0.0.1\", \"/two\", " +
	                Callback("CB2") + ", " + strPort + "));\n");

	EXPECT_TRUE(server.WaitForOutput("Q1 true"));
	EXPECT_TRUE(server.WaitForOutput("Q2 true"));
	ASSERT_TRUE(server.WaitForOutput("CB2 ", 10000)) << server.Output();

	std::string strOutput = server.Output();
	size_t sFirst = strOutput.find("CB1 integer 0 [first body] integer ");
	size_t sSecond = strOutput.find("CB2 integer 0 [second body] integer ");
	ASSERT_NE(sFirst, std::string::npos) << strOutput;
	ASSERT_NE(sSecond, std::string::npos) << strOutput;
	EXPECT_LT(sFirst, sSecond);

	// The first answer took at least its 400 ms pause; the second was not waiting for the
	// first one's time as its own.
	long lFirst = ElapsedOf(strOutput, "CB1");
	long lSecond = ElapsedOf(strOutput, "CB2");
	EXPECT_GE(lFirst, 400);
	EXPECT_GE(lSecond, 0);
	EXPECT_LT(lSecond, lFirst);

	// "http://" and "www." are stripped from the host; the requests ran one after the other.
	ASSERT_TRUE(listener.WaitForRequests(2, 2000));
	std::vector<std::string> requests = listener.GetRequests();
	EXPECT_EQ(requests[0], std::string("GET /one?x=1 HTTP/1.0\r\nHost: localhost\r\n") + kAgentAndReferer +
	                           "Connection: close\r\n\r\n");
	EXPECT_EQ(requests[1],
	          std::string("GET /two HTTP/1.0\r\nHost: 127.0.0.1\r\n") + kAgentAndReferer + "Connection: close\r\n\r\n");
	std::vector<long long> accepted = listener.GetAcceptTimes();
	ASSERT_EQ(accepted.size(), 2u);
	EXPECT_GE(accepted[1] - accepted[0], 400);
	EXPECT_TRUE(server.Stop());
}

TEST_F(WebRequests, PostIsSentWithAnEmptyPlainBodyAndNeverCalledBack)
{
	CLoopbackHttpServer listener;
	listener.Serve({SPlannedResponse::Whole("HTTP/1.0 200 OK\r\n\r\nignored"),
	                SPlannedResponse::Whole("HTTP/1.0 200 OK\r\n\r\nmarker")});
	std::string strPort = std::to_string(listener.GetPort());

	StartWithScript("webRequest(HTTP_TYPE_POST, \"127.0.0.1\", \"/post/path\", " + Callback("POSTCB") + ", " + strPort +
	                ");\n"
	                "webRequest(HTTP_TYPE_GET, \"127.0.0.1\", \"/after\", " +
	                Callback("AFTER") + ", " + strPort + ");\n");

	// The GET queued behind the POST completes, so the POST is over and made no callback.
	ASSERT_TRUE(server.WaitForOutput("AFTER integer 0 [marker]", 10000)) << server.Output();
	EXPECT_EQ(server.CountOutput("POSTCB"), 0u);
	ASSERT_TRUE(listener.WaitForRequests(2, 2000));
	EXPECT_EQ(listener.GetRequests()[0],
	          std::string("POST /post/path HTTP/1.0\r\nHost: 127.0.0.1\r\n") + kAgentAndReferer +
	              "Content-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
	EXPECT_TRUE(server.Stop());
}

TEST_F(WebRequests, FailedRequestsLogOneLineMakeNoCallbackAndDoNotStallTheQueue)
{
	unsigned short usClosedPort;
	{
		CLoopbackHttpServer closed;
		usClosedPort = closed.GetPort();
	}

	CLoopbackHttpServer listener;
	listener.Serve({SPlannedResponse::Whole("HTTP/1.0 200 OK\r\n\r\nstill working")});

	StartWithScript("webRequest(HTTP_TYPE_GET, \"127.0.0.1\", \"/refused\", " + Callback("REFUSEDCB") + ", " +
	                std::to_string(usClosedPort) +
	                ");\n"
	                "webRequest(HTTP_TYPE_GET, \"no-such-host.invalid\", \"/nowhere\", " +
	                Callback("INVALIDCB") +
	                ");\n"
	                "webRequest(7, \"127.0.0.1\", \"/odd\", " +
	                Callback("ODDCB") + ", " + std::to_string(usClosedPort) +
	                ");\n"
	                "webRequest(HTTP_TYPE_GET, \"127.0.0.1\", \"/ok\", " +
	                Callback("OKCB") + ", " + std::to_string(listener.GetPort()) + ");\n");

	ASSERT_TRUE(server.WaitForOutput("OKCB integer 0 [still working]", 10000)) << server.Output();
	EXPECT_EQ(server.CountOutput("[error] Web request to 127.0.0.1:" + std::to_string(usClosedPort) +
	                             "/refused failed: Connection failed"),
	          1u)
	    << server.Output();
	EXPECT_EQ(server.CountOutput("[error] Web request to no-such-host.invalid:80/nowhere failed: Invalid host"), 1u);
	EXPECT_EQ(server.CountOutput("/odd failed"), 1u);
	EXPECT_EQ(server.CountOutput("Web request to"), 3u);
	EXPECT_EQ(server.CountOutput("REFUSEDCB"), 0u);
	EXPECT_EQ(server.CountOutput("INVALIDCB"), 0u);
	EXPECT_EQ(server.CountOutput("ODDCB"), 0u);
	EXPECT_TRUE(server.Stop());
}

TEST_F(WebRequests, WrongArgumentsReturnFalseAndQueueNothing)
{
	CLoopbackHttpServer listener;
	listener.Serve({SPlannedResponse::Whole("HTTP/1.0 200 OK\r\n\r\nonly one")});
	std::string strPort = std::to_string(listener.GetPort());
	std::string strCallback = Callback("BADCB");

	StartWithScript("local cb = " + strCallback +
	                ";\n"
	                "print(\"A3 \" + webRequest(0, \"127.0.0.1\", \"/a\"));\n"
	                "print(\"A6 \" + webRequest(0, \"127.0.0.1\", \"/a\", cb, " +
	                strPort +
	                ", 1));\n"
	                "print(\"FLOATTYPE \" + webRequest(0.0, \"127.0.0.1\", \"/a\", cb, " +
	                strPort +
	                "));\n"
	                "print(\"FLOATPORT \" + webRequest(0, \"127.0.0.1\", \"/a\", cb, " +
	                strPort +
	                ".0));\n"
	                "print(\"NATIVE \" + webRequest(0, \"127.0.0.1\", \"/a\", print, " +
	                strPort +
	                "));\n"
	                "print(\"INTHOST \" + webRequest(0, 127, \"/a\", cb, " +
	                strPort +
	                "));\n"
	                "print(\"GOOD \" + webRequest(0, \"127.0.0.1\", \"/good\", " +
	                Callback("GOODCB") + ", " + strPort + "));\n");

	for (const char* szLine :
	     {"A3 false", "A6 false", "FLOATTYPE false", "FLOATPORT false", "NATIVE false", "INTHOST false", "GOOD true"})
		EXPECT_TRUE(server.WaitForOutput(szLine, 5000)) << szLine;

	ASSERT_TRUE(server.WaitForOutput("GOODCB integer 0 [only one]", 10000));
	EXPECT_EQ(server.CountOutput("BADCB"), 0u);
	ASSERT_TRUE(listener.WaitForRequests(1, 1000));
	EXPECT_EQ(listener.GetRequests()[0].compare(0, 15, "GET /good HTTP/"), 0);
	EXPECT_TRUE(server.Stop());
}

// The answer arrives after the script's resource has stopped: its machine is gone and
// must never be called; the server carries on and serves later requests.
TEST_F(WebRequests, ScriptUnloadedBeforeItsAnswerIsNeverCalledBack)
{
	CLoopbackHttpServer listener;
	SPlannedResponse late;
	late.pieces = {{"", 1500}, {"HTTP/1.0 200 OK\r\n\r\ntoo late", 0}};
	listener.Serve({late, SPlannedResponse::Whole("HTTP/1.0 200 OK\r\n\r\nqueued")});
	std::string strPort = std::to_string(listener.GetPort());

	StartWithScript("webRequest(HTTP_TYPE_GET, \"127.0.0.1\", \"/late\", " + Callback("LATECB") + ", " + strPort +
	                ");\n"
	                "webRequest(HTTP_TYPE_GET, \"127.0.0.1\", \"/queued\", " +
	                Callback("QUEUEDCB") + ", " + strPort + ");\n");

	ASSERT_TRUE(listener.WaitForRequests(1, 5000));
	ASSERT_TRUE(server.SendLine("stop req"));
	ASSERT_TRUE(server.WaitForOutput("Successfully stopped resource 'req'."));

	// Long enough for the late answer to be read and handed back.
	std::this_thread::sleep_for(std::chrono::milliseconds(2500));
	EXPECT_EQ(server.CountOutput("LATECB"), 0u);
	EXPECT_EQ(server.CountOutput("QUEUEDCB"), 0u);
	// The request still waiting in the queue was dropped, not performed.
	EXPECT_EQ(listener.GetRequests().size(), 1u);

	size_t sMark = server.OutputSize();
	ASSERT_TRUE(server.SendLine("uptime"));
	EXPECT_TRUE(server.WaitForOutput("second(s).", 5000, sMark));
	EXPECT_TRUE(server.Stop());
	listener.Stop();
}

// A server that accepts and never answers ends in one "Request timed out" line when the
// request time is up (30 s; shortened here, TestLimits.h), and the queue moves on.
TEST_F(WebRequests, SilentServerEndsInRequestTimedOut)
{
	const int iTimeoutMs = 3000;
	server.SetEnv("QRVT_TEST_HTTP_TIMEOUT_MS", std::to_string(iTimeoutMs));
	CLoopbackHttpServer listener;
	SPlannedResponse silent;
	// The listener serves one connection at a time: the next is answered once this ends.
	silent.iHoldOpenMs = iTimeoutMs + 1000;
	listener.Serve({silent, SPlannedResponse::Whole("HTTP/1.0 200 OK\r\n\r\nnext")});
	std::string strPort = std::to_string(listener.GetPort());

	StartWithScript("webRequest(HTTP_TYPE_GET, \"127.0.0.1\", \"/silent\", " + Callback("SILENTCB") + ", " + strPort +
	                ");\n"
	                "webRequest(HTTP_TYPE_GET, \"127.0.0.1\", \"/next\", " +
	                Callback("NEXTCB") + ", " + strPort + ");\n");

	ASSERT_TRUE(server.WaitForOutput("/silent failed: Request timed out", 40000)) << server.Output();
	EXPECT_TRUE(server.WaitForOutput("NEXTCB integer 0 [next]", 10000));
	EXPECT_EQ(server.CountOutput("SILENTCB"), 0u);
	EXPECT_EQ(server.CountOutput("Request timed out"), 1u);
	EXPECT_TRUE(server.Stop());
	listener.Stop();
}

// A request made inside a coroutine of the script is answered all the same: the callback
// belongs to the script, whichever of its threads queued the request.
TEST_F(WebRequests, RequestQueuedFromACoroutineIsCalledBack)
{
	CLoopbackHttpServer listener;
	listener.Serve({SPlannedResponse::Whole("HTTP/1.0 200 OK\r\n\r\nfrom coroutine")});
	std::string strPort = std::to_string(listener.GetPort());

	StartWithScript("local co = newthread(function(port) {\n"
	                "\tprint(\"QCO \" + webRequest(HTTP_TYPE_GET, \"127.0.0.1\", \"/co\", " +
	                Callback("COCB") +
	                ", port));\n"
	                "});\n"
	                "co.call(" +
	                strPort + ");\n");

	ASSERT_TRUE(server.WaitForOutput("QCO true", 5000)) << server.Output();
	EXPECT_TRUE(server.WaitForOutput("COCB integer 0 [from coroutine]", 10000)) << server.Output();
	EXPECT_TRUE(server.Stop());
}
