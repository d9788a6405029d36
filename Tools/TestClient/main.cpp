// qrvt-testclient: connects to a server like a game client would, joins, and prints every
// RPC the server sends with its decoded fields. Useful to watch a live server and as the
// seed of a load tester.
//
//   qrvt-testclient <host> <port> [-password P] [-nick N] [-serial S] [-seconds T]
//                   [-chat TEXT] [-clients N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Support/TestClient.h"

namespace
{
	void Print(size_t uiClient, const TestClient::RPC& rpc)
	{
		printf("[%zu] %s (%zu bytes)", uiClient, rpc.name.c_str(), rpc.payload.size());
		for(const TestClient::Field& field : rpc.fields)
		{
			if(field.type == "str")
				printf(" %s=\"%s\"", field.name.c_str(), field.text.c_str());
			else if(field.type == "raw")
				printf(" %s=<%zu bytes>", field.name.c_str(), field.raw.size());
			else if(field.type == "f32")
				printf(" %s=%g", field.name.c_str(), field.f);
			else if(field.type == "vec")
				printf(" %s=(%g, %g, %g)", field.name.c_str(), field.vec[0], field.vec[1], field.vec[2]);
			else if(field.type == "cs32" || field.type == "s32")
				printf(" %s=%lld", field.name.c_str(), (long long)field.s);
			else
				printf(" %s=%llu", field.name.c_str(), (unsigned long long)field.u);
		}
		if(rpc.known && !rpc.complete)
			printf(" [payload shorter than expected]");
		printf("\n");
	}
}

int main(int argc, char** argv)
{
	if(argc < 3)
	{
		fprintf(stderr, "usage: %s <host> <port> [-password P] [-nick N] [-serial S] [-seconds T] [-chat TEXT] [-clients N]\n", argv[0]);
		return 2;
	}
	std::string strHost = argv[1];
	unsigned short usPort = (unsigned short)atoi(argv[2]);
	std::string strPassword, strNick = "TestClient", strSerial = "TESTCLIENT", strChat;
	int iSeconds = 10;
	size_t uiClients = 1;
	for(int i = 3; i + 1 < argc; i += 2)
	{
		std::string strKey = argv[i];
		std::string strValue = argv[i + 1];
		if(strKey == "-password")
			strPassword = strValue;
		else if(strKey == "-nick")
			strNick = strValue;
		else if(strKey == "-serial")
			strSerial = strValue;
		else if(strKey == "-seconds")
			iSeconds = atoi(strValue.c_str());
		else if(strKey == "-chat")
			strChat = strValue;
		else if(strKey == "-clients")
			uiClients = (size_t)atoi(strValue.c_str());
	}

	std::vector<std::unique_ptr<TestClient>> clients;
	for(size_t i = 0; i < uiClients; i++)
	{
		std::unique_ptr<TestClient> pClient(new TestClient());
		if(!pClient->Connect(strHost, usPort, strPassword))
		{
			fprintf(stderr, "client %zu: connection failed (RakNet message %u)\n", i, pClient->GetConnectResult());
			return 1;
		}
		std::string strClientNick = uiClients > 1 ? strNick + std::to_string(i) : strNick;
		if(!pClient->Join(strClientNick, strSerial))
			fprintf(stderr, "client %zu: not admitted as %s\n", i, strClientNick.c_str());
		clients.push_back(std::move(pClient));
	}

	if(!strChat.empty())
	{
		RakNet::BitStream payload;
		bool bCommand = strChat[0] == '/';
		payload.Write(bCommand);
		payload.Write((uint16_t)strChat.size());
		payload.WriteAlignedBytes((const unsigned char*)strChat.data(), (unsigned int)strChat.size());
		clients[0]->SendRPC("RPC_PlayerChat", &payload);
	}

	std::vector<size_t> printed(clients.size(), 0);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
	while(std::chrono::steady_clock::now() < deadline)
	{
		for(size_t i = 0; i < clients.size(); i++)
		{
			clients[i]->Pump();
			const std::vector<TestClient::RPC>& received = clients[i]->Received();
			for(; printed[i] < received.size(); printed[i]++)
				Print(i, received[printed[i]]);
		}
		fflush(stdout);
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	for(std::unique_ptr<TestClient>& pClient : clients)
		pClient->Disconnect();
	return 0;
}
