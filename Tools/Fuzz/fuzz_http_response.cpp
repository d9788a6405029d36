// CHttpClient's request and response handling: a loopback listener takes the client's
// request and answers with bytes from the input, in pieces, then closes.
//
// Input: byte 0, the client's mode:
//   bit 0 no header parsing, bit 1 a header handler, bit 2 a receive handler (with bit 1:
//   a file instead), bit 3 POST instead of GET, bit 4 a POST that expects no response,
//   bit 5 the listener keeps the connection open after the response (the request runs
//   into its time-out, shortened for the harness), bit 6 nobody listens (connect fails);
// byte 1: the piece size the response is sent in (1 + byte * 37);
// bytes 2-3: u16 filler length in units of 4 bytes, byte 4 the filler byte, byte 5 where
//   the filler goes into the response (at most its length): so a small input makes a
//   header block past HTTP_MAX_HEADER_SIZE or a body of many receive buffers;
// the rest: the response.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "FuzzCore.h"
#include "Network/CHttpClient.h"

namespace
{
int iListener = -1;
unsigned short usPort = 0;
unsigned short usClosedPort = 0;
unsigned int uiReceived = 0;
// The request time-out of a stalled response (shortened for the harness; read per check),
// and the normal one for every other request, so a busy machine never times those out.
const char* const kStallTimeoutMs = "20";
const char* const kNormalTimeoutMs = "30000";

void OnHeader(unsigned int, unsigned int, void*) {}

bool OnReceive(const char*, unsigned int uiSize, void*)
{
	uiReceived += uiSize;
	return (uiReceived & 1) != 0;
}

unsigned short BoundPort(int iSocket)
{
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	if (bind(iSocket, (sockaddr*)&address, sizeof(address)) != 0 ||
	    getsockname(iSocket, (sockaddr*)&address, &length) != 0)
		return 0;
	return ntohs(address.sin_port);
}

void Start()
{
	iListener = socket(AF_INET, SOCK_STREAM, 0);
	usPort = BoundPort(iListener);
	FuzzCore::Require(usPort != 0 && listen(iListener, 4) == 0, "the loopback listener did not open");
	// A port bound and never listened on: connecting to it is refused.
	int iClosed = socket(AF_INET, SOCK_STREAM, 0);
	usClosedPort = BoundPort(iClosed);
	FuzzCore::Require(usClosedPort != 0, "no closed loopback port");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	if (iListener < 0)
		Start();
	if (sSize < 6)
		return 0;

	unsigned char ucMode = pData[0];
	size_t sPiece = 1 + (size_t)pData[1] * 37;
	size_t sFiller = (size_t)(pData[2] | (pData[3] << 8)) * 4;
	std::string strResponse((const char*)pData + 6, sSize - 6);
	strResponse.insert(pData[5] < strResponse.size() ? pData[5] : strResponse.size(), sFiller, (char)pData[4]);
	if (sFiller && sPiece < 4096)
		sPiece = 4096;

	CHttpClient client;
	client.SetHost("127.0.0.1");
	client.SetPort((ucMode & 64) ? usClosedPort : usPort);
	client.ShouldParseHeaders((ucMode & 1) == 0);
	FILE* pFile = nullptr;
	if (ucMode & 2)
		client.SetHeaderHandler(OnHeader, nullptr);
	if ((ucMode & 4) && !(ucMode & 2))
		client.SetReceiveHandle(OnReceive, nullptr);
	else if (ucMode & 4)
	{
		pFile = fopen("/dev/null", "wb");
		client.SetFile(pFile);
	}
	bool bStall = (ucMode & 32) != 0;
	setenv("QRVT_TEST_HTTP_TIMEOUT_MS", bStall ? kStallTimeoutMs : kNormalTimeoutMs, 1);
	bool bExpectsResponse = !(ucMode & 8) || !(ucMode & 16);
	bool bAsked = (ucMode & 8) ? client.Post(bExpectsResponse, "/fuzz", "a=1&b=2", "application/x-www-form-urlencoded")
	                           : client.Get("/fuzz");
	if (ucMode & 64)
	{
		// Nobody listens: the request fails at once and says so.
		if (bAsked || client.GettingData() || client.GetLastError() != HTTP_ERROR_CONNECTION_FAILED)
			abort();
		if (pFile)
			fclose(pFile);
		return 0;
	}
	if (!bAsked || client.GettingData() != bExpectsResponse)
		abort();

	int iServer = accept(iListener, nullptr, nullptr);
	if (iServer < 0)
		abort();
	char szRequest[1024];
	if (recv(iServer, szRequest, sizeof(szRequest), 0) <= 0)
		abort();

	size_t sSent = 0;
	size_t sRounds = 0;
	while (client.GettingData())
	{
		if (sSent < strResponse.size())
		{
			size_t sNow = strResponse.size() - sSent < sPiece ? strResponse.size() - sSent : sPiece;
			ssize_t iSent = send(iServer, strResponse.data() + sSent, sNow, MSG_NOSIGNAL | MSG_DONTWAIT);
			if (iSent > 0)
				sSent += (size_t)iSent;
		}
		else if (iServer >= 0 && !bStall)
		{
			close(iServer);
			iServer = -1;
		}
		client.Process();
		// Each step either sends or reads (or, stalled, waits out a part of the time-out):
		// far more rounds than bytes means a hang.
		if (++sRounds > strResponse.size() * 2 + 1000)
			abort();
	}
	if (iServer >= 0)
		close(iServer);
	if (pFile)
		fclose(pFile);
	if (!bExpectsResponse)
		return 0;
	if (bStall)
	{
		// The request ends in its time-out, or whole when its header said so before.
		if (!client.GotData() && client.GetLastError() != HTTP_ERROR_REQUEST_TIMEOUT)
			abort();
		return 0;
	}
	if (!client.GotData() || client.GetData()->GetLength() > strResponse.size())
		abort();
	return 0;
}
