// Leaving, chatting, dying and spawning against the real server: the log lines operators
// read and what the other clients are told.
#include <gtest/gtest.h>

#include "NetworkTestSupport.h"

namespace
{
void SendChat(TestClient* pClient, bool bCommand, const std::string& strText)
{
	RakNet::BitStream payload;
	payload.Write(bCommand);
	payload.Write((uint16_t)strText.size());
	payload.WriteAlignedBytes((const unsigned char*)strText.data(), (unsigned int)strText.size());
	pClient->SendRPC("RPC_PlayerChat", &payload);
}
} // namespace

class LifecycleTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_server.Start());
		m_pA = m_server.Join("Anna");
		m_pB = m_server.Join("Ben");
		ASSERT_TRUE(m_pA && m_pB);
	}

	ScriptedServer m_server;
	std::unique_ptr<TestClient> m_pA, m_pB;
};

TEST_F(LifecycleTest, CleanQuitIsLoggedAndAnnounced)
{
	m_pB->Disconnect();
	EXPECT_TRUE(m_server.WaitForOutput("[quit] Ben has left the server (Quit)."));
	TestClient::RPC removal;
	ASSERT_TRUE(m_pA->WaitForRPC("RPC_RemovePlayer", 3000, &removal));
	EXPECT_EQ(1u, removal.U("playerId"));
}

TEST_F(LifecycleTest, ChatIsRelayedToOthersAndLoggedUnchanged)
{
	// Format directives in a chat line are data, never a format.
	SendChat(m_pA.get(), false, "hi %s %n %d");

	TestClient::RPC relay;
	ASSERT_TRUE(m_pB->WaitForRPC("RPC_PlayerChat", 3000, &relay));
	EXPECT_EQ(0u, relay.U("playerId"));
	EXPECT_EQ("hi %s %n %d", relay.Str("text"));
	EXPECT_TRUE(m_server.WaitForOutput("[chat] Anna: hi %s %n %d"));
	EXPECT_EQ(0u, m_pA->CountAfter("RPC_PlayerChat", 200));
}

TEST_F(LifecycleTest, ChatTextEndsAtItsFirstZeroByte)
{
	// A text travels as a string that ends at a zero byte: what follows it is not part
	// of the line, neither in the relay nor in the log.
	SendChat(m_pA.get(), false, std::string("ab\0cd", 5));

	TestClient::RPC relay;
	ASSERT_TRUE(m_pB->WaitForRPC("RPC_PlayerChat", 3000, &relay));
	EXPECT_EQ("ab", relay.Str("text"));
	EXPECT_TRUE(relay.complete);
	// cu32 0 (one byte), the u16 length 2 and the two bytes of text: 5 bytes.
	EXPECT_EQ(5u, relay.payload.size());
	EXPECT_TRUE(m_server.WaitForOutput("[chat] Anna: ab"));
}

TEST_F(LifecycleTest, CommandLineIsNeitherRelayedNorLogged)
{
	SendChat(m_pA.get(), true, "/secret 123");
	SendChat(m_pA.get(), false, "after");

	TestClient::RPC relay;
	ASSERT_TRUE(m_pB->WaitForRPC("RPC_PlayerChat", 3000, &relay));
	EXPECT_EQ("after", relay.Str("text"));
	m_pB->CountAfter("RPC_PlayerChat", 200);
	EXPECT_EQ(1u, m_pB->Count("RPC_PlayerChat"));
	EXPECT_EQ(std::string::npos, m_server.FindOutput("secret"));
}

TEST_F(LifecycleTest, DeathAndSpawnAreLoggedAndTold)
{
	struct SCase
	{
		uint32_t killerId;
		std::string strLine;
	};
	const SCase cases[] = {
	    {1001, "[death] Anna has died!"},
	    {1, "[death] Anna has been killed by Ben!"},
	    {7, "[death] Anna has been killed by NOT_A_PLAYER!"},
	};
	for (const SCase& c : cases)
	{
		RakNet::BitStream death;
		death.WriteCompressed(c.killerId);
		m_pA->SendRPC("RPC_PlayerDeath", &death);
		EXPECT_TRUE(m_server.WaitForOutput(c.strLine)) << c.strLine;
	}
	ASSERT_TRUE(m_pB->WaitForRPC("RPC_PlayerDeath", 3000, nullptr, 3));
	EXPECT_EQ(0u, m_pB->Received("RPC_PlayerDeath")[0].U("playerId"));
	EXPECT_EQ(0u, m_pA->Count("RPC_PlayerDeath"));

	m_pA->SendRPC("RPC_PlayerSpawn", nullptr);
	EXPECT_TRUE(m_server.WaitForOutput("[spawn] Anna has spawned."));
	TestClient::RPC spawn;
	ASSERT_TRUE(m_pB->WaitForRPC("RPC_PlayerSpawn", 3000, &spawn));
	EXPECT_EQ(0u, spawn.U("playerId"));
	// The spawner hears of every other player's spawn state, dead or alive.
	ASSERT_TRUE(m_pA->WaitForRPC("RPC_PlayerSpawn", 3000, &spawn));
	EXPECT_EQ(1u, spawn.U("playerId"));
}

TEST_F(LifecycleTest, NicknameChangeIsNotAnnounced)
{
	RakNet::BitStream nick;
	nick.Write((uint16_t)4);
	nick.WriteAlignedBytes((const unsigned char*)"Zed%", 4);
	m_pA->SendRPC("RPC_PlayerChangeNick", &nick);
	SendChat(m_pA.get(), false, "x");
	EXPECT_TRUE(m_server.WaitForOutput("[chat] Zed%: x"));
	m_pB->CountAfter("RPC_NewPlayer", 100);
	EXPECT_EQ(1u, m_pB->Count("RPC_NewPlayer"));
}
