// CHttpClient's response reading: a loopback listener answers the client's request
// with the input bytes, in pieces, then closes. The first input byte picks the piece
// size and the client's mode (header parsing, receive handler, file, plain buffer).
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Network/CHttpClient.h"

namespace
{
int iListener = -1;
unsigned short usPort = 0;
unsigned int uiReceived = 0;

void OnHeader(unsigned int, unsigned int, void*) {}

bool OnReceive(const char*, unsigned int uiSize, void*)
{
	uiReceived += uiSize;
	return (uiReceived & 1) != 0;
}

void Start()
{
	iListener = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	if (bind(iListener, (sockaddr*)&address, sizeof(address)) != 0 || listen(iListener, 4) != 0 ||
	    getsockname(iListener, (sockaddr*)&address, &length) != 0)
		abort();
	usPort = ntohs(address.sin_port);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	if (iListener < 0)
		Start();
	if (sSize < 1)
		return 0;

	unsigned char ucMode = pData[0];
	size_t sPiece = 1 + (size_t)(ucMode >> 3) * 97;
	pData++;
	sSize--;

	CHttpClient client;
	client.SetHost("127.0.0.1");
	client.SetPort(usPort);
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
	if (!client.Get("/fuzz"))
		abort();

	int iServer = accept(iListener, nullptr, nullptr);
	if (iServer < 0)
		abort();
	char szRequest[1024];
	if (recv(iServer, szRequest, sizeof(szRequest), 0) <= 0)
		abort();

	size_t sSent = 0;
	int iRounds = 0;
	while (client.GettingData())
	{
		if (sSent < sSize)
		{
			size_t sNow = sSize - sSent < sPiece ? sSize - sSent : sPiece;
			ssize_t iSent = send(iServer, pData + sSent, sNow, MSG_NOSIGNAL | MSG_DONTWAIT);
			if (iSent > 0)
				sSent += (size_t)iSent;
		}
		else if (iServer >= 0)
		{
			close(iServer);
			iServer = -1;
		}
		client.Process();
		// Each step either sends or reads: far more rounds than bytes means a hang.
		if (++iRounds > (int)(sSize * 2 + 100))
			abort();
	}
	if (iServer >= 0)
		close(iServer);
	if (pFile)
		fclose(pFile);
	if (!client.GotData() || client.GetData()->GetLength() > sSize)
		abort();
	return 0;
}
