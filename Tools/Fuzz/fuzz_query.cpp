// The UDP query responder. Byte 0 % 3 picks what the rest of the input feeds:
//   0 the reply builder, with its fields read from the input: u8 length and the server
//     name, u8 length and the game mode text, u8 nickname count and per nickname u8
//     length and text, s32 player count, s32 player limit, u8 flags (bit 0 password,
//     bit 1 season), u16 size limit (600 and up). The reply must be well formed, list a
//     front part of the nicknames, and stay within the limit;
//   1 the rate limiter (a token bucket per source address in a table of its own size, and
//     a budget for all): u8 rate a second, u8 table size - 1, u16 budget a second, then
//     steps of u8 address and u16 milliseconds passed. The table never holds more
//     addresses than its size, and without limits every query is answered;
//   2 a datagram to a running CQuery over loopback (the rest of the input, whose nicknames
//     in pieces of 20 bytes are the published player table); a query must be answered
//     with a well-formed reply.
// Only mode 2 waits for the responder thread; the other two run at full speed.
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
#include "Entities/World.h"
#include "Network/CPlayerSnapshot.h"

namespace
{
int iClient = -1;
sockaddr_in serverAddress;
// What the responder reads: the game mode text, the season and the published players.
SWorld world;
CQuery* pQuery = nullptr;

// Reads the input front to back; past its end every read gives zeros.
struct SReader
{
	const uint8_t* pData;
	size_t sLeft;
	uint32_t Take(int iBytes)
	{
		uint32_t uiValue = 0;
		for (int i = 0; i < iBytes; ++i)
			uiValue |= (uint32_t)Byte() << (8 * i);
		return uiValue;
	}
	uint8_t Byte()
	{
		if (!sLeft)
			return 0;
		sLeft--;
		return *pData++;
	}
	std::string Text()
	{
		size_t sLength = Byte();
		if (sLength > sLeft)
			sLength = sLeft;
		std::string strText((const char*)pData, sLength);
		pData += sLength;
		sLeft -= sLength;
		return strText;
	}
};

// Walks a reply; false when a length runs past its end or the count of listed nicknames
// is not sNicks (npos: any).
bool WellFormed(const std::string& strReply, size_t sNicks, size_t* psListed = nullptr)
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
	if (sOffset >= strReply.size())
		return false;
	sOffset++; // password flag
	size_t sListed = 0;
	while (sOffset + 1 < strReply.size())
	{
		if (!skipText())
			return false;
		sListed++;
	}
	if (psListed)
		*psListed = sListed;
	return sOffset + 1 == strReply.size() && (sNicks == std::string::npos || sListed == sNicks);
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
	FuzzCore::Require(iPort != 0, "no free loopback port for the query socket");
	pQuery = new CQuery((unsigned short)(iPort + 1), world);
	FuzzCore::Require(pQuery->GetSocket() != -1, "the query socket did not open");
	// Every input is a query from the same source: none may go unanswered.
	pQuery->SetRateLimit(0);
	pQuery->SetReplyBudget(0);
	iClient = socket(AF_INET, SOCK_DGRAM, 0);
	memset(&serverAddress, 0, sizeof(serverAddress));
	serverAddress.sin_family = AF_INET;
	serverAddress.sin_port = htons((unsigned short)(iPort + 1));
	serverAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

void FuzzReply(SReader& reader)
{
	SQueryReplyData data;
	data.strHostName = String(reader.Text());
	data.strGameModeText = String(reader.Text());
	unsigned int uiNicks = reader.Byte() % 64;
	for (unsigned int i = 0; i < uiNicks; ++i)
		data.nicks.push_back(String(reader.Text()));
	data.iPlayerCount = (int)reader.Take(4);
	data.iMaxPlayers = (int)reader.Take(4);
	uint8_t ucFlags = reader.Byte();
	data.bPassworded = ucFlags & 1;
	data.bSummer = (ucFlags & 2) != 0;
	size_t sLimit = 600 + reader.Take(2) % 1400;

	std::string strReply = CQuery::BuildReply(data, sLimit);
	size_t sListed = 0;
	if (!WellFormed(strReply, std::string::npos, &sListed) || strReply.size() > sLimit || sListed > data.nicks.size())
		abort();
	// The listed nicknames are the front of the list, each whole.
	size_t sOffset = strReply.size() - 1;
	for (size_t i = sListed; i-- > 0;)
		sOffset -= 1 + data.nicks[i].GetLength();
	for (size_t i = 0; i < sListed; ++i)
	{
		if (strReply.compare(sOffset + 1, data.nicks[i].GetLength(), data.nicks[i].Get(), data.nicks[i].GetLength()))
			abort();
		sOffset += 1 + data.nicks[i].GetLength();
	}
	// A nickname that would have fitted was not left out.
	if (sListed < data.nicks.size() && strReply.size() + 1 + data.nicks[sListed].GetLength() <= sLimit)
		abort();
}

void FuzzRateLimiter(SReader& reader)
{
	unsigned int uiRate = reader.Byte();
	size_t sTable = (size_t)reader.Byte() + 1;
	unsigned int uiBudget = reader.Take(2);
	unsigned int uiNow = 1000000;
	CQueryRateLimiter limiter(uiRate, sTable, uiBudget);
	while (reader.sLeft >= 3)
	{
		uint32_t uiAddress = 0x7F000000u | reader.Byte();
		uiNow += reader.Take(2);
		CQueryRateLimiter::EVerdict eVerdict = limiter.Check(uiAddress, uiNow);
		if (limiter.AddressCount() > sTable)
			abort();
		if (uiRate == 0 && uiBudget == 0 && eVerdict != CQueryRateLimiter::EVerdict::Reply)
			abort();
	}
}

void FuzzDatagram(const uint8_t* pData, size_t sSize)
{
	SPlayerSnapshot players;
	for (size_t s = 0; s < sSize && players.nicks.size() < 16; s += 20)
	{
		players.ids.push_back((EntityId)players.nicks.size());
		players.nicks.push_back(String(std::string((const char*)pData + s, sSize - s < 20 ? sSize - s : 20)));
	}
	players.uiCount = (unsigned int)players.nicks.size();
	world.playerSnapshot.Publish(players);

	bool bQuery = CQuery::IsQuery((const char*)pData, (int)sSize);
	if (!bQuery)
	{
		sendto(iClient, pData, sSize, 0, (sockaddr*)&serverAddress, sizeof(serverAddress));
		return;
	}

	// A query is sent up to three times, as a client would. The datagrams before it are
	// sent without waiting, and on a starved machine they can fill the responder's receive
	// buffer, where the kernel drops the next one: a lost datagram is UDP, an unanswered
	// query after three sends a finding. A reply that comes after its wait belongs to an
	// earlier send and is read off before the next.
	char szBuffer[65536];
	for (int iSend = 0; iSend < 3; ++iSend)
	{
		while (recv(iClient, szBuffer, sizeof(szBuffer), MSG_DONTWAIT) > 0)
		{
		}
		sendto(iClient, pData, sSize, 0, (sockaddr*)&serverAddress, sizeof(serverAddress));
		// The responder thread wakes on the datagram; a generous bound for a busy machine.
		pollfd pfd = {iClient, POLLIN, 0};
		if (poll(&pfd, 1, 5000) != 1)
			continue;
		ssize_t iReceived = recv(iClient, szBuffer, sizeof(szBuffer), 0);
		if (iReceived < 0 || !WellFormed(std::string(szBuffer, (size_t)iReceived), std::string::npos))
			abort();
		return;
	}
	abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	if (!pQuery)
		Start();
	if (sSize < 1)
		return 0;

	SReader reader{pData + 1, sSize - 1};
	switch (pData[0] % 3)
	{
		case 0:
			FuzzReply(reader);
			break;
		case 1:
			FuzzRateLimiter(reader);
			break;
		default:
			FuzzDatagram(pData + 1, sSize - 1);
			break;
	}
	return 0;
}
