// Small loopback helpers for the discovery tests: a UDP query client and a
// minimal HTTP listener that records the requests the master-list announcer makes.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ScriptedServer.h"

namespace DiscoveryTest
{
// A UDP socket bound to an ephemeral loopback port, of 127.0.0.1 or of the given
// loopback address (such as "127.0.0.2": another source to the server).
class CUdpClient
{
public:
	explicit CUdpClient(const char* szSource = "127.0.0.1");
	~CUdpClient();
	bool IsOpen() const { return m_iSocket != -1; }
	bool SendTo(int iPort, const std::string& strData);
	// One datagram, or false when none arrives within the time.
	bool Receive(std::string& strData, int iTimeoutMs);

private:
	int m_iSocket;
};

// Sends "QRVT" to the port and returns the first reply ("" when none).
std::string Query(int iPort, int iTimeoutMs = 3000);
// Queries until the reply equals strExpected or about iTimeoutMs have passed, and
// returns the last reply. The responder answers from a copy the main thread refreshes
// once per pass and hands out a built reply for a short while, so a change that a log
// line reports may reach replies a little later. Paced to stay within the responder's
// per-address rate.
std::string QueryUntil(int iPort, const std::string& strExpected, int iTimeoutMs = 3000);

std::string Bytes(std::initializer_list<int> values);

// TCP sockets in the listening state that the process holds (IPv4 and IPv6).
size_t CountListeningTcpSockets(int iPid);
// One length-prefixed text of the reply: (length + 1) byte, then the text.
std::string Field(const std::string& strText);

// Accepts connections on a loopback port; reads each request up to its
// blank line and records it. While answering is on, replies with a small
// HTTP response (and keeps the connection open); otherwise stays silent.
class CHttpListener
{
public:
	CHttpListener();
	~CHttpListener();
	int Port() const { return m_iPort; }
	void SetAnswering(bool bAnswer) { m_bAnswer = bAnswer; }

	std::vector<std::string> Requests() const;
	size_t RequestCount() const;
	bool WaitForRequests(size_t sCount, int iTimeoutMs) const;
	// Connections the peer closed itself after sending its request.
	size_t ClosedByPeer() const { return m_sClosedByPeer; }

private:
	int m_iListenSocket;
	int m_iPort;
	std::atomic<bool> m_bAnswer;
	std::atomic<bool> m_bStop;
	std::atomic<size_t> m_sClosedByPeer;
	mutable std::mutex m_mutex;
	std::vector<std::string> m_requests;
	std::vector<std::thread> m_connectionThreads;
	std::thread m_acceptThread;

	void AcceptLoop();
	void ServeConnection(int iSocket);
};
// A server whose query responder listens on every address (no serverip), with the
// built-in web server off; a test adds its own settings in SetUp before Start.
class QueryServerFixture : public ::testing::Test
{
protected:
	ScriptedServer m_server;

	QueryServerFixture()
	{
		m_server.Unset("serverip");
		m_server.Set("httpserver", "http://127.0.0.1:1");
	}
	void TearDown() override { m_server.Stop(); }

	void StartServer() { ASSERT_TRUE(m_server.Start()) << m_server.Output(); }
	int QueryPort() const { return m_server.Port() + 1; }
};
} // namespace DiscoveryTest
