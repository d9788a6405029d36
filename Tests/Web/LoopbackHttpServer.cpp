#include "Web/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

long long SteadyMs()
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

CLoopbackHttpServer::CLoopbackHttpServer()
{
	m_iListenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	int iReuse = 1;
	setsockopt(m_iListenSocket, SOL_SOCKET, SO_REUSEADDR, &iReuse, sizeof(iReuse));
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 0 lets the system choose a free port; getsockname reads the chosen one back.
	address.sin_port = 0;
	bind(m_iListenSocket, (sockaddr*)&address, sizeof(address));
	listen(m_iListenSocket, 16);
	socklen_t length = sizeof(address);
	getsockname(m_iListenSocket, (sockaddr*)&address, &length);
	m_usPort = ntohs(address.sin_port);
}

CLoopbackHttpServer::~CLoopbackHttpServer()
{
	Stop();
}

void CLoopbackHttpServer::Serve(const std::vector<SPlannedResponse>& responses)
{
	m_thread = std::thread(&CLoopbackHttpServer::Run, this, responses);
}

void CLoopbackHttpServer::Stop()
{
	// The flag is set before the join, so the polling loops in Run, ReadRequest and PauseMs end
	// within one short wait.
	m_bStop = true;

	if (m_thread.joinable())
		m_thread.join();

	// Stop can run twice, explicitly and again from the destructor; the -1 guard skips the second
	// close.
	if (m_iListenSocket >= 0)
	{
		close(m_iListenSocket);
		m_iListenSocket = -1;
	}
}

bool CLoopbackHttpServer::PauseMs(int iMs)
{
	// Sleeps in 5 ms steps so Stop cuts a long pause short. Returns false when stopped.
	long long llEnd = SteadyMs() + iMs;

	while (!m_bStop && SteadyMs() < llEnd)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));

	return !m_bStop;
}

std::string CLoopbackHttpServer::ReadRequest(int iSocket)
{
	std::string strRequest;
	long long llEnd = SteadyMs() + 10000;

	while (!m_bStop && SteadyMs() < llEnd)
	{
		// Reads until the header block and its Content-Length body are in; 16 is the length of
		// "Content-Length: ". For "Content-Length: 11" it waits for the header end plus 4 plus 11
		// bytes. It also stops after 10 s, on close or error, or on Stop.
		size_t sHeaderEnd = strRequest.find("\r\n\r\n");

		if (sHeaderEnd != std::string::npos)
		{
			size_t sLength = 0;
			size_t sField = strRequest.find("Content-Length: ");

			if (sField != std::string::npos && sField < sHeaderEnd)
				sLength = (size_t)atoi(strRequest.c_str() + sField + 16);

			if (strRequest.size() >= sHeaderEnd + 4 + sLength)
				break;
		}

		pollfd pfd = {iSocket, POLLIN, 0};

		if (poll(&pfd, 1, 50) <= 0)
			continue;

		char szBuffer[4096];
		ssize_t iRead = recv(iSocket, szBuffer, sizeof(szBuffer), 0);

		if (iRead <= 0)
			break;

		strRequest.append(szBuffer, (size_t)iRead);
	}

	return strRequest;
}

void CLoopbackHttpServer::Run(std::vector<SPlannedResponse> responses)
{
	// Each planned response uses its own accepted connection, in order.
	for (const SPlannedResponse& response : responses)
	{
		int iSocket = -1;

		while (!m_bStop)
		{
			pollfd pfd = {m_iListenSocket, POLLIN, 0};

			if (poll(&pfd, 1, 50) > 0)
			{
				iSocket = accept(m_iListenSocket, nullptr, nullptr);
				break;
			}
		}

		// Stopped before a client connected: the remaining responses are never served.
		if (iSocket < 0)
			return;

		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_acceptTimes.push_back(SteadyMs());
		}

		std::string strRequest;

		// When the request is not read first, an empty string is recorded in its place, keeping
		// requests aligned with responses.
		if (response.bReadRequestFirst)
			strRequest = ReadRequest(iSocket);

		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_requests.push_back(strRequest);
		}

		// Notified after the lock is released; WaitForRequests rechecks the count itself.
		m_condition.notify_all();

		// Each piece is text followed by a pause in milliseconds; a pause of 0 sends the next
		// piece at once.
		for (const auto& piece : response.pieces)
		{
			if (!piece.first.empty())
				send(iSocket, piece.first.data(), piece.first.size(), MSG_NOSIGNAL);

			if (piece.second > 0)
				PauseMs(piece.second);
		}

		// Keeps the connection open without sending, so a client reading until close keeps
		// waiting.
		if (response.iHoldOpenMs > 0)
			PauseMs(response.iHoldOpenMs);

		// Closing marks the end of the body for clients that read until the connection closes.
		close(iSocket);
	}
}

bool CLoopbackHttpServer::WaitForRequests(size_t sCount, int iTimeoutMs)
{
	std::unique_lock<std::mutex> lock(m_mutex);
	return m_condition.wait_for(lock, std::chrono::milliseconds(iTimeoutMs),
	                            [&] { return m_requests.size() >= sCount; });
}

std::vector<std::string> CLoopbackHttpServer::GetRequests()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_requests;
}

std::vector<long long> CLoopbackHttpServer::GetAcceptTimes()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_acceptTimes;
}
