/*
 * Loopback network helpers for the discovery tests. They cover a UDP client that sends a query and
 * waits for one reply, a /proc scan that counts a process's listening TCP sockets, builders for
 * length-prefixed byte fields, and an HTTP listener that records each request it receives.
 * CHttpListener binds a kernel-chosen port in its constructor and runs an accept thread, which
 * starts one thread per connection. Those threads share the request list under m_mutex, and the
 * destructor sets m_bStop and joins them all.
 */
#include "DiscoveryTestUtil.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DiscoveryTest
{
static sockaddr_in Loopback(int iPort)
{
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons((unsigned short)iPort);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return address;
}

CUdpClient::CUdpClient(const char* szSource)
{
	m_iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = Loopback(0);
	// szSource replaces the loopback address as the local address. The port stays 0, so the kernel
	// chooses it.
	inet_pton(AF_INET, szSource, &address.sin_addr);
	// A failed bind closes the socket and leaves -1, so later sends and receives fail.
	if (m_iSocket != -1 && bind(m_iSocket, (sockaddr*)&address, sizeof(address)) != 0)
	{
		close(m_iSocket);
		m_iSocket = -1;
	}
}

CUdpClient::~CUdpClient()
{
	if (m_iSocket != -1)
		close(m_iSocket);
}

bool CUdpClient::SendTo(int iPort, const std::string& strData)
{
	sockaddr_in address = Loopback(iPort);
	// This is true only when the whole datagram was sent.
	return sendto(m_iSocket, strData.data(), strData.size(), 0, (sockaddr*)&address, sizeof(address)) ==
	       (ssize_t)strData.size();
}

bool CUdpClient::Receive(std::string& strData, int iTimeoutMs)
{
	pollfd pfd = {m_iSocket, POLLIN, 0};
	// Returns false on a timeout (poll gives 0) or a poll error, without reading.
	if (poll(&pfd, 1, iTimeoutMs) <= 0)
		return false;

	// 64 KiB is more than the largest UDP datagram, so a reply is never cut.
	char buffer[65536];
	ssize_t iReceived = recv(m_iSocket, buffer, sizeof(buffer), 0);
	if (iReceived < 0)
		return false;

	strData.assign(buffer, (size_t)iReceived);
	return true;
}

// One round: a fresh client sends "QRVT" and waits for one reply. Any failure returns "", which
// cannot be told apart from an empty reply.
std::string Query(int iPort, int iTimeoutMs)
{
	CUdpClient client;
	std::string strReply;
	if (!client.SendTo(iPort, "QRVT") || !client.Receive(strReply, iTimeoutMs))
		return "";
	return strReply;
}

// Repeats Query every 150 ms until the reply equals strExpected or the deadline passes, then
// returns the last reply so the caller can show what came instead. Because the last Query may
// itself wait iTimeoutMs, the total can exceed iTimeoutMs by one more query.
std::string QueryUntil(int iPort, const std::string& strExpected, int iTimeoutMs)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	std::string strReply = Query(iPort, iTimeoutMs);
	while (strReply != strExpected && std::chrono::steady_clock::now() < end)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(150));
		strReply = Query(iPort, iTimeoutMs);
	}
	return strReply;
}

// Collects socket inodes from the targets of the process's /proc fd links. It then counts the rows
// of the kernel's IPv4 and IPv6 TCP tables whose inode is among them and whose state is "0A", the
// listening state. If the fd directory cannot be opened, no inodes are found and the result is 0.
size_t CountListeningTcpSockets(int iPid)
{
	std::set<std::string> inodes;
	std::string strFdDir = "/proc/" + std::to_string(iPid) + "/fd";
	if (DIR* pDir = opendir(strFdDir.c_str()))
	{
		while (dirent* pEntry = readdir(pDir))
		{
			char szTarget[256];
			ssize_t iLength = readlink((strFdDir + "/" + pEntry->d_name).c_str(), szTarget, sizeof(szTarget) - 1);
			if (iLength <= 0)
				continue;
			szTarget[iLength] = '\0';
			std::string strTarget(szTarget);
			// A socket link reads like "socket:[12345]". substr drops the 8-character prefix and
			// the closing bracket, leaving "12345".
			if (strTarget.compare(0, 8, "socket:[") == 0)
				inodes.insert(strTarget.substr(8, strTarget.size() - 9));
		}
		closedir(pDir);
	}

	size_t sCount = 0;
	for (const char* szTable : {"/proc/net/tcp", "/proc/net/tcp6"})
	{
		std::ifstream table(szTable);
		std::string strLine;
		// Skips the column header line.
		std::getline(table, strLine);
		while (std::getline(table, strLine))
		{
			// sl local remote st tx:rx tr:when retrnsmt uid timeout inode
			std::istringstream fields(strLine);
			std::string sl, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
			fields >> sl >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
			if (state == "0A" && inodes.count(inode))
				sCount++;
		}
	}
	return sCount;
}

// Each int keeps only its low 8 bits, so 256 would become 0.
std::string Bytes(std::initializer_list<int> values)
{
	std::string out;
	for (int value : values)
		out += (char)(unsigned char)value;
	return out;
}

std::string Field(const std::string& strText)
{
	// Adds a one-byte prefix of length plus one, then the text: "abc" gives byte 4 followed by
	// "abc". Because of the & 0xFF, a 255-character text wraps to a prefix of 0.
	return Bytes({(int)((strText.size() + 1) & 0xFF)}) + strText;
}

CHttpListener::CHttpListener() : m_iPort(0), m_bAnswer(false), m_bStop(false), m_sClosedByPeer(0)
{
	// Not inherited by the server processes the tests start.
	m_iListenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	int iReuse = 1;
	setsockopt(m_iListenSocket, SOL_SOCKET, SO_REUSEADDR, &iReuse, sizeof(iReuse));
	sockaddr_in address = Loopback(0);
	if (bind(m_iListenSocket, (sockaddr*)&address, sizeof(address)) == 0 && listen(m_iListenSocket, 16) == 0)
	{
		socklen_t length = sizeof(address);
		// Since port 0 was bound, getsockname reads back the port the kernel chose. The accept
		// thread starts only when bind and listen succeed, so m_iPort stays 0 on failure.
		getsockname(m_iListenSocket, (sockaddr*)&address, &length);
		m_iPort = ntohs(address.sin_port);
		m_acceptThread = std::thread(&CHttpListener::AcceptLoop, this);
	}
}

CHttpListener::~CHttpListener()
{
	// The accept loop and the connection loops check m_bStop between 50 ms polls, so the joins end
	// soon after. The accept thread is joined first because it is the one appending to
	// m_connectionThreads.
	m_bStop = true;
	if (m_acceptThread.joinable())
		m_acceptThread.join();
	for (std::thread& thread : m_connectionThreads)
		thread.join();
	close(m_iListenSocket);
}

void CHttpListener::AcceptLoop()
{
	while (!m_bStop)
	{
		pollfd pfd = {m_iListenSocket, POLLIN, 0};
		// Timeouts and poll errors just go around the loop, so m_bStop is checked at least every
		// 50 ms.
		if (poll(&pfd, 1, 50) <= 0)
			continue;

		int iSocket = accept4(m_iListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
		// Only this thread appends to m_connectionThreads; the destructor reads it only after this
		// thread has been joined.
		if (iSocket != -1)
			m_connectionThreads.emplace_back(&CHttpListener::ServeConnection, this, iSocket);
	}
}

void CHttpListener::ServeConnection(int iSocket)
{
	std::string strRequest;
	bool bComplete = false;
	bool bClosed = false;
	// A connection is served for at most 15 seconds, or until the peer closes it or m_bStop is
	// set.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
	while (!m_bStop && std::chrono::steady_clock::now() < deadline)
	{
		pollfd pfd = {iSocket, POLLIN, 0};
		if (poll(&pfd, 1, 50) <= 0)
			continue;

		char buffer[4096];
		ssize_t iReceived = recv(iSocket, buffer, sizeof(buffer), 0);
		// 0 means the peer closed the connection, and a receive error is treated the same way.
		if (iReceived <= 0)
		{
			bClosed = true;
			break;
		}

		// Once the request is recorded, further data is read and dropped, only so that the peer's
		// close is noticed.
		if (bComplete)
			continue;

		strRequest.append(buffer, (size_t)iReceived);
		// The blank line that ends the headers marks the request as complete; no body is waited
		// for.
		if (strRequest.find("\r\n\r\n") != std::string::npos)
		{
			bComplete = true;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_requests.push_back(strRequest);
			}

			if (m_bAnswer)
			{
				const char* szAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
				send(iSocket, szAnswer, strlen(szAnswer), MSG_NOSIGNAL);
			}
		}
	}

	// Counts only connections the peer closed after sending a full request, not ones ended by the
	// deadline or by m_bStop.
	if (bComplete && bClosed)
		m_sClosedByPeer++;
	close(iSocket);
}

std::vector<std::string> CHttpListener::Requests() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_requests;
}

size_t CHttpListener::RequestCount() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_requests.size();
}

// Checks RequestCount every 20 ms. Returns true once at least sCount requests have arrived, and
// false once the deadline passes.
bool CHttpListener::WaitForRequests(size_t sCount, int iTimeoutMs) const
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	while (RequestCount() < sCount)
	{
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return true;
}
} // namespace DiscoveryTest
