// Helpers shared by the web tests: plain HTTP requests made with raw sockets (independent
// of the server's own HTTP client), held ports and the checksums clients are given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SHttpResult
{
	bool bAnswered = false;
	int iStatus = 0;
	std::string strHeaders;
	std::string strBody;
	// The local port the request was sent from (what the server sees as remote port).
	unsigned short usLocalPort = 0;
};

// One HTTP/1.0 GET to 127.0.0.1:usPort, read until the server closes; bounded (5 s).
SHttpResult HttpGet(unsigned short usPort, const std::string& strPath);
// The same from another loopback source address (such as "127.0.0.2"), waiting up to iTimeoutMs.
SHttpResult HttpGetFrom(const char* szSource, unsigned short usPort, const std::string& strPath, int iTimeoutMs);

// A TCP socket connected to 127.0.0.1:usPort, from the loopback address szSource (such as
// "127.0.0.2") when given; -1 when it cannot connect. The caller closes it.
int ConnectLoopback(unsigned short usPort, const char* szSource = nullptr);
// Whether a TCP connection to 127.0.0.1:usPort is accepted.
bool TcpConnectable(unsigned short usPort);
// A listening TCP socket on that IPv4 address (host order, e.g. INADDR_LOOPBACK) and port,
// holding the port for a test; -1 when it cannot be had. The caller closes it.
int HoldTcpPort(uint32_t uiAddress, unsigned short usPort);

// The CRC-32 register as the server announces it (the CRC-32 with every bit inverted).
unsigned int ChecksumRegister(const std::string& strBytes);
// The register as it lies in memory on the server: least significant byte first.
std::vector<uint8_t> RegisterBytes(unsigned int uiRegister);
