// The number of players one address may have at once ("maxplayersperaddress"), against
// the real server; every client of the tests comes from 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include "NetworkTestSupport.h"

namespace
{
// Joins clients until one is refused or iMax have joined; returns how many joined.
size_t JoinUntilRefused(ScriptedServer& server, int iMax, std::vector<std::unique_ptr<TestClient>>* pClients,
                        TestClient::RPC* pReject)
{
	size_t uiJoined = 0;
	for (int i = 0; i < iMax; i++)
	{
		std::unique_ptr<TestClient> pClient = server.Connect();
		if (!pClient)
			break;
		pClient->SendInitialData(433, "P" + std::to_string(i), "SERIAL" + std::to_string(i));
		bool bJoined = false;
		for (int iWait = 0; iWait < 500; iWait++)
		{
			pClient->Pump();
			if (pClient->Count("RPC_InitialData") > 0)
			{
				bJoined = true;
				break;
			}
			if (pClient->Count("RPC_ConnectionRejected") > 0)
			{
				*pReject = pClient->Received("RPC_ConnectionRejected")[0];
				break;
			}
			usleep(10000);
		}
		pClients->push_back(std::move(pClient));
		if (!bJoined)
			break;
		uiJoined++;
	}
	return uiJoined;
}

// The limit counts connections, joined or not, so the connection over it is refused as soon
// as it is made (before it could send its handshake) and then closed.
std::string Refused(int iLimit)
{
	return " refused. (Too many connections from 127.0.0.1 - at most " + std::to_string(iLimit) + ")";
}
} // namespace

TEST(PlayersPerAddressTest, ThirdClientOfAnAddressIsRefusedWithLimitTwo)
{
	ScriptedServer server;
	// On the command line, which the server keeps in config.xml.
	ASSERT_TRUE(server.Start({"-maxplayersperaddress", "2"}));
	EXPECT_NE(std::string::npos, server.ReadFile("config.xml").find("<maxplayersperaddress>2</maxplayersperaddress>"));

	std::vector<std::unique_ptr<TestClient>> clients;
	TestClient::RPC reject;
	EXPECT_EQ(2u, JoinUntilRefused(server, 3, &clients, &reject));
	ASSERT_EQ(3u, clients.size());
	// Reason 2, the one a client already knows for "this server does not take you".
	EXPECT_EQ(std::vector<uint8_t>({0x02, 0x80}), reject.payload);
	EXPECT_TRUE(server.WaitForLog(
	    "[rejected] Connection from 127.0.0.1:" + std::to_string(clients[2]->GetLocalPort()) + Refused(2), 3000))
	    << server.Output();
	EXPECT_EQ(1u, server.CountOutput("[rejected] "));

	// The refused connection is closed after its refusal; a slot freed by a leaving player
	// is taken by a new connection.
	EXPECT_TRUE(clients[2]->WaitForDisconnect(10000));
	clients[0]->Disconnect();
	ASSERT_TRUE(server.WaitForOutput("[quit] P0 has left"));
	EXPECT_TRUE(server.Join("P2", "", "SERIAL2"));
}

TEST(PlayersPerAddressTest, DefaultIsEightAndIsNotWrittenToTheConfiguration)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start());
	std::vector<std::unique_ptr<TestClient>> clients;
	TestClient::RPC reject;
	EXPECT_EQ(8u, JoinUntilRefused(server, 9, &clients, &reject));
	EXPECT_EQ(std::vector<uint8_t>({0x02, 0x80}), reject.payload);
	EXPECT_TRUE(server.WaitForLog(Refused(8), 3000));
	EXPECT_EQ(std::string::npos, server.ReadFile("config.xml").find("maxplayersperaddress"));
}

TEST(PlayersPerAddressTest, ZeroMeansNoLimit)
{
	ScriptedServer server;
	server.Set("maxplayersperaddress", "0");
	ASSERT_TRUE(server.Start());
	std::vector<std::unique_ptr<TestClient>> clients;
	TestClient::RPC reject;
	EXPECT_EQ(12u, JoinUntilRefused(server, 12, &clients, &reject));
	EXPECT_EQ(0u, server.CountOutput("[rejected] "));
}
