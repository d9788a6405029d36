// The UDP query responder: any datagram to the query socket, sent over loopback to a
// running CQuery, plus the reply builder with texts from the input. Every reply that
// comes back must be a well-formed one (the tag, then length-prefixed fields).
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "Discovery/CQuery.h"
#include "FuzzCore.h"

namespace
{
int iClient = -1;
sockaddr_in serverAddress;
CQuery* pQuery = nullptr;

// Walks a reply; false when a length runs past its end.
bool WellFormed(const std::string& strReply, size_t sNicks)
{
	if (strReply.compare(0, QUERY_TAG_LENGTH, QUERY_TAG) != 0)
		return false;
	size_t sOffset = QUERY_TAG_LENGTH;
	auto skipText = [&]() -> bool
	{
		if (sOffset >= strReply.size())
			return false;
		sOffset += 1 + (((unsigned char)strReply[sOffset] + 255) & 0xFF);
		return sOffset <= strReply.size();
	};
	for (int i = 0; i < 4; ++i)
	{
		if (!skipText())
			return false;
	}
	sOffset++; // password flag
	for (size_t i = 0; i < sNicks; ++i)
	{
		if (!skipText())
			return false;
	}
	return sOffset + 1 == strReply.size();
}

void Start()
{
	int iPort = 0;
	srand((unsigned int)getpid());
	for (int i = 0; i < 200 && !iPort; ++i)
	{
		int iCandidate = 20000 + (rand() % 20000) * 2;
		if (FuzzCore::PortsFree(iCandidate))
			iPort = iCandidate;
	}
	pQuery = new CQuery((unsigned short)(iPort + 1));
	// Every input is a query from the same source: none may go unanswered.
	pQuery->SetRateLimit(0);
	iClient = socket(AF_INET, SOCK_DGRAM, 0);
	memset(&serverAddress, 0, sizeof(serverAddress));
	serverAddress.sin_family = AF_INET;
	serverAddress.sin_port = htons((unsigned short)(iPort + 1));
	serverAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	if (!pQuery)
		Start();

	// The reply builder, with short texts cut from the input (names under 255 bytes,
	// which is all the length byte can say).
	SQueryReplyData data;
	std::string strInput((const char*)pData, sSize);
	data.strHostName = String(strInput.substr(0, 40));
	data.strGameModeText = String(strInput.size() > 40 ? strInput.substr(40, 40) : std::string());
	for (size_t s = 80; s < strInput.size() && data.nicks.size() < 16; s += 20)
		data.nicks.push_back(String(strInput.substr(s, 20)));
	data.iPlayerCount = (int)data.nicks.size();
	data.iMaxPlayers = sSize > 0 ? (int)(int8_t)pData[0] * 1000 : 0;
	std::string strBuilt = CQuery::BuildReply(data);
	if (!WellFormed(strBuilt, data.nicks.size()))
		abort();

	bool bQuery = CQuery::IsQuery((const char*)pData, (int)sSize);
	sendto(iClient, pData, sSize, 0, (sockaddr*)&serverAddress, sizeof(serverAddress));
	if (!bQuery)
		return 0;

	// A query is answered within a burst (50 ms); wait a little longer.
	pollfd pfd = {iClient, POLLIN, 0};
	if (poll(&pfd, 1, 500) != 1)
		abort();
	char szBuffer[65536];
	ssize_t iReceived = recv(iClient, szBuffer, sizeof(szBuffer), 0);
	if (iReceived < 0 || !WellFormed(std::string(szBuffer, (size_t)iReceived), 0))
		abort();
	return 0;
}
