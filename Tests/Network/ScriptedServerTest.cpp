// The network layer together with real scripts in a resource: event results decide what
// goes on the wire, and the world scripts create reaches joining clients.
#include <gtest/gtest.h>

#include <cstring>

#include "NetworkTestSupport.h"

namespace
{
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
	ServerProcess process;
	int iPort = ServerProcess::FreePort();
	ASSERT_GT(iPort, 0);
	ASSERT_TRUE(process.WriteFile("config.xml",
	                              "<settings>\n\t<port>" + std::to_string(iPort) +
	                                  "</port>\n"
	                                  "\t<resources>\n\t\t<resource>net</resource>\n\t</resources>\n</settings>\n"));
	ASSERT_TRUE(process.WriteScriptResource("net", SCRIPT, "net.nut"));
	ASSERT_TRUE(process.StartAndWait());

	TestClient a;
	ASSERT_TRUE(a.Connect("127.0.0.1", (unsigned short)iPort));
	ASSERT_TRUE(a.Join("A"));
	ASSERT_TRUE(a.WaitForRPC("RPC_NewBlip", 3000));
	std::vector<TestClient::RPC> vehicles = a.Received("RPC_NewVehicle");
	ASSERT_EQ(2u, vehicles.size()) << process.Output();
	EXPECT_EQ(90, vehicles[0].S("model"));
	EXPECT_EQ(91, vehicles[1].S("model"));
	TestClient::RPC blip = a.Received("RPC_NewBlip")[0];
	EXPECT_EQ(100.0f, blip.F("x"));
	EXPECT_EQ(5, blip.S("icon"));

	// The script's handler answers 0, so the refusal tells the client to stay quiet.
	TestClient refused;
	ASSERT_TRUE(refused.Connect("127.0.0.1", (unsigned short)iPort));
	refused.SendInitialData(432, "Old", "S");
	TestClient::RPC reject;
	ASSERT_TRUE(refused.WaitForRPC("RPC_ConnectionRejected", 3000, &reject));
	EXPECT_FALSE(reject.Bit("showDefault"));
	EXPECT_TRUE(process.WaitForOutput(
	    "[rejected] Old was rejected connection to the server. (Invalid network version - 432, 433)"));

	TestClient b;
	ASSERT_TRUE(b.Connect("127.0.0.1", (unsigned short)iPort));
	ASSERT_TRUE(b.Join("B"));
	for (const char* szText : {"mute", "loud"})
	{
		RakNet::BitStream chat;
		chat.Write(false);
		chat.Write((uint16_t)strlen(szText));
		chat.WriteAlignedBytes((const unsigned char*)szText, (unsigned int)strlen(szText));
		a.SendRPC("RPC_PlayerChat", &chat);
	}
	TestClient::RPC relay;
	ASSERT_TRUE(b.WaitForRPC("RPC_PlayerChat", 3000, &relay));
	EXPECT_EQ("loud", relay.Str("text"));
	EXPECT_TRUE(process.WaitForOutput("[chat] A: loud"));
	EXPECT_EQ(std::string::npos, process.FindOutput("[chat] A: mute"));
	b.CountAfter("RPC_PlayerChat", 200);
	EXPECT_EQ(1u, b.Count("RPC_PlayerChat"));
}
