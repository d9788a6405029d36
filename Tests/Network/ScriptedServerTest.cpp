// The network layer together with real scripts in a resource: event results decide what
// goes on the wire, and the world scripts create reaches joining clients.
#include <gtest/gtest.h>

#include <cstring>

#include "NetworkTestSupport.h"

namespace
{
// The top-level lines run when the resource starts, so every joiner gets two vehicles and a blip;
// the handlers' return values are what the server acts on: 0 from the refusal handler turns off
// the client's default message, and false from the chat handler keeps "mute" off the wire and out
// of the log.
const char* const SCRIPT = R"nut(
createVehicle(90, 1.0, 2.0, 3.0, 0.0, 0.0, 45.0);
createVehicle(91, 4.0, 5.0, 6.0, 0.0, 0.0, 0.0);
createBlip(100.0, 200.0, 1, 5);

addEventHandler("onPlayerConnectionRejected", function(playerId, reason)
{
	return 0;
});

addEventHandler("onPlayerChat", function(playerId, text)
{
	if(text == "mute")
		return false;
	return 1;
});
)nut";
}

TEST(ScriptedServerTest, ScriptsDecideRefusalsAndChatAndTheirWorldReachesJoiners)
{
	ScriptedServer server;
	ASSERT_TRUE(server.AddScript("net", SCRIPT, "net.nut"));
	ASSERT_TRUE(server.Start());

	std::unique_ptr<TestClient> pA = server.Join("A");
	ASSERT_TRUE(pA);
	// The blip is created last, and NewVehicle and NewBlip both go reliable ordered on channel 0,
	// so once the blip is in, both vehicles are too.
	ASSERT_TRUE(pA->WaitForRPC("RPC_NewBlip", 3000));
	std::vector<TestClient::RPC> vehicles = pA->Received("RPC_NewVehicle");
	ASSERT_EQ(2u, vehicles.size()) << server.Output();
	EXPECT_EQ(90, vehicles[0].S("model"));
	EXPECT_EQ(91, vehicles[1].S("model"));
	TestClient::RPC blip = pA->Received("RPC_NewBlip")[0];
	EXPECT_EQ(100.0f, blip.F("x"));
	EXPECT_EQ(5, blip.S("icon"));

	// The script's handler answers 0, so the refusal tells the client to stay quiet.
	std::unique_ptr<TestClient> pRefused = server.Connect();
	ASSERT_TRUE(pRefused);
	// Version 432 against the server's 433, as the log line below shows, makes the refusal handler
	// run.
	pRefused->SendInitialData(432, "Old", "S");
	TestClient::RPC reject;
	ASSERT_TRUE(pRefused->WaitForRPC("RPC_ConnectionRejected", 3000, &reject));
	EXPECT_FALSE(reject.Bit("showDefault"));
	EXPECT_TRUE(server.WaitForOutput(
	    "[rejected] Old was rejected connection to the server. (Invalid network version - 432, 433)"));

	std::unique_ptr<TestClient> pB = server.Join("B");
	ASSERT_TRUE(pB);
	for (const char* szText : {"mute", "loud"})
	{
		RakNet::BitStream chat;
		chat.Write(false);
		chat.Write((uint16_t)strlen(szText));
		chat.WriteAlignedBytes((const unsigned char*)szText, (unsigned int)strlen(szText));
		pA->SendRPC("RPC_PlayerChat", &chat);
	}
	TestClient::RPC relay;
	// "mute" was sent first on the same ordered connection, so B's first relay being "loud" shows
	// it was dropped.
	ASSERT_TRUE(pB->WaitForRPC("RPC_PlayerChat", 3000, &relay));
	EXPECT_EQ("loud", relay.Str("text"));
	EXPECT_TRUE(server.WaitForOutput("[chat] A: loud"));
	EXPECT_EQ(std::string::npos, server.FindOutput("[chat] A: mute"));
	// Waits a further 200 ms so a late second relay would still be counted.
	pB->CountAfter("RPC_PlayerChat", 200);
	EXPECT_EQ(1u, pB->Count("RPC_PlayerChat"));
}
