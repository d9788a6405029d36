// The datagram layer against peers that break its rules on purpose: raw datagrams from a
// half-open session (after the two open-connection requests only) to the real server.
// After each attack the server must still answer, admit a real client and relay its
// records, and its memory must stay within a generous bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "NetworkTestSupport.h"
#include "PacketPriority.h"
#include "Support/RawSession.h"

namespace
{
const long kMiB = 1024; // in KiB, the unit of /proc/<pid>/status

// The largest message the server reassembles (kept in step with the RakNet patch).
const size_t kMaxMessageBytes = 256 * 1024;

RawSession::Frame Reliable(uint32_t uiNumber, const std::vector<uint8_t>& data)
{
	RawSession::Frame frame;
	frame.reliability = RELIABLE;
	frame.reliableNumber = uiNumber;
	frame.data = data;
	return frame;
}

RawSession::Frame SplitPart(uint8_t ucReliability, uint32_t uiNumber, uint16_t usId, uint32_t uiCount, uint32_t uiIndex,
                            const std::vector<uint8_t>& data)
{
	RawSession::Frame frame;
	frame.reliability = ucReliability;
	frame.reliableNumber = uiNumber;
	frame.split = true;
	frame.splitId = usId;
	frame.splitCount = uiCount;
	frame.splitIndex = uiIndex;
	frame.data = data;
	return frame;
}

// Sends the message as a reliable split message in parts of at most sPart bytes,
// numbered from uiFirstNumber; returns the next free reliable number.
uint32_t SendSplit(RawSession& session, const std::vector<uint8_t>& message, size_t sPart, uint16_t usId,
                   uint32_t uiFirstNumber)
{
	uint32_t uiCount = (uint32_t)((message.size() + sPart - 1) / sPart);
	for (uint32_t i = 0; i < uiCount; i++)
	{
		size_t sFrom = i * sPart;
		size_t sTo = std::min(message.size(), sFrom + sPart);
		std::vector<uint8_t> part(message.begin() + sFrom, message.begin() + sTo);
		session.SendFrames({SplitPart(RELIABLE, uiFirstNumber++, usId, uiCount, i, part)});
	}
	return uiFirstNumber;
}

// The payload of RPC_PlayerChat (no command, the text) padded to sSize bytes.
std::vector<uint8_t> PaddedChat(const std::string& strText, size_t sSize)
{
	RakNet::BitStream bs;
	bs.Write(false);
	bs.Write((unsigned short)strText.size());
	bs.AlignWriteToByteBoundary();
	bs.WriteAlignedBytes((const unsigned char*)strText.data(), (unsigned int)strText.size());
	std::vector<uint8_t> payload(bs.GetData(), bs.GetData() + bs.GetNumberOfBytesUsed());
	payload.resize(sSize, 0x78);
	return payload;
}

} // namespace

class DatagramLimitsTest : public ::testing::Test
{
protected:
	// Every attack comes from its own half-open session on 127.0.0.1, more of them at once
	// than the per-address limit allows.
	void SetUp() override
	{
		// Every session holds a slot while it is half open: the server's own 1000 players,
		// not a test server's 16, leave room for the real clients that follow each attack.
		m_server.Unset("maxplayers");
		m_server.Set("halfopenperaddress", "0");
		ASSERT_TRUE(m_server.Start());
		m_lBaseRss = Rss();
	}

	long Rss() { return ProcessStatusKiB((int)m_server.Pid(), "VmRSS"); }

	std::unique_ptr<RawSession> Open()
	{
		std::unique_ptr<RawSession> pSession(new RawSession());
		if (!pSession->Open(m_server.Port()))
			return nullptr;
		return pSession;
	}

	// The server still runs, admits two real clients and relays a record between them.
	void ExpectServerHolds()
	{
		ASSERT_TRUE(m_server.IsRunning()) << m_server.Output();
		std::unique_ptr<TestClient> pA = m_server.Join("Holder" + std::to_string(m_iJoined++));
		std::unique_ptr<TestClient> pB = m_server.Join("Holder" + std::to_string(m_iJoined++));
		ASSERT_TRUE(pA && pB);
		// Every float of it is 0x3A3A3A3A, a small finite number: a record that can be true.
		std::vector<uint8_t> record(64, 0x3A);
		pA->SendRPCBytes("RPC_PlayerSync", record, RELIABLE_ORDERED);
		TestClient::RPC relay;
		ASSERT_TRUE(pB->WaitForRPC("RPC_PlayerSync", 3000, &relay));
		EXPECT_EQ(record, relay.Raw("sync"));
	}

	// The drops were reported, in one line however many there were (the report is rate-limited).
	void ExpectReportedOnce(const std::string& strWhat)
	{
		std::string strLine = "[network] Dropped " + strWhat;
		EXPECT_TRUE(m_server.WaitForOutput(strLine, 3000)) << m_server.Output();
		EXPECT_EQ(1u, m_server.CountOutput(strLine));
	}

	void ExpectRssGrowthBelow(long lKiB)
	{
		long lRss = Rss();
		ASSERT_GT(lRss, 0);
		EXPECT_LT(lRss - m_lBaseRss, lKiB) << "VmRSS " << m_lBaseRss << " KiB before, " << lRss << " KiB after, VmHWM "
		                                   << ProcessStatusKiB((int)m_server.Pid(), "VmHWM") << " KiB";
	}

	ScriptedServer m_server;
	long m_lBaseRss = 0;
	int m_iJoined = 0;
};

// One part announcing more parts than the largest accepted message could need is
// dropped before anything is allocated for it.
TEST_F(DatagramLimitsTest, SplitPartAnnouncingTooManyPartsIsDropped)
{
	for (uint32_t uiCount : {100000000u, 100000000u, 0xFFFFFFFFu, 5000000u})
	{
		std::unique_ptr<RawSession> pSession = Open();
		ASSERT_TRUE(pSession);
		pSession->SendFrames({SplitPart(UNRELIABLE, 0, 1, uiCount, 0, {0x86})});
		// The same announcement as the first part of a reliable connection request.
		pSession->SendFrames({SplitPart(RELIABLE, 0, 2, uiCount, 0, RawSession::ConnectionRequest())});
	}
	ExpectServerHolds();
	ExpectRssGrowthBelow(64 * kMiB);
	ExpectReportedOnce("a malformed or oversized message frame");
}

// Messages up to the size limit are reassembled; beyond it the session's parts are let go.
TEST_F(DatagramLimitsTest, ReassemblyStopsAtTheMessageSizeLimit)
{
	// A connection request in two parts is put together and answered.
	std::unique_ptr<RawSession> pSession = Open();
	ASSERT_TRUE(pSession);
	SendSplit(*pSession, RawSession::ConnectionRequest(), 9, 7, 0);
	EXPECT_TRUE(pSession->WaitForMessage(ID_CONNECTION_REQUEST_ACCEPTED, 5000));

	// Far beyond the limit from a half-open session: memory must not follow.
	pSession = Open();
	ASSERT_TRUE(pSession);
	SendSplit(*pSession, std::vector<uint8_t>(4 * 1024 * 1024, 0x86), 1400, 8, 0);

	// A joined client's chat line padded with bytes the server does not read: below the
	// limit it arrives whole and is logged, above it the connection ends instead.
	struct Case
	{
		size_t sSize;
		bool bDelivered;
	};
	for (const Case& c : {Case{kMaxMessageBytes - 1024, true}, Case{kMaxMessageBytes + 1024, false}})
	{
		SCOPED_TRACE(c.sSize);
		std::unique_ptr<TestClient> pClient = m_server.Join("Big" + std::to_string(c.sSize));
		ASSERT_TRUE(pClient);
		size_t sFrom = m_server.OutputSize();
		pClient->SendRPCBytes("RPC_PlayerChat", PaddedChat("hello from afar", c.sSize), RELIABLE_ORDERED);
		if (c.bDelivered)
		{
			EXPECT_TRUE(m_server.WaitForOutput(": hello from afar", 5000, sFrom));
			EXPECT_TRUE(pClient->IsConnected());
		}
		else
		{
			EXPECT_TRUE(m_server.WaitForOutput("Big" + std::to_string(c.sSize) + " has left the server", 5000, sFrom))
			    << m_server.Output().substr(sFrom);
			EXPECT_EQ(std::string::npos, m_server.FindOutput(": hello from afar", sFrom));
		}
	}
	ExpectServerHolds();
	ExpectRssGrowthBelow(64 * kMiB);
	ExpectReportedOnce("a split message beyond the size limits (session closed)");
}

// Split messages left open are bounded per session: more open messages than a peer needs
// end the session, so a connection request sent after them is not answered.
TEST_F(DatagramLimitsTest, OpenSplitMessagesAreBoundedPerSession)
{
	struct Case
	{
		int iOpen;
		bool bAnswered;
	};
	for (const Case& c : {Case{8, true}, Case{200, false}})
	{
		SCOPED_TRACE(c.iOpen);
		std::unique_ptr<RawSession> pSession = Open();
		ASSERT_TRUE(pSession);
		for (int i = 0; i < c.iOpen; i++)
			pSession->SendFrames(
			    {SplitPart(UNRELIABLE, 0, (uint16_t)(100 + i), 200, 0, std::vector<uint8_t>(1200, 0x11))});
		pSession->SendFrames({Reliable(0, RawSession::ConnectionRequest())});
		EXPECT_EQ(c.bAnswered, pSession->WaitForMessage(ID_CONNECTION_REQUEST_ACCEPTED, c.bAnswered ? 5000 : 1000));
	}
	ExpectServerHolds();
}

// Tiny parts cost a packet record each and a message's list of parts is sized by its
// announced count: what they really cost counts against the 1 MiB a session may hold in
// reassembly, so 32 messages of 2047 one-byte parts end the session instead of holding
// some 23 MiB each.
TEST_F(DatagramLimitsTest, TinySplitPartsCountWhatTheyHold)
{
	const int kSessions = 4;
	const uint32_t kParts = 2047;
	std::vector<std::unique_ptr<RawSession>> sessions;
	for (int s = 0; s < kSessions; s++)
	{
		sessions.push_back(Open());
		ASSERT_TRUE(sessions.back());
	}
	for (uint32_t uiIndex = 0; uiIndex + 1 < kParts; uiIndex += 40)
	{
		for (std::unique_ptr<RawSession>& pSession : sessions)
		{
			for (uint16_t usMessage = 0; usMessage < 32; usMessage++)
			{
				std::vector<RawSession::Frame> frames;
				for (uint32_t i = uiIndex; i < std::min(uiIndex + 40, kParts - 1); i++)
					frames.push_back(SplitPart(UNRELIABLE, 0, usMessage, kParts, i, {0x11}));
				pSession->SendFrames(frames);
			}
		}
	}
	// A session that survived would answer its connection request.
	for (std::unique_ptr<RawSession>& pSession : sessions)
	{
		pSession->SendFrames({Reliable(0, RawSession::ConnectionRequest())});
		EXPECT_FALSE(pSession->WaitForMessage(ID_CONNECTION_REQUEST_ACCEPTED, 1000));
	}
	ExpectReportedOnce("a split message beyond the size limits (session closed)");
	ExpectServerHolds();
	ExpectRssGrowthBelow(24 * kMiB);
}

// ACK and NAK ranges over datagram numbers never sent keep nothing busy.
TEST_F(DatagramLimitsTest, AckAndNakRangesBeyondWhatWasSentAreDropped)
{
	std::unique_ptr<RawSession> pSession = Open();
	ASSERT_TRUE(pSession);
	std::vector<std::pair<uint32_t, uint32_t>> ranges(212, {0u, 0xFFFFFEu});
	for (int i = 0; i < 3; i++)
	{
		pSession->Send(RawSession::AckDatagram(false, ranges));
		pSession->Send(RawSession::AckDatagram(true, ranges));
	}
	ExpectServerHolds();
	ExpectReportedOnce("acknowledgements naming datagrams never sent");
}

// A reliable message number far ahead of what arrived would make the server keep a
// record of every number in between: only a hole a real peer can produce is accepted.
TEST_F(DatagramLimitsTest, ReliableNumberFarAheadIsDropped)
{
	struct Case
	{
		uint32_t uiNumber;
		bool bAnswered;
	};
	for (const Case& c : {Case{0, true}, Case{3000, true}, Case{5000, false}, Case{999999, false}})
	{
		SCOPED_TRACE(c.uiNumber);
		std::unique_ptr<RawSession> pSession = Open();
		ASSERT_TRUE(pSession);
		pSession->SendFrames({Reliable(c.uiNumber, RawSession::ConnectionRequest())});
		EXPECT_EQ(c.bAnswered, pSession->WaitForMessage(ID_CONNECTION_REQUEST_ACCEPTED, c.bAnswered ? 5000 : 1000));
	}

	std::vector<std::unique_ptr<RawSession>> sessions;
	for (int i = 0; i < 24; i++)
	{
		sessions.push_back(Open());
		ASSERT_TRUE(sessions.back());
		sessions.back()->SendFrames({Reliable(999999, RawSession::ConnectionRequest())});
	}
	ExpectServerHolds();
	ExpectRssGrowthBelow(8 * kMiB);
	ExpectReportedOnce("a reliable message numbered too far ahead");
}

// Ordered messages sent after one that never comes wait for it; a session piling up more
// of them than a real peer can is closed, so its connection request is no longer answered.
TEST_F(DatagramLimitsTest, OrderedMessagesWaitingForAGapAreBounded)
{
	struct Case
	{
		uint32_t uiWaiting;
		bool bAnswered;
	};
	for (const Case& c : {Case{100, true}, Case{20000, false}})
	{
		SCOPED_TRACE(c.uiWaiting);
		std::unique_ptr<RawSession> pSession = Open();
		ASSERT_TRUE(pSession);
		uint32_t uiNumber = 0;
		for (; uiNumber < c.uiWaiting; uiNumber++)
		{
			RawSession::Frame frame = Reliable(uiNumber, std::vector<uint8_t>(1200, 0x86));
			frame.reliability = RELIABLE_ORDERED;
			frame.orderingIndex = uiNumber + 1; // index 0 is never sent
			pSession->SendFrames({frame});
			// Paced so that none is lost on the way: a lost one would leave a hole instead.
			if (uiNumber % 20 == 19)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		pSession->SendFrames({Reliable(uiNumber, RawSession::ConnectionRequest())});
		EXPECT_EQ(c.bAnswered, pSession->WaitForMessage(ID_CONNECTION_REQUEST_ACCEPTED, c.bAnswered ? 5000 : 1000));
	}
	ExpectServerHolds();
	ExpectRssGrowthBelow(16 * kMiB);
	ExpectReportedOnce("more ordered messages waiting for an earlier one than a peer can have (session closed)");
}

// A session sending something else than its connection request is closed, but its
// address is not banned: others behind it, and the same peer again, still get in.
TEST_F(DatagramLimitsTest, JunkFromAHalfOpenSessionBansNobody)
{
	std::unique_ptr<RawSession> pJunk = Open();
	ASSERT_TRUE(pJunk);
	pJunk->SendFrames({Reliable(0, {0x86, 0x01, 0x02, 0x03})});

	std::unique_ptr<RawSession> pAgain(new RawSession());
	ASSERT_TRUE(pAgain->Open(m_server.Port())) << "answer " << (int)pAgain->LastReply();
	pAgain->SendFrames({Reliable(0, RawSession::ConnectionRequest())});
	EXPECT_TRUE(pAgain->WaitForMessage(ID_CONNECTION_REQUEST_ACCEPTED, 5000));
	ExpectServerHolds();
}
