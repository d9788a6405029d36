// Short, truncated and hostile payloads for every client RPC. Each must be dropped whole:
// the server keeps running, tells nobody anything, changes nothing, and logs the first
// malformed RPC of the connection once.
#include <gtest/gtest.h>

#include "MessageIdentifiers.h"
#include "NetworkTestSupport.h"

namespace
{
struct SMalformed
{
	const char* szRPC;
	std::vector<uint8_t> payload;
	const char* szWhat;
};

std::vector<uint8_t> Bytes(size_t sCount, uint8_t value = 0x5A)
{
	return std::vector<uint8_t>(sCount, value);
}

// cu32 0 as RakNet compresses it: "upper bytes zero" bits, then the low byte's nibble.
std::vector<uint8_t> CompressedZeroThen(size_t sExtra)
{
	std::vector<uint8_t> payload = {0xF0};
	payload.resize(1 + sExtra, 0x5A);
	return payload;
}

// A chat payload: bit command, then a u16 length that is not byte aligned, then the
// text from the next byte boundary; the length may lie about the text.
std::vector<uint8_t> Chat(uint16_t usLength, const std::string& strText)
{
	RakNet::BitStream bitStream;
	bitStream.Write(false);
	bitStream.Write(usLength);
	bitStream.AlignWriteToByteBoundary();
	bitStream.Write(strText.data(), (unsigned int)strText.size());
	return std::vector<uint8_t>(bitStream.GetData(), bitStream.GetData() + bitStream.GetNumberOfBytesUsed());
}

const std::vector<SMalformed>& Cases()
{
	static const std::vector<SMalformed> cases = {
	    {"RPC_InitialData", {}, "empty"},
	    {"RPC_InitialData", {0x00, 0x00, 0x01}, "version cut short"},
	    {"RPC_InitialData", {0x00, 0x00, 0x01, 0xB1, 0xFF, 0xFF, 'a'}, "nickname length far past the end"},
	    {"RPC_InitialData", {0x00, 0x00, 0x01, 0xB1, 0x00, 0x01, 'a', 0x00}, "serial cut short"},
	    {"RPC_PlayerChat", {}, "empty"},
	    {"RPC_PlayerChat", Chat(0xFFFF, "x"), "text length far past the end"},
	    {"RPC_PlayerChat", Chat(4, "abc"), "text one byte short"},
	    {"RPC_PlayerSync", {}, "empty"},
	    {"RPC_PlayerSync", Bytes(63), "record one byte short"},
	    {"RPC_VehicleSync", {}, "empty"},
	    {"RPC_VehicleSync", CompressedZeroThen(106), "record one byte short"},
	    {"RPC_PassengerSync", {}, "empty"},
	    {"RPC_PassengerSync", Bytes(7), "record one byte short"},
	    {"RPC_UnoccupiedSync", {}, "empty"},
	    {"RPC_PlayerDeath", {}, "empty"},
	    {"RPC_PlayerChangeNick", {}, "empty"},
	    {"RPC_PlayerChangeNick", {0xFF, 0xFF, 'n'}, "nickname length far past the end"},
	    {"RPC_PlayerChangeNick", {0x00, 0x05, 'a', 'b', 'c', 'd'}, "nickname one byte short"},
	    {"RPC_EnterVehicle", {}, "empty"},
	    {"RPC_EnterVehicle", {0xF0}, "seat missing"},
	    {"RPC_ExitVehicle", {}, "empty"},
	    {"RPC_ExitVehicle", {0xF0}, "seat missing"},
	    {"RPC_RespawnVehicle", {}, "empty"},
	    {"RPC_Script_EventCall", {}, "empty"},
	    {"RPC_Script_EventCall", {0x01, 0x0A, 0xFF, 'a'}, "string length past the end"},
	    {"RPC_Script_EventCall", {0x7F}, "count of 127 with no values"},
	    {"RPC_Script_EventCall", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "huge count"},
	    {"RPC_Script_EventCall", {0x01, 0x00}, "type code 0"},
	    {"RPC_Script_EventCall", {0x01, 0x0D, 0x01, 0x11}, "table with an odd entry count"},
	    {"RPC_Script_EventCall", Bytes(200, 0x01), "nested lists without end"},
	    {"RPC_PlayerRespawn", Bytes(5), "extra bytes on an RPC without fields"},
	    {"RPC_NoSuchRPC", Bytes(3), "unregistered name"},
	};
	return cases;
}
} // namespace

TEST(MalformedPayloadTest, EveryClientRPCDropsShortPayloadsWhole)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start());
	std::unique_ptr<TestClient> pA = server.Join("Hostile");
	std::unique_ptr<TestClient> pB = server.Join("Bystander");
	ASSERT_TRUE(pA && pB);
	pB->ClearReceived();

	for (const SMalformed& c : Cases())
		pA->SendRPCBytes(c.szRPC, c.payload);
	// Broken framing of the RPC plug-in itself: no sub-id, no name, a name whose
	// compressed length runs past the end, a blocking call, a stray return and signal.
	const std::vector<std::vector<uint8_t>> framings = {
	    {ID_RPC_PLUGIN},
	    {ID_RPC_PLUGIN, 0},
	    {ID_RPC_PLUGIN, 0, 0xFF, 0xFF, 0xFF, 0xFF},
	    {ID_RPC_PLUGIN, 0, 0x00, 0x00, 0x00, 0x40, 0x80},
	    {ID_RPC_PLUGIN, 1, 0x12, 0x34},
	    {ID_RPC_PLUGIN, 2, 0xFF, 0xFF, 0xFF},
	};
	for (const std::vector<uint8_t>& framing : framings)
		pA->SendRawMessage(framing);
	// The lone plug-in byte used to make the RPC plug-in read past the packet; repeat it
	// so whatever lies beyond the packet is hit reliably.
	for (int i = 0; i < 500; i++)
		pA->SendRawMessage({ID_RPC_PLUGIN}, UNRELIABLE);

	// Ordered after the table: once its answer arrives, every case has been handled.
	pA->SendRPC("RPC_PlayerPing", nullptr);
	ASSERT_TRUE(pA->WaitForRPC("RPC_PlayerPing", 5000)) << server.Output();

	EXPECT_TRUE(server.IsRunning());
	// The answer came over the network; the log line may still be in the pipe.
	EXPECT_TRUE(server.WaitForOutput("[network] Malformed RPC_InitialData from 127.0.0.1:")) << server.Output();
	EXPECT_EQ(1u, server.CountOutput("[network] Malformed "));
	EXPECT_EQ(std::string::npos, server.FindOutput("[death]"));
	EXPECT_EQ(std::string::npos, server.FindOutput("[rejected]"));
	// The plug-in answers unknown names itself (the broken framings read as empty names).
	ASSERT_FALSE(pA->RemoteErrors().empty());
	EXPECT_EQ("RPC_NoSuchRPC", pA->RemoteErrors()[0]);

	// The bystander was told nothing, and both clients still work as before.
	pB->CountAfter("RPC_PlayerSync", 300);
	for (const TestClient::RPC& rpc : pB->Received())
		ADD_FAILURE() << "bystander received " << rpc.name;
	RakNet::BitStream chat;
	chat.Write(false);
	chat.Write((uint16_t)2);
	chat.WriteAlignedBytes((const unsigned char*)"ok", 2);
	pA->SendRPC("RPC_PlayerChat", &chat);
	TestClient::RPC relay;
	ASSERT_TRUE(pB->WaitForRPC("RPC_PlayerChat", 3000, &relay));
	EXPECT_EQ("ok", relay.Str("text"));
	EXPECT_TRUE(server.WaitForOutput("[chat] Hostile: ok"));
}

// RakNet's RPC plug-in used to look a called name up through a printf-style constructor,
// so a name holding format directives read (or, with %n, wrote) through wild pointers and
// crashed the server. Such calls are dropped before the plug-in sees them, unanswered.
TEST(MalformedPayloadTest, RPCNamesWithFormatDirectivesAreDropped)
{
	ScriptedServer server;
	ASSERT_TRUE(server.Start());
	std::unique_ptr<TestClient> pClient = server.Join("Hostile");
	ASSERT_TRUE(pClient);

	const char* names[] = {
	    "%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s",
	    "%n%n%n%n%n%n%n%n",
	    "RPC_PlayerPing%s",
	    "%",
	};
	for (int i = 0; i < 20; i++)
	{
		for (const char* szName : names)
			pClient->SendRPCBytes(szName, Bytes(3));
	}

	pClient->SendRPC("RPC_PlayerPing", nullptr);
	ASSERT_TRUE(pClient->WaitForRPC("RPC_PlayerPing", 5000)) << server.Output();
	EXPECT_TRUE(server.IsRunning());
	EXPECT_TRUE(pClient->RemoteErrors().empty());
}

// Each malformed RPC alone, from a fresh connection, is logged with its own name.
class MalformedPerRPCTest : public ::testing::TestWithParam<const char*>
{
protected:
	static void SetUpTestSuite()
	{
		pServer = new ScriptedServer();
		if (!pServer->Start())
		{
			delete pServer;
			pServer = nullptr;
		}
	}

	static void TearDownTestSuite()
	{
		delete pServer;
		pServer = nullptr;
	}

	static ScriptedServer* pServer;
};

ScriptedServer* MalformedPerRPCTest::pServer = nullptr;

TEST_P(MalformedPerRPCTest, EmptyPayloadIsLoggedWithTheRPCName)
{
	ASSERT_NE(nullptr, pServer);
	std::unique_ptr<TestClient> pClient = pServer->Join(GetParam());
	ASSERT_TRUE(pClient);
	pClient->SendRPCBytes(GetParam(), {});
	EXPECT_TRUE(pServer->WaitForOutput(std::string("[network] Malformed ") + GetParam() +
	                                   " from 127.0.0.1:" + std::to_string(pClient->GetLocalPort()) + "."));
	EXPECT_TRUE(pServer->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(ClientRPCs, MalformedPerRPCTest,
                         ::testing::Values("RPC_InitialData", "RPC_PlayerChat", "RPC_PlayerSync", "RPC_PlayerDeath",
                                           "RPC_PlayerChangeNick", "RPC_VehicleSync", "RPC_PassengerSync",
                                           "RPC_UnoccupiedSync", "RPC_EnterVehicle", "RPC_ExitVehicle",
                                           "RPC_RespawnVehicle", "RPC_Script_EventCall"));
