// The connection handshake against the real server binary: admission, refusals and what
// a newcomer receives, checked on the wire and in the log.
#include <gtest/gtest.h>

#include "MessageIdentifiers.h"
#include "NetworkTestSupport.h"

namespace
{
// Builds the log line the server prints when it refuses a join; the tail carries the reason in
// parentheses, e.g. Rejected("Oldie", "(Invalid network version - 432, 433)").
std::string Rejected(const std::string& strNick, const std::string& strTail)
{
	return "[rejected] " + strNick + " was rejected connection to the server. " + strTail;
}
} // namespace

// Each test gets its own freshly started server, so player ids and colours always start from id 0.
class HandshakeTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The server's own host name and player count, which the answer to a newcomer carries.
		m_server.Unset("hostname");
		m_server.Unset("maxplayers");
		// An ASSERT in SetUp ends the test before its body runs if the server binary fails to
		// start.
		ASSERT_TRUE(m_server.Start());
	}

	ScriptedServer m_server;
};

TEST_F(HandshakeTest, AdmitsAndAnswersWithTheServerData)
{
	std::unique_ptr<TestClient> pClient = m_server.Connect();
	ASSERT_TRUE(pClient);
	ASSERT_TRUE(m_server.WaitForOutput("[network] Incoming connection from 127.0.0.1:"));

	ASSERT_TRUE(pClient->Join("Alice", "SERIAL-A"));
	TestClient::RPC answer;
	ASSERT_TRUE(pClient->WaitForRPC("RPC_InitialData", 1000, &answer));
	ASSERT_TRUE(answer.complete);
	EXPECT_EQ(0u, answer.U("playerId"));
	EXPECT_EQ(0xE59338FFu, answer.U("colour")); // colour of id 0
	EXPECT_EQ("Default Quorvant 0.1b-rc2 Server", answer.Str("serverName"));
	EXPECT_EQ(1000, answer.S("maxPlayers"));
	EXPECT_EQ("", answer.Str("httpServer"));
	// The web port must match the port the server listens on for HTTP, while the HTTP server name
	// stays empty.
	EXPECT_EQ(m_server.HttpPort(), answer.S("webPort"));
	EXPECT_TRUE(answer.Bit("summer"));
	EXPECT_EQ("wx_clear_noon", answer.Str("weather"));

	EXPECT_TRUE(m_server.WaitForOutput("[join] Alice has connected to the server."));
}

TEST_F(HandshakeTest, WrongVersionIsRefusedWithReasonZero)
{
	std::unique_ptr<TestClient> pClient = m_server.Connect();
	ASSERT_TRUE(pClient);
	// Version 432 is sent; 433, the version SecondRequestFromAnAdmittedClientChangesNothing sends
	// and has accepted, appears second in the expected log tail.
	pClient->SendInitialData(432, "Oldie", "S");

	TestClient::RPC reject;
	ASSERT_TRUE(pClient->WaitForRPC("RPC_ConnectionRejected", 5000, &reject));
	EXPECT_EQ(0u, reject.U("reason"));
	EXPECT_TRUE(reject.Bit("showDefault")); // no handler: the event result is 1
	EXPECT_TRUE(m_server.WaitForOutput(Rejected("Oldie", "(Invalid network version - 432, 433)")));
	// CountAfter waits 200 ms, so this proves that no answer arrives, not just that none has
	// arrived yet.
	EXPECT_EQ(0u, pClient->CountAfter("RPC_InitialData", 200));
	EXPECT_EQ(std::string::npos, m_server.FindOutput("[join] Oldie"));
}

TEST_F(HandshakeTest, DuplicateNicknameIsRefusedButCaseDifferentIsAdmitted)
{
	std::unique_ptr<TestClient> pRacer = m_server.Join("Racer");
	ASSERT_TRUE(pRacer);
	std::unique_ptr<TestClient> pLower = m_server.Connect();
	ASSERT_TRUE(pLower);
	// Nickname matching is case-sensitive, so "racer" is admitted next to "Racer".
	EXPECT_TRUE(pLower->Join("racer"));

	std::unique_ptr<TestClient> pCopy = m_server.Connect();
	ASSERT_TRUE(pCopy);
	EXPECT_FALSE(pCopy->Join("Racer"));
	TestClient::RPC reject;
	ASSERT_TRUE(pCopy->WaitForRPC("RPC_ConnectionRejected", 1000, &reject));
	// Reason 1 marks a duplicate nickname, where a wrong version gives 0.
	EXPECT_EQ(1u, reject.U("reason"));
	EXPECT_TRUE(reject.Bit("showDefault"));
	EXPECT_TRUE(m_server.WaitForOutput(Rejected("Racer", "(Nickname already in use)")));

	// The refused client is not a player: the others were never told about it.
	pRacer->CountAfter("RPC_NewPlayer", 300);
	// Racer was told only about "racer", never about the refused copy.
	ASSERT_EQ(1u, pRacer->Count("RPC_NewPlayer"));
	EXPECT_EQ("racer", pRacer->Received("RPC_NewPlayer")[0].Str("nick"));
}

TEST_F(HandshakeTest, NewcomerLearnsEveryPlayerBeforeTheAnswer)
{
	std::unique_ptr<TestClient> pA = m_server.Join("A");
	std::unique_ptr<TestClient> pB = m_server.Join("B");
	ASSERT_TRUE(pA && pB);

	std::unique_ptr<TestClient> pC = m_server.Connect();
	ASSERT_TRUE(pC);
	ASSERT_TRUE(pC->Join("C"));
	// The last argument makes this wait for two RPC_NewPlayer messages, one for each player
	// already present.
	ASSERT_TRUE(pC->WaitForRPC("RPC_NewPlayer", 2000, nullptr, 2));

	std::vector<TestClient::RPC> players = pC->Received("RPC_NewPlayer");
	ASSERT_EQ(2u, players.size());
	// Ids follow join order from 0, and each id has a fixed colour, the same as in the first test.
	EXPECT_EQ(0u, players[0].U("playerId"));
	EXPECT_EQ("A", players[0].Str("nick"));
	EXPECT_EQ(0xE59338FFu, players[0].U("colour"));
	EXPECT_EQ(0u, players[0].U("model"));
	EXPECT_EQ(1u, players[1].U("playerId"));
	EXPECT_EQ("B", players[1].Str("nick"));
	EXPECT_EQ(0xEEDC2DFFu, players[1].U("colour"));

	// The existing players each hear of the newcomer once.
	ASSERT_TRUE(pA->WaitForRPC("RPC_NewPlayer", 2000, nullptr, 2));
	// The newcomer's announcement is the last one A received, with the next free id, 2.
	TestClient::RPC last = pA->Received("RPC_NewPlayer").back();
	EXPECT_EQ("C", last.Str("nick"));
	EXPECT_EQ(2u, last.U("playerId"));
}

TEST_F(HandshakeTest, NicknameWithFormatDirectivesTravelsUnchanged)
{
	std::unique_ptr<TestClient> pA = m_server.Join("Plain");
	// The nickname holds printf directives, and both the relayed RPC and the log line must show it
	// verbatim.
	std::unique_ptr<TestClient> pB = m_server.Join("%s%n%x");
	ASSERT_TRUE(pA && pB);
	TestClient::RPC announce;
	ASSERT_TRUE(pA->WaitForRPC("RPC_NewPlayer", 3000, &announce));
	EXPECT_EQ("%s%n%x", announce.Str("nick"));
	EXPECT_TRUE(m_server.WaitForOutput("[join] %s%n%x has connected to the server."));
}

TEST_F(HandshakeTest, EmptyRequestAdmitsNobodyAndIsLoggedOnce)
{
	std::unique_ptr<TestClient> pClient = m_server.Connect();
	ASSERT_TRUE(pClient);
	// An empty payload and a truncated one; the expected count below allows just one Malformed
	// line for the two.
	pClient->SendRPCBytes("RPC_InitialData", {});
	pClient->SendRPCBytes("RPC_InitialData", {0x00, 0x00, 0x01});
	ASSERT_TRUE(m_server.WaitForOutput("[network] Malformed RPC_InitialData from 127.0.0.1:"));
	// Neither an answer nor a rejection is sent, so a malformed request leaves the connection as
	// if nothing was sent.
	EXPECT_EQ(0u, pClient->CountAfter("RPC_InitialData", 300));
	EXPECT_EQ(0u, pClient->Count("RPC_ConnectionRejected"));
	EXPECT_EQ(1u, m_server.CountOutput("[network] Malformed"));

	// The connection is still usable for a proper request.
	EXPECT_TRUE(pClient->Join("Late"));
}

TEST(HandshakePasswordTest, OnlyClientsWithThePasswordConnect)
{
	// This test uses its own server because the password must be set before Start.
	ScriptedServer server;
	server.Set("password", "s3cret");
	ASSERT_TRUE(server.Start());

	TestClient wrong;
	// A wrong password fails at the transport, before any handshake RPC, with ID_INVALID_PASSWORD
	// as the result.
	EXPECT_FALSE(wrong.Connect("127.0.0.1", server.Port(), "nope"));
	EXPECT_EQ(ID_INVALID_PASSWORD, wrong.GetConnectResult());

	TestClient none;
	EXPECT_FALSE(none.Connect("127.0.0.1", server.Port(), ""));

	TestClient right;
	ASSERT_TRUE(right.Connect("127.0.0.1", server.Port(), "s3cret"));
	EXPECT_TRUE(right.Join("Keyholder"));
	// The refused connection never shows up in the server's incoming-connection log, matched by
	// its local port.
	EXPECT_EQ(std::string::npos,
	          server.FindOutput("Incoming connection from 127.0.0.1:" + std::to_string(wrong.GetLocalPort())));
}

TEST_F(HandshakeTest, SecondRequestFromAnAdmittedClientChangesNothing)
{
	std::unique_ptr<TestClient> pClient = m_server.Join("Twice");
	ASSERT_TRUE(pClient);

	// Same nickname: refused as a duplicate, the player stays.
	EXPECT_FALSE(pClient->Join("Twice"));
	EXPECT_TRUE(m_server.WaitForOutput(Rejected("Twice", "(Nickname already in use)")));
	// Another nickname: the slot is taken, so only the warning is logged and nothing is sent.
	pClient->SendInitialData(433, "Other", "S");
	// Since the connection already holds a player, the server logs this warning and sends no
	// rejection.
	EXPECT_TRUE(m_server.WaitForOutput("WARNING - FAILED TO ADD PLAYER 'Other' TO PLAYER MANAGER."));
	pClient->CountAfter("RPC_InitialData", 200);
	// Only the first join was answered.
	EXPECT_EQ(1u, pClient->Count("RPC_InitialData"));
	// No quit line shows that the original player was never removed.
	EXPECT_EQ(std::string::npos, m_server.FindOutput("[quit]"));
}
