// Connections that never become players, against the real server: they are closed after
// the join time or once refused, count against the per-address limit, and receive none
// of the game meant for players.
#include <gtest/gtest.h>

#include <cstring>

#include "MessageIdentifiers.h"
#include "NetworkTestSupport.h"

namespace
{
std::vector<uint8_t> OnFootRecord(float fX)
{
	std::vector<uint8_t> record(64, 0);
	memcpy(record.data(), &fX, sizeof(fX));
	return record;
}
} // namespace

// Connections that never send "RPC_InitialData" held every slot for as long as they
// kept answering; now each is closed after "jointimeout" and real players take the slots.
TEST(UnjoinedConnectionsTest, ConnectionsThatNeverJoinAreClosedAndRealPlayersTakeTheirSlots)
{
	ScriptedServer server;
	server.Set("maxplayers", "4");
	server.Set("jointimeout", "2");
	ASSERT_TRUE(server.Start());
	std::unique_ptr<TestClient> pPlayer = server.Join("Player");
	ASSERT_TRUE(pPlayer);
	std::vector<std::unique_ptr<TestClient>> idle;
	for (int i = 0; i < 3; i++)
	{
		idle.push_back(server.Connect());
		ASSERT_TRUE(idle.back()) << i;
	}

	for (std::unique_ptr<TestClient>& pIdle : idle)
	{
		EXPECT_TRUE(pIdle->WaitForDisconnect(20000));
		EXPECT_EQ(ID_DISCONNECTION_NOTIFICATION, pIdle->GetDisconnectResult());
	}
	EXPECT_TRUE(server.WaitForOutput("[network] Closed the connection from 127.0.0.1:" +
	                                 std::to_string(idle[2]->GetLocalPort()) + ": it did not join within 2 s."));
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(server.Join("Late" + std::to_string(i))) << i;

	// The joined player was never closed.
	pPlayer->SendRPC("RPC_PlayerPing", nullptr);
	EXPECT_TRUE(pPlayer->WaitForRPC("RPC_PlayerPing", 5000));
	EXPECT_EQ(0u,
	          server.CountOutput("Closed the connection from 127.0.0.1:" + std::to_string(pPlayer->GetLocalPort())));
}

// A refused join is told why, then disconnected; it no longer keeps its slot open.
TEST(UnjoinedConnectionsTest, RefusedJoinIsToldWhyAndThenDisconnected)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start());
	struct SRefusal
	{
		int32_t iVersion;
		const char* szNick;
		std::vector<uint8_t> payload;
	};
	std::unique_ptr<TestClient> pHolder = server.Join("Taken");
	ASSERT_TRUE(pHolder);
	for (const SRefusal& refusal : {SRefusal{432, "Old", {0x00, 0x80}}, SRefusal{433, "Taken", {0x01, 0x80}}})
	{
		SCOPED_TRACE(refusal.szNick);
		std::unique_ptr<TestClient> pClient = server.Connect();
		ASSERT_TRUE(pClient);
		pClient->SendInitialData(refusal.iVersion, refusal.szNick, "SERIAL");
		TestClient::RPC reject;
		ASSERT_TRUE(pClient->WaitForRPC("RPC_ConnectionRejected", 5000, &reject));
		EXPECT_EQ(refusal.payload, reject.payload);
		EXPECT_TRUE(pClient->WaitForDisconnect(10000));
		EXPECT_EQ(ID_DISCONNECTION_NOTIFICATION, pClient->GetDisconnectResult());
	}
}

// "maxplayersperaddress" counts connections: one address cannot hold more slots by never
// joining. The connection over the limit gets the refusal a join over it gets.
TEST(UnjoinedConnectionsTest, ConnectionsOfOneAddressCountAgainstItsLimit)
{
	ScriptedServer server;
	server.Set("maxplayersperaddress", "2");
	ASSERT_TRUE(server.Start());
	std::unique_ptr<TestClient> pIdle = server.Connect();
	std::unique_ptr<TestClient> pJoining = server.Connect();
	ASSERT_TRUE(pIdle && pJoining);

	std::unique_ptr<TestClient> pThird = server.Connect();
	ASSERT_TRUE(pThird);
	TestClient::RPC reject;
	ASSERT_TRUE(pThird->WaitForRPC("RPC_ConnectionRejected", 5000, &reject));
	EXPECT_EQ(std::vector<uint8_t>({0x02, 0x80}), reject.payload);
	EXPECT_TRUE(pThird->WaitForDisconnect(10000));
	EXPECT_TRUE(server.WaitForOutput("[rejected] Connection from 127.0.0.1:" + std::to_string(pThird->GetLocalPort()) +
	                                 " refused. (Too many connections from 127.0.0.1 - at most 2)"));

	// The connections within the limit are untouched: one of them joins.
	EXPECT_TRUE(pJoining->Join("Joiner"));
}

// Chat lines, movement records and every broadcast go to joined players only: not to a
// connection that never joined, nor to one refused for a banned serial.
TEST(UnjoinedConnectionsTest, ConnectionsThatAreNoPlayersReceiveNoRelays)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start());
	server.Console("ban BANNEDSERIAL");
	std::unique_ptr<TestClient> pSender = server.Join("Sender");
	std::unique_ptr<TestClient> pListener = server.Join("Listener");
	std::unique_ptr<TestClient> pIdle = server.Connect();
	std::unique_ptr<TestClient> pBanned = server.Connect();
	ASSERT_TRUE(pSender && pListener && pIdle && pBanned);
	pBanned->SendInitialData(433, "Banned", "BANNEDSERIAL");
	TestClient::RPC reject;
	ASSERT_TRUE(pBanned->WaitForRPC("RPC_ConnectionRejected", 5000, &reject));
	EXPECT_EQ(2u, reject.payload.at(0));

	const int CHAT_LINES = 3;
	const int RECORDS = 60;
	for (int i = 0; i < CHAT_LINES; i++)
		pSender->SendChat("line " + std::to_string(i), false);
	for (int i = 0; i < RECORDS; i++)
		pSender->SendRPCBytes("RPC_PlayerSync", OnFootRecord((float)i));
	server.Console("say to everyone");
	ASSERT_TRUE(pListener->WaitForRPC("RPC_PlayerChat", 5000, nullptr, CHAT_LINES));
	ASSERT_TRUE(pListener->WaitForRPC("RPC_PlayerSync", 5000));
	ASSERT_TRUE(pListener->WaitForRPC("RPC_Script_SendPlayerMessage", 5000));

	for (TestClient* pClient : {pIdle.get(), pBanned.get()})
	{
		pClient->CountAfter("RPC_PlayerChat", 500);
		EXPECT_EQ(0u, pClient->Count("RPC_PlayerChat"));
		EXPECT_EQ(0u, pClient->Count("RPC_PlayerSync"));
		EXPECT_EQ(0u, pClient->Count("RPC_Script_SendPlayerMessage"));
		EXPECT_EQ(0u, pClient->Count("RPC_NewPlayer"));
	}
}
