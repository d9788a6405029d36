#include "Web/WebTestUtil.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int ConnectLoopback(unsigned short usPort, const char* szSource)
{
	int iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address;

	if (szSource)
	{
		// The zeroed port lets the kernel choose one, so only the source address is fixed by this
		// bind.
		memset(&address, 0, sizeof(address));
		address.sin_family = AF_INET;
		inet_pton(AF_INET, szSource, &address.sin_addr);

		if (bind(iSocket, (sockaddr*)&address, sizeof(address)) != 0)
		{
			close(iSocket);
			return -1;
		}
	}

	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(usPort);

	if (connect(iSocket, (sockaddr*)&address, sizeof(address)) != 0)
	{
		close(iSocket);
		return -1;
	}

	return iSocket;
}

int HoldTcpPort(uint32_t uiAddress, unsigned short usPort)
{
	int iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (iSocket < 0)
		return -1;
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(uiAddress);
	address.sin_port = htons(usPort);
	if (bind(iSocket, (sockaddr*)&address, sizeof(address)) != 0 || listen(iSocket, 4) != 0)
	{
		close(iSocket);
		return -1;
	}
	return iSocket;
}

SHttpResult HttpGet(unsigned short usPort, const std::string& strPath)
{
	// The default wait for the whole reply is 5000 ms.
	return HttpGetFrom(nullptr, usPort, strPath, 5000);
}

SHttpResult HttpGetFrom(const char* szSource, unsigned short usPort, const std::string& strPath, int iTimeoutMs)
{
	SHttpResult result;
	int iSocket = ConnectLoopback(usPort, szSource);

	if (iSocket < 0)
		return result;

	sockaddr_in local;
	socklen_t length = sizeof(local);
	// The ephemeral port is recorded so a test can match it against the port a script's request
	// handler reports.
	getsockname(iSocket, (sockaddr*)&local, &length);
	result.usLocalPort = ntohs(local.sin_port);

	std::string strRequest = "GET " + strPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
	send(iSocket, strRequest.data(), strRequest.size(), MSG_NOSIGNAL);

	std::string strResponse;
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);

	while (std::chrono::steady_clock::now() < end)
	{
		pollfd pfd = {iSocket, POLLIN, 0};

		// Polling in 100 ms slices keeps the deadline checked even when no data arrives.
		if (poll(&pfd, 1, 100) <= 0)
			continue;

		char szBuffer[4096];
		ssize_t iRead = recv(iSocket, szBuffer, sizeof(szBuffer), 0);

		// Zero means the server closed the connection and a negative value is an error; both end
		// the reading.
		if (iRead <= 0)
			break;

		strResponse.append(szBuffer, (size_t)iRead);
	}

	close(iSocket);
	size_t sHeaderEnd = strResponse.find("\r\n\r\n");

	// Without a status line and a blank line, the result stays unanswered with status 0 and empty
	// text.
	if (strResponse.compare(0, 5, "HTTP/") != 0 || sHeaderEnd == std::string::npos)
		return result;

	result.bAnswered = true;
	// Offset 9 skips "HTTP/1.0 ", so "HTTP/1.0 404 Not Found" gives 404.
	result.iStatus = atoi(strResponse.c_str() + 9);
	result.strHeaders = strResponse.substr(0, sHeaderEnd);
	result.strBody = strResponse.substr(sHeaderEnd + 4);
	return result;
}

bool TcpConnectable(unsigned short usPort)
{
	int iSocket = ConnectLoopback(usPort);

	if (iSocket < 0)
		return false;

	close(iSocket);
	return true;
}

unsigned int ChecksumRegister(const std::string& strBytes)
{
	unsigned int uiRegister = 0xFFFFFFFF;

	for (unsigned char ucByte : strBytes)
	{
		uiRegister ^= ucByte;

		// This is a bitwise reflected CRC-32: the mask is all ones only when the low bit is set.
		// No final inversion follows.
		for (int i = 0; i < 8; i++)
			uiRegister = (uiRegister >> 1) ^ (0xEDB88320 & (0u - (uiRegister & 1)));
	}

	return uiRegister;
}

std::vector<uint8_t> RegisterBytes(unsigned int uiRegister)
{
	// For example, 0x11223344 gives the bytes 44 33 22 11.
	return {(uint8_t)uiRegister, (uint8_t)(uiRegister >> 8), (uint8_t)(uiRegister >> 16), (uint8_t)(uiRegister >> 24)};
}
