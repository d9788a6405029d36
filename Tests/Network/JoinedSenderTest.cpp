// Every client RPC but the handshake needs a joined player: the same requests that act for a
// player do nothing at all from a connection that has not joined, and act once it has.
#include <gtest/gtest.h>

#include <string>

#include "Network/Payloads.h"
#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

namespace
{
const char* const PLAYER_EVENTS[] = {"onPlayerChat", "onPlayerDeath", "onPlayerSpawn", "onPlayerChangeNick"};

std::string Script()
{
	std::string strScript;
	for (const char* szEvent : PLAYER_EVENTS)
		strScript += std::string("addEventHandler(\"") + szEvent + "\", function(...) { log(\"MARK:" + szEvent +
		             " \" + vargv.len()); return 1; });\n";
	return strScript;
}

template <typename P> void Send(TestClient& client, const P& payload)
{
	RakNet::BitStream bitStream;
	payload.Write(&bitStream);
	client.SendRPC(P::NAME, &bitStream);
}

// One well-formed request of each kind that raises an event or changes the world.
void SendRequests(TestClient& client, const char* szChat, const char* szNick)
{
	Payload::PlayerChatRequest chat;
	chat.strText = szChat;
	Send(client, chat);
	Send(client, Payload::PlayerSpawnRequest());
	Send(client, Payload::PlayerDeathRequest());
	Payload::PlayerChangeNickRequest nick;
	nick.strText = szNick;
	Send(client, nick);
	Payload::EnterVehicleRequest enter;
	enter.vehicleId = 0;
	Send(client, enter);
	Send(client, Payload::PlayerPingRequest());
}
} // namespace

TEST(JoinedSenderTest, RequestsBeforeTheJoinDoNothingAndTheSameRequestsAfterItAct)
{
	ScriptedServer server;
	ASSERT_TRUE(server.AddScript("events", Script()));
	ASSERT_TRUE(server.Start()) << server.Output();
	std::unique_ptr<TestClient> pAlice = server.Join("Alice", "", "ALICE");
	ASSERT_TRUE(pAlice);

	std::unique_ptr<TestClient> pStranger = server.Connect();
	ASSERT_TRUE(pStranger);
	SendRequests(*pStranger, "early", "Early");
	// The handshake follows those requests on the same ordered connection.
	ASSERT_TRUE(pStranger->Join("Late", "LATE"));
	SendRequests(*pStranger, "joined", "Joined");
	// Only the requests after the join answer the ping.
	ASSERT_TRUE(pStranger->WaitForRPC("RPC_PlayerPing", 5000)) << server.Output();
	pStranger->CountAfter("RPC_PlayerPing", 200);
	EXPECT_EQ(1u, pStranger->Count("RPC_PlayerPing"));

	// Each event once, all from the requests after the join.
	for (const char* szEvent : PLAYER_EVENTS)
	{
		std::string strMark = std::string("MARK:") + szEvent + " ";
		ASSERT_TRUE(server.WaitForOutput(strMark)) << server.Output();
		EXPECT_EQ(1u, server.CountOutput(strMark)) << szEvent << "\n" << server.Output();
	}
	EXPECT_EQ(0u, server.CountOutput("early")) << server.Output();
	EXPECT_EQ(0u, server.CountOutput("Early")) << server.Output();
	EXPECT_EQ(0u, server.CountOutput("[network] Malformed")) << server.Output();
	// Alice hears the chat line of the joined player only.
	ASSERT_TRUE(pAlice->WaitForRPC("RPC_PlayerChat", 5000));
	pAlice->CountAfter("RPC_PlayerChat", 200);
	EXPECT_EQ(1u, pAlice->Count("RPC_PlayerChat"));
}
