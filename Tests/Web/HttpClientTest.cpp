// CHttpClient against a scripted loopback listener: the exact request bytes, header
// handling, the end of the body and the bounded waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "Web/LoopbackHttpServer.h"
#include "Network/CHttpClient.h"
#include "Support/ScopedEnv.h"

namespace
{
// Counts handler calls and keeps the last status and length, so a test can require exactly one
// call per response.
struct SHeaderSeen
{
	int iCalls = 0;
	unsigned int uiStatus = 0;
	unsigned int uiContentLength = 0;
};

void RecordHeader(unsigned int uiStatus, unsigned int uiContentLength, void* pUserData)
{
	// pUserData is the SHeaderSeen given to SetHeaderHandler.
	SHeaderSeen* pSeen = (SHeaderSeen*)pUserData;
	pSeen->iCalls++;
	pSeen->uiStatus = uiStatus;
	pSeen->uiContentLength = uiContentLength;
}

// Drives Process until the response is complete or the client gave up; bounded.
void ProcessUntilDone(CHttpClient& client, int iLimitMs = 40000)
{
	// The 40 s bound makes a client that never finishes fail the test instead of hanging it.
	long long llEnd = SteadyMs() + iLimitMs;

	while (client.IsBusy() && SteadyMs() < llEnd)
		client.Process();
}

// Sent when no user agent or referer was set: the default agent and an empty Referer line.
const char* kAgentAndReferer = "User-Agent: Quorvant/1.0\r\nReferer: \r\n";
} // namespace

TEST(HttpClient, GetSendsTheExactRequestAndReadsTheBodyUntilClose)
{
	CLoopbackHttpServer server;
	server.Serve({SPlannedResponse::Whole(
	    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world")});

	CHttpClient client;
	SHeaderSeen seen;
	client.SetHeaderHandler(RecordHeader, &seen);
	client.SetHost("127.0.0.1");
	client.SetPort(server.GetPort());
	// The query, %20 included, must reach the server unchanged, with no re-encoding.
	ASSERT_TRUE(client.Get("/list.php?a=1&b=%20"));
	EXPECT_TRUE(client.IsBusy());
	ProcessUntilDone(client);

	ASSERT_TRUE(server.WaitForRequests(1, 5000));
	// The request is HTTP/1.0 with Connection: close, and Host carries the name from SetHost
	// without a port.
	EXPECT_EQ(server.GetRequests()[0], std::string("GET /list.php?a=1&b=%20 HTTP/1.0\r\nHost: 127.0.0.1\r\n") +
	                                       kAgentAndReferer + "Connection: close\r\n\r\n");
	EXPECT_TRUE(client.GotData());
	// The body ends when the server closes, so a finished response leaves the client disconnected.
	EXPECT_FALSE(client.IsConnected());
	EXPECT_STREQ(client.GetData()->Get(), "hello world");
	EXPECT_EQ(seen.iCalls, 1);
	EXPECT_EQ(seen.uiStatus, 200u);
	EXPECT_EQ(seen.uiContentLength, 11u);
}

TEST(HttpClient, PostSendsTheExactRequestWithBody)
{
	CLoopbackHttpServer server;
	server.Serve({SPlannedResponse::Whole("HTTP/1.0 201 Created\r\n\r\nstored")});

	CHttpClient client;
	client.SetHost("localhost");
	client.SetPort(server.GetPort());
	client.SetUserAgent("agent/2");
	client.SetReferer("http://example.test/");
	// The body "name=%s&x=1" is sent literally rather than formatted, and Content-Length 11 counts
	// its bytes.
	ASSERT_TRUE(client.Post(true, "/submit", "name=%s&x=1", "application/x-www-form-urlencoded"));
	ProcessUntilDone(client);

	ASSERT_TRUE(server.WaitForRequests(1, 5000));
	EXPECT_EQ(server.GetRequests()[0],
	          "POST /submit HTTP/1.0\r\nHost: localhost\r\nUser-Agent: agent/2\r\nReferer: http://example.test/\r\n"
	          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\nConnection: "
	          "close\r\n\r\nname=%s&x=1");
	EXPECT_TRUE(client.GotData());
	EXPECT_STREQ(client.GetData()->Get(), "stored");
}

TEST(HttpClient, PostWithoutResponseDisconnectsAndLeavesTheStatus)
{
	CLoopbackHttpServer server;
	server.Serve({SPlannedResponse::Whole("")});

	CHttpClient client;
	client.SetHost("127.0.0.1");
	client.SetPort(server.GetPort());
	// With false, Post returns once the request is sent. The client is at once disconnected and
	// idle, with no data, and the empty response is never read.
	ASSERT_TRUE(client.Post(false, "/ping", "", "text/plain"));
	EXPECT_FALSE(client.IsConnected());
	EXPECT_FALSE(client.IsBusy());
	EXPECT_FALSE(client.GotData());

	// The server still records the request, because it reads the request before answering.
	ASSERT_TRUE(server.WaitForRequests(1, 5000));
	EXPECT_EQ(server.GetRequests()[0],
	          std::string("POST /ping HTTP/1.0\r\nHost: 127.0.0.1\r\n") + kAgentAndReferer +
	              "Content-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(HttpClient, NotFoundWithoutBodyOrLength)
{
	CLoopbackHttpServer server;
	server.Serve({SPlannedResponse::Whole("HTTP/1.0 404 Not Found\r\nServer: t\r\n\r\n")});

	CHttpClient client;
	SHeaderSeen seen;
	client.SetHeaderHandler(RecordHeader, &seen);
	client.SetHost("127.0.0.1");
	client.SetPort(server.GetPort());
	ASSERT_TRUE(client.Get("/missing"));
	ProcessUntilDone(client);

	// With no Content-Length field the handler gets 0. The empty body still counts as data
	// received.
	EXPECT_EQ(seen.iCalls, 1);
	EXPECT_EQ(seen.uiStatus, 404u);
	EXPECT_EQ(seen.uiContentLength, 0u);
	EXPECT_TRUE(client.GotData());
	EXPECT_TRUE(client.GetData()->IsEmpty());
}

// Header blocks split by the network, or sent before the body, must never leak into the
// body the caller receives.
TEST(HttpClient, HeaderBlockSplitOrAloneInItsReadNeverReachesTheBody)
{
	// Each case is a response delivered in pieces, each piece followed by a pause in milliseconds.
	struct SCase
	{
		const char* szName;
		SPlannedResponse response;
		// The read that completes the header block holds no body bytes.
		bool bHeaderAlone;
	};

	SPlannedResponse headerThenBody;
	// The 300 ms pause lets the client finish the header block before any body byte arrives.
	headerThenBody.pieces = {{"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n", 300}, {"body", 0}};
	SPlannedResponse splitHeader;
	// The field name is split across pieces, and the blank line ending the headers is split
	// between "\r\n" pieces.
	splitHeader.pieces = {{"HTTP/1.0 200 OK\r\nContent-Le", 300}, {"ngth: 4\r\n", 300}, {"\r\nbody", 0}};
	SPlannedResponse splitStatus;
	// The status line breaks after "HTT", and the final blank line is split between "\r" and "\n".
	splitStatus.pieces = {{"HTT", 300}, {"P/1.0 200 OK\r\nContent-Length: 4\r\n\r", 300}, {"\nbo", 300}, {"dy", 0}};
	SCase cases[] = {{"header alone in the first read", headerThenBody, true},
	                 {"split header lines", splitHeader, false},
	                 {"split status line", splitStatus, false}};

	for (SCase& testCase : cases)
	{
		SCOPED_TRACE(testCase.szName);
		CLoopbackHttpServer server;
		server.Serve({testCase.response});

		CHttpClient client;
		SHeaderSeen seen;
		client.SetHeaderHandler(RecordHeader, &seen);
		client.SetHost("127.0.0.1");
		client.SetPort(server.GetPort());
		ASSERT_TRUE(client.Get("/"));

		long long llEnd = SteadyMs() + 10000;

		// Steps only until the header block is parsed, checking after each step that the body is
		// still empty.
		while (client.GetHeaders().empty() && client.IsBusy() && SteadyMs() < llEnd)
		{
			client.Process();
			// Until the header block is complete nothing reaches the body.
			if (client.GetHeaders().empty())
			{
				EXPECT_TRUE(client.GetData()->IsEmpty());
			}
		}

		// In the header-alone case, completing the headers must not have put anything into the
		// body.
		if (testCase.bHeaderAlone)
		{
			EXPECT_TRUE(client.GetData()->IsEmpty());
		}

		ProcessUntilDone(client);
		EXPECT_TRUE(client.GotData());
		EXPECT_STREQ(client.GetData()->Get(), "body");
		// Exactly one handler call, however many reads the header block took.
		EXPECT_EQ(seen.iCalls, 1);
		EXPECT_EQ(seen.uiStatus, 200u);
		EXPECT_EQ(seen.uiContentLength, 4u);
	}
}

// With no status line the whole response is treated as body.
TEST(HttpClient, ResponseWithoutHeaderBlockIsAllBody)
{
	CLoopbackHttpServer server;
	server.Serve({SPlannedResponse::Whole("just some text")});

	CHttpClient client;
	client.SetHost("127.0.0.1");
	client.SetPort(server.GetPort());
	ASSERT_TRUE(client.Get("/"));
	ProcessUntilDone(client);
	EXPECT_TRUE(client.GotData());
	EXPECT_STREQ(client.GetData()->Get(), "just some text");
}

TEST(HttpClient, ReceiveHandlerDecidesWhetherBytesAreKept)
{
	struct SHandlerCase
	{
		bool bKeep;
		const char* szKept;
	};

	// Both cases see every byte in the handler; only with true do the bytes also reach GetData.
	for (SHandlerCase handlerCase : {SHandlerCase{true, "0123456789"}, SHandlerCase{false, ""}})
	{
		CLoopbackHttpServer server;
		server.Serve({SPlannedResponse::Whole("HTTP/1.0 200 OK\r\n\r\n0123456789")});

		struct SSink
		{
			bool bKeep;
			std::string strSeen;
		} sink{handlerCase.bKeep, ""};

		CHttpClient client;
		// A lambda without captures converts to the plain function pointer SetReceiveHandle takes;
		// the sink travels through pUserData.
		client.SetReceiveHandle(
		    [](const char* szData, unsigned int uiSize, void* pUserData)
		    {
			    SSink* pSink = (SSink*)pUserData;
			    pSink->strSeen.append(szData, uiSize);
			    return pSink->bKeep;
		    },
		    &sink);
		client.SetHost("127.0.0.1");
		client.SetPort(server.GetPort());
		ASSERT_TRUE(client.Get("/"));
		ProcessUntilDone(client);
		EXPECT_EQ(sink.strSeen, "0123456789");
		EXPECT_STREQ(client.GetData()->Get(), handlerCase.szKept);
	}
}

TEST(HttpClient, ConnectFailuresLeaveNoSocketAndNameTheError)
{
	// A port that nothing listens on: take a free one and close it again.
	unsigned short usClosedPort;
	{
		// The destructor runs Stop and closes the listener, so nothing listens on the recorded
		// port afterwards.
		CLoopbackHttpServer closed;
		usClosedPort = closed.GetPort();
	}

	struct SCase
	{
		const char* szHost;
		unsigned short usPort;
		eHttpError error;
		const char* szText;
	} cases[] = {
	    {"no-such-host.invalid", 80, HTTP_ERROR_INVALID_HOST, "Invalid host"},
	    {"", 80, HTTP_ERROR_INVALID_HOST, "Invalid host"},
	    {"127.0.0.1", usClosedPort, HTTP_ERROR_CONNECTION_FAILED, "Connection failed"},
	};

	for (const SCase& testCase : cases)
	{
		SCOPED_TRACE(testCase.szHost);
		CHttpClient client;
		client.SetHost(testCase.szHost);
		client.SetPort(testCase.usPort);
		EXPECT_FALSE(client.Get("/"));
		EXPECT_EQ(client.GetLastError(), testCase.error);
		EXPECT_STREQ(client.GetLastErrorString().Get(), testCase.szText);
		// A failed Get leaves no connection and no request in progress.
		EXPECT_FALSE(client.IsConnected());
		EXPECT_FALSE(client.IsBusy());
	}
}

// A server that accepts and then stays silent must not hold the caller: every Process
// call comes back after a bounded wait, and when the request time is up the client
// gives up, keeping the bytes it already had. The test shortens the 30 s request time
// (TestLimits.h) for its own requests, to a length still well above one read's wait.
TEST(HttpClient, SilentServerEndsInRequestTimedOutWithBoundedReads)
{
	const int iTimeoutMs = 6000;
	// Sets the environment variable for this scope only. IsSet confirms it took, since otherwise
	// the client would use its full request time.
	ScopedEnv timeout("QRVT_TEST_HTTP_TIMEOUT_MS", std::to_string(iTimeoutMs).c_str());
	ASSERT_TRUE(timeout.IsSet());

	CLoopbackHttpServer server;
	SPlannedResponse silent;
	silent.pieces = {{"HTTP/1.0 200 OK\r\n\r\npartial", 0}};
	// Held open well past the timeout, so the request can end only by the client giving up, never
	// by the server closing.
	silent.iHoldOpenMs = iTimeoutMs + 15000;
	server.Serve({silent});

	CHttpClient client;
	client.SetHost("127.0.0.1");
	client.SetPort(server.GetPort());
	long long llSent = SteadyMs();
	ASSERT_TRUE(client.Get("/slow"));

	long long llLongestCall = 0;
	// The loop may run 10 s past the timeout; reaching that bound would fail the IsBusy check
	// below.
	long long llEnd = SteadyMs() + iTimeoutMs + 10000;

	while (client.IsBusy() && SteadyMs() < llEnd)
	{
		long long llBefore = SteadyMs();
		client.Process();
		llLongestCall = std::max(llLongestCall, SteadyMs() - llBefore);
	}

	long long llTotal = SteadyMs() - llSent;
	EXPECT_FALSE(client.IsBusy());
	EXPECT_FALSE(client.GotData());
	EXPECT_EQ(client.GetLastError(), HTTP_ERROR_REQUEST_TIMEOUT);
	EXPECT_STREQ(client.GetLastErrorString().Get(), "Request timed out");
	EXPECT_FALSE(client.IsConnected());
	// The partial body stays readable even though GotData reports no completed response.
	EXPECT_STREQ(client.GetData()->Get(), "partial");
	// The client gave up at about the request time: no more than 1 s early and less than 6 s late.
	EXPECT_GE(llTotal, iTimeoutMs - 1000);
	EXPECT_LT(llTotal, iTimeoutMs + 6000);
	// Far below the request time: no call waits the request out.
	EXPECT_LT(llLongestCall, iTimeoutMs - 2000);
	server.Stop();
}

// The operations' table slots are fixed: code built against the class calls them by slot,
// so nothing (a virtual destructor included) may come before or between them.
TEST(HttpClient, VirtualOperationsKeepTheirTableSlots)
{
	// A pointer to a virtual member holds 1 + the byte offset of its table entry.
	auto Slot = [](auto pfnMember) -> long
	{
		struct
		{
			uintptr_t uiPointer;
			ptrdiff_t iAdjust;
		} representation;
		static_assert(sizeof(pfnMember) == sizeof(representation), "two-word member pointer");
		memcpy(&representation, &pfnMember, sizeof(representation));
		return (representation.uiPointer & 1) ? (long)((representation.uiPointer - 1) / sizeof(void*)) : -1;
	};

	const long slots[] = {Slot(&CHttpClient::SetReceiveTimeout),
	                      Slot(&CHttpClient::GetReceiveTimeout),
	                      Slot(&CHttpClient::IsConnected),
	                      Slot(&CHttpClient::IsInvalid),
	                      Slot(&CHttpClient::GettingData),
	                      Slot(&CHttpClient::GotData),
	                      Slot(&CHttpClient::IsBusy),
	                      Slot(&CHttpClient::GetData),
	                      Slot(&CHttpClient::GetLastError),
	                      Slot(&CHttpClient::SetUserAgent),
	                      Slot(&CHttpClient::GetUserAgent),
	                      Slot(&CHttpClient::SetReferer),
	                      Slot(&CHttpClient::GetReferer),
	                      Slot(&CHttpClient::SetHost),
	                      Slot(&CHttpClient::GetHost),
	                      Slot(&CHttpClient::SetPort),
	                      Slot(&CHttpClient::GetPort),
	                      Slot(&CHttpClient::Get),
	                      Slot(&CHttpClient::Post),
	                      Slot(&CHttpClient::Process),
	                      Slot(&CHttpClient::GetLastErrorString),
	                      Slot(&CHttpClient::SetHeaderHandler),
	                      Slot(&CHttpClient::SetReceiveHandle),
	                      Slot(&CHttpClient::Reset),
	                      Slot(&CHttpClient::ShouldParseHeaders),
	                      Slot(&CHttpClient::SetFile),
	                      Slot(&CHttpClient::SetFileWriteHandler)};
	// The count is checked at compile time, so adding or dropping an entry forces the loop bound
	// to be updated.
	static_assert(sizeof(slots) / sizeof(slots[0]) == 27, "27 operations");

	// Operation i must sit in slot i, so the table's order is exactly the order listed above,
	// starting at zero.
	for (long i = 0; i < 27; i++)
		EXPECT_EQ(slots[i], i) << "operation " << i;
}
