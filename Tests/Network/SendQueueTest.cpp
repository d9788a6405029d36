// What the server queues for one connection is bounded: a joined peer that keeps sending but
// never acknowledges has its unreliable records dropped once its queue is full, and its
// connection ended once its reliable backlog passes the limit, while the other players go on.
// The peer is a raw session (it speaks the datagram layer by hand and never acknowledges).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "MessageIdentifiers.h"
#include "NetworkTestSupport.h"
#include "Network/Payloads.h"
#include "Support/RawSession.h"

namespace
{
// A command that sends the player more reliable messages than the backlog may hold.
const char* const kScript = R"nut(
addCommandHandler("/flood", function(playerId, ...)
{
	for(local i = 0; i < 40000; i++)
		sendPlayerMessage(playerId, "flood " + i);
	log("MARK:flooded");
});
addCommandHandler("/moved", function(playerId, ...) { log("MARK:moved"); });
)nut";

RawSession::Frame Reliable(uint32_t uiNumber, const std::vector<uint8_t>& data)
{
	RawSession::Frame frame;
	frame.reliability = RELIABLE;
	frame.reliableNumber = uiNumber;
	frame.data = data;
	return frame;
}

RawSession::Frame Unreliable(const std::vector<uint8_t>& data)
{
	RawSession::Frame frame;
	frame.reliability = UNRELIABLE;
	frame.data = data;
	return frame;
}

template <typename P> std::vector<uint8_t> RPC(const P& payload)
{
	RakNet::BitStream bs;
	payload.Write(&bs);
	return RawSession::RPCMessage(P::NAME, bs);
}
} // namespace

class SendQueueTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_server.AddScript("flood", kScript));
		// The sender below floods on purpose; the cap on sync records would stop it first.
		m_server.Set("syncratelimit", "0");
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
	}

	// Connects and joins as "Mute" without ever acknowledging anything.
	void JoinMute()
	{
		ASSERT_TRUE(m_mute.Open(m_server.Port()));
		m_mute.SendFrames({Reliable(m_uiNext++, RawSession::ConnectionRequest())});
		ASSERT_TRUE(m_mute.WaitForMessage(ID_CONNECTION_REQUEST_ACCEPTED, 5000));
		m_mute.SendFrames({Reliable(m_uiNext++, RawSession::NewIncomingConnection((unsigned short)m_server.Port()))});
		Payload::InitialDataRequest join;
		join.iVersion = NETWORK_VERSION;
		join.strNick = "Mute";
		join.strSerial = "MUTE";
		m_mute.SendFrames({Reliable(m_uiNext++, RPC(join))});
		ASSERT_TRUE(m_server.WaitForOutput("[join] Mute has connected")) << m_server.Output();
	}

	// Keeps the mute peer sending (a silent one is dropped after the time-out anyway) until
	// the text is in the output; false when it never came.
	bool KeepSendingUntil(const std::string& strText, int iTimeoutMs)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
		while (std::chrono::steady_clock::now() < deadline)
		{
			if (m_server.FindOutput(strText) != std::string::npos)
				return true;
			m_mute.SendFrames({Unreliable(RPC(Payload::PlayerPingRequest()))});
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		return m_server.FindOutput(strText) != std::string::npos;
	}

	ScriptedServer m_server;
	RawSession m_mute;
	uint32_t m_uiNext = 0;
};

TEST_F(SendQueueTest, APeerThatNeverAcknowledgesIsBounded)
{
	JoinMute();
	std::unique_ptr<TestClient> pMover = m_server.Join("Mover");
	ASSERT_TRUE(pMover);

	// Records relayed to the mute peer pile up unsent; past the queue's bound they are dropped
	// (and reported), and the peer stays connected.
	std::vector<uint8_t> record(64, 0x33);
	for (int i = 0; i < 12000; i++)
		pMover->SendRPCBytes("RPC_PlayerSync", record, RELIABLE_ORDERED);
	// Handled after every record before it on the ordered connection.
	pMover->SendChat("/moved", true);
	ASSERT_TRUE(m_server.WaitForOutput("MARK:moved", 60000)) << m_server.Output();
	EXPECT_TRUE(
	    KeepSendingUntil("[network] Dropped unreliable records for a peer that takes less than it is sent", 20000))
	    << m_server.Output();
	EXPECT_EQ(std::string::npos, m_server.FindOutput("Mute has left the server"));

	// More reliable messages than the backlog may hold end the connection.
	Payload::PlayerChatRequest command;
	command.bCommand = true;
	command.strText = "/flood";
	m_mute.SendFrames({Reliable(m_uiNext++, RPC(command))});
	EXPECT_TRUE(KeepSendingUntil("Mute has left the server", 30000)) << m_server.Output();
	EXPECT_TRUE(m_server.WaitForOutput(
	    "[network] Dropped a peer that leaves too many reliable messages unacknowledged (session closed)", 15000))
	    << m_server.Output();

	// The others go on: a newcomer joins and gets the mover's records.
	std::unique_ptr<TestClient> pLate = m_server.Join("Late");
	ASSERT_TRUE(pLate);
	pMover->SendRPCBytes("RPC_PlayerSync", record, RELIABLE_ORDERED);
	EXPECT_TRUE(pLate->WaitForRPC("RPC_PlayerSync", 5000)) << m_server.Output();
}
