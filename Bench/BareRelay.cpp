// bench_bare_relay: the floor the relay benchmark compares the server with. A RakNet peer
// built from the same sources with the same RPC4 plug-in that admits any client, answers
// "RPC_InitialData" with the client's id and relays every "RPC_PlayerSync" record to every
// other client the obvious way: one broadcast, low priority, unreliable sequenced, on its
// own ordering channel. No players, scripts, events, ping answers or checks beyond the
// record's size.
//
//   bench_bare_relay <port> <max clients>
//
// Binds to 127.0.0.1 only. Prints "bare relay ready" once it listens; ends on "exit" or at
// the end of standard input, and by itself after ten minutes in any case.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "RPC4Plugin.h"
#include "RakPeerInterface.h"
#include "RakSleep.h"

namespace
{
const size_t ON_FOOT_RECORD_SIZE = 64;
const int MAX_RUN_SECONDS = 600;
// The server's main loop sleeps as long between passes.
const int LOOP_SLEEP_MS = 5;

RakNet::RPC4* pRPC = nullptr;

void WriteText(RakNet::BitStream* pBitStream, const char* szText)
{
	unsigned short usLength = (unsigned short)strlen(szText);
	pBitStream->Write(usLength);
	pBitStream->WriteAlignedBytes((const unsigned char*)szText, usLength);
}

void InitialData(RakNet::BitStream*, RakNet::Packet* pPacket)
{
	RakNet::BitStream answer;
	answer.WriteCompressed((uint32_t)pPacket->systemAddress.systemIndex);
	answer.Write((uint32_t)0xFFFFFFFF);
	WriteText(&answer, "bare relay");
	answer.Write((int32_t)1000);
	WriteText(&answer, "");
	answer.Write((int32_t)0);
	answer.Write(false);
	WriteText(&answer, "");
	pRPC->Call("RPC_InitialData", &answer, HIGH_PRIORITY, RELIABLE, 0, pPacket->systemAddress, false);
}

void PlayerSync(RakNet::BitStream* pBitStream, RakNet::Packet* pPacket)
{
	unsigned char record[ON_FOOT_RECORD_SIZE];
	if (pBitStream->GetNumberOfUnreadBits() < ON_FOOT_RECORD_SIZE * 8 ||
	    !pBitStream->Read((char*)record, ON_FOOT_RECORD_SIZE))
		return;
	RakNet::BitStream relay;
	relay.WriteCompressed((uint32_t)pPacket->systemAddress.systemIndex);
	relay.WriteCompressed((uint16_t)0);
	relay.Write((const char*)record, ON_FOOT_RECORD_SIZE);
	pRPC->Call("RPC_PlayerSync", &relay, LOW_PRIORITY, UNRELIABLE_SEQUENCED, 1, pPacket->systemAddress, true);
}
} // namespace

int main(int argc, char** argv)
{
	int iPort = argc > 2 ? atoi(argv[1]) : 0;
	int iMaxClients = argc > 2 ? atoi(argv[2]) : 0;
	if (iPort <= 0 || iPort > 65535 || iMaxClients <= 0 || iMaxClients > 1000)
	{
		fprintf(stderr, "usage: %s <port> <max clients (1-1000)>\n", argv[0]);
		return 2;
	}

	RakNet::RakPeerInterface* pPeer = RakNet::RakPeerInterface::GetInstance();
	pRPC = RakNet::RPC4::GetInstance();
	pPeer->AttachPlugin(pRPC);
	pRPC->RegisterFunction("RPC_InitialData", InitialData);
	pRPC->RegisterFunction("RPC_PlayerSync", PlayerSync);

	RakNet::SocketDescriptor socketDescriptor((unsigned short)iPort, "127.0.0.1");
	if (pPeer->Startup((unsigned int)iMaxClients, &socketDescriptor, 1) != RakNet::RAKNET_STARTED)
	{
		fprintf(stderr, "bare relay: cannot listen on 127.0.0.1:%d\n", iPort);
		return 1;
	}
	pPeer->SetMaximumIncomingConnections((unsigned short)iMaxClients);

	std::atomic<bool> bStop(false);
	std::thread console(
	    [&bStop]()
	    {
		    std::string strLine;
		    while (std::getline(std::cin, strLine))
		    {
			    if (strLine == "exit")
				    break;
		    }
		    bStop = true;
	    });
	console.detach();

	printf("bare relay ready\n");
	fflush(stdout);

	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(MAX_RUN_SECONDS);
	while (!bStop && std::chrono::steady_clock::now() < end)
	{
		for (RakNet::Packet* pPacket = pPeer->Receive(); pPacket;
		     pPeer->DeallocatePacket(pPacket), pPacket = pPeer->Receive())
		{
		}
		RakSleep(LOOP_SLEEP_MS);
	}

	pPeer->Shutdown(100);
	pPeer->DetachPlugin(pRPC);
	RakNet::RPC4::DestroyInstance(pRPC);
	RakNet::RakPeerInterface::DestroyInstance(pPeer);
	return 0;
}
