// Admission under attack, against the real server binary: floods of half-open sessions
// and password guessing from one address must not keep real players out, and several
// real players behind one address must still get in.
//
// The flood comes from 127.0.0.2 (its own sockets, one per source port) while a real
// client joins from 127.0.0.1; both are loopback, so the per-address limits apply to
// each of them separately.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "MessageIdentifiers.h"
#include "NetworkTestSupport.h"
#include "RakNetTypes.h"
#include "RakNetVersion.h"

namespace
{
const unsigned char kOfflineMessageId[16] = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                             0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};

// Sends the two open-connection requests a RakNet client sends, from a fresh UDP
// socket on srcIp (so a fresh source port) and with a fresh GUID, and never goes on
// with the connection request: the server is left with one half-open session.
bool SendHalfOpen(const char* szSourceIp, unsigned short usServerPort, uint64_t ulGuid)
{
	int iSocket = socket(AF_INET, SOCK_DGRAM, 0);
	if (iSocket < 0)
		return false;
	sockaddr_in local = {};
	local.sin_family = AF_INET;
	local.sin_port = 0;
	inet_pton(AF_INET, szSourceIp, &local.sin_addr);
	sockaddr_in server = {};
	server.sin_family = AF_INET;
	server.sin_port = htons(usServerPort);
	inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
	bool bSent = false;
	if (bind(iSocket, (const sockaddr*)&local, sizeof(local)) == 0)
	{
		RakNet::BitStream request1;
		request1.Write((unsigned char)ID_OPEN_CONNECTION_REQUEST_1);
		request1.WriteAlignedBytes(kOfflineMessageId, sizeof(kOfflineMessageId));
		request1.Write((unsigned char)RAKNET_PROTOCOL_VERSION);
		request1.PadWithZeroToByteLength(576);

		RakNet::SystemAddress serverAddress("127.0.0.1", usServerPort);
		RakNet::RakNetGUID guid(ulGuid);
		RakNet::BitStream request2;
		request2.Write((unsigned char)ID_OPEN_CONNECTION_REQUEST_2);
		request2.WriteAlignedBytes(kOfflineMessageId, sizeof(kOfflineMessageId));
		request2.Write(serverAddress);
		request2.Write((uint16_t)576);
		request2.Write(guid);

		bSent = sendto(iSocket, request1.GetData(), request1.GetNumberOfBytesUsed(), 0, (const sockaddr*)&server,
		               sizeof(server)) > 0 &&
		        sendto(iSocket, request2.GetData(), request2.GetNumberOfBytesUsed(), 0, (const sockaddr*)&server,
		               sizeof(server)) > 0;
	}
	close(iSocket);
	return bSent;
}

// Floods half-open sessions from one address on its own thread, about 250 a second,
// until stopped or the bound is reached.
class HalfOpenFlood
{
public:
	HalfOpenFlood(const char* szSourceIp, unsigned short usServerPort, unsigned uiMax)
	{
		m_thread = std::thread(
		    [=]
		    {
			    for (unsigned i = 0; i < uiMax && !m_bStop; ++i)
			    {
				    if (SendHalfOpen(szSourceIp, usServerPort, 0x5100000000ull + i))
					    ++m_uiSent;
				    std::this_thread::sleep_for(std::chrono::milliseconds(4));
			    }
		    });
	}
	~HalfOpenFlood() { Stop(); }
	void Stop()
	{
		m_bStop = true;
		if (m_thread.joinable())
			m_thread.join();
	}
	bool WaitForSent(unsigned uiCount)
	{
		for (int i = 0; i < 1000 && m_uiSent < uiCount; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		return m_uiSent >= uiCount;
	}
	unsigned Sent() const { return m_uiSent; }

private:
	std::atomic<bool> m_bStop{false};
	std::atomic<unsigned> m_uiSent{0};
	std::thread m_thread;
};

// Refused attempts whose sockets stay bound until the test ends. The server remembers a
// refused source address for a while; were the system to hand a later attempt the same
// ephemeral port, the server would rightly answer it as already connected.
class HeldPorts
{
public:
	~HeldPorts()
	{
		for (RakNet::RakPeerInterface* pPeer : m_peers)
		{
			pPeer->Shutdown(0);
			RakNet::RakPeerInterface::DestroyInstance(pPeer);
		}
	}
	void Hold(RakNet::RakPeerInterface* pPeer) { m_peers.push_back(pPeer); }

private:
	std::vector<RakNet::RakPeerInterface*> m_peers;
};

// Connects a plain RakNet peer bound to szSourceIp to the server and returns the
// message that ended the attempt: ID_CONNECTION_REQUEST_ACCEPTED, a refusal, or 0 on
// time-out. The server answers loopback peers from 127.0.0.1, so a peer from another
// loopback address must bind to it rather than aim at it. With pHeld, a refused peer keeps
// its port until pHeld goes.
unsigned char ConnectResult(const char* szSourceIp, unsigned short usPort, const std::string& strPassword,
                            int iTimeoutMs = 3000, HeldPorts* pHeld = nullptr)
{
	RakNet::RakPeerInterface* pPeer = RakNet::RakPeerInterface::GetInstance();
	RakNet::SocketDescriptor socketDescriptor(0, szSourceIp);
	unsigned char ucResult = 0;
	if (pPeer->Startup(1, &socketDescriptor, 1) == RakNet::RAKNET_STARTED &&
	    pPeer->Connect("127.0.0.1", usPort, strPassword.data(), (int)strPassword.size(), nullptr, 0,
	                   (unsigned)(iTimeoutMs / 250) + 1, 250) == RakNet::CONNECTION_ATTEMPT_STARTED)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
		while (ucResult == 0 && std::chrono::steady_clock::now() < deadline)
		{
			RakNet::Packet* pPacket;
			while (ucResult == 0 && (pPacket = pPeer->Receive()) != nullptr)
			{
				if (pPacket->length > 0)
				{
					switch (pPacket->data[0])
					{
						case ID_CONNECTION_REQUEST_ACCEPTED:
						case ID_INVALID_PASSWORD:
						case ID_NO_FREE_INCOMING_CONNECTIONS:
						case ID_CONNECTION_ATTEMPT_FAILED:
						case ID_CONNECTION_BANNED:
						case ID_ALREADY_CONNECTED:
						case ID_IP_RECENTLY_CONNECTED:
							ucResult = pPacket->data[0];
							break;
						default:
							break;
					}
				}
				pPeer->DeallocatePacket(pPacket);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}
	if (pHeld && ucResult != ID_CONNECTION_REQUEST_ACCEPTED)
	{
		pHeld->Hold(pPeer);
		return ucResult;
	}
	pPeer->Shutdown(ucResult == ID_CONNECTION_REQUEST_ACCEPTED ? 100 : 0);
	RakNet::RakPeerInterface::DestroyInstance(pPeer);
	return ucResult;
}

size_t CountLines(const std::string& strText, const std::string& strNeedle)
{
	size_t uiCount = 0;
	for (size_t sPos = strText.find(strNeedle); sPos != std::string::npos; sPos = strText.find(strNeedle, sPos + 1))
		++uiCount;
	return uiCount;
}
} // namespace

// The flood alone would take every slot (16) many times over; held to its per-address
// share, it leaves room for a real player from another address, who joins while the
// flood is still going on.
TEST(HalfOpenFloodTest, RealPlayerJoinsWhileOneAddressFloodsOpenConnectionRequests)
{
	ScriptedServer server;
	server.Set("maxplayers", "16");
	ASSERT_TRUE(server.Start());

	HalfOpenFlood flood("127.0.0.2", server.Port(), 600);
	ASSERT_TRUE(flood.WaitForSent(100));

	TestClient player;
	EXPECT_TRUE(player.Connect("127.0.0.1", server.Port(), "", 4000))
	    << "connect result " << (int)player.GetConnectResult();
	if (player.IsConnected())
	{
		EXPECT_TRUE(player.Join("RealPlayer"));
	}
	EXPECT_GT(flood.Sent(), 100u);
	flood.Stop();
	EXPECT_TRUE(server.IsRunning());
}

// Floods half-open sessions from many addresses (127.0.1.1, 127.0.1.2, ...), each within
// its per-address share, on its own thread, until stopped.
class ManyAddressFlood
{
public:
	ManyAddressFlood(unsigned uiAddresses, unsigned short usServerPort)
	{
		m_thread = std::thread(
		    [=]
		    {
			    for (uint64_t i = 0; !m_bStop && i < 1000000; ++i)
			    {
				    std::string strSource = "127.0.1." + std::to_string(1 + i % uiAddresses);
				    if (SendHalfOpen(strSource.c_str(), usServerPort, 0x5300000000ull + i))
					    ++m_uiSent;
				    std::this_thread::sleep_for(std::chrono::milliseconds(4));
			    }
		    });
	}
	~ManyAddressFlood() { Stop(); }
	void Stop()
	{
		m_bStop = true;
		if (m_thread.joinable())
			m_thread.join();
	}
	bool WaitForSent(unsigned uiCount)
	{
		for (int i = 0; i < 2000 && m_uiSent < uiCount; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		return m_uiSent >= uiCount;
	}

private:
	std::atomic<bool> m_bStop{false};
	std::atomic<unsigned> m_uiSent{0};
	std::thread m_thread;
};

// Half-open sessions from 40 addresses, 4 each, could hold all 32 slots: no per-address
// limit stops them. Held together to half the slots, the oldest making room for each new
// one, they leave real players room to finish the handshake while the flood goes on.
TEST(HalfOpenFloodTest, RealPlayersJoinWhileManyAddressesFloodOpenConnectionRequests)
{
	ScriptedServer server;
	server.Set("maxplayers", "32");
	ASSERT_TRUE(server.Start());

	ManyAddressFlood flood(40, server.Port());
	ASSERT_TRUE(flood.WaitForSent(200));

	const int PLAYERS = 4;
	int iJoined = 0;
	std::vector<std::unique_ptr<TestClient>> players;
	for (int i = 0; i < PLAYERS; ++i)
	{
		// A real client tries again when a handshake fails.
		for (int iAttempt = 0; iAttempt < 3; ++iAttempt)
		{
			std::unique_ptr<TestClient> pPlayer(new TestClient());
			if (pPlayer->Connect("127.0.0.1", server.Port(), "", 8000) && pPlayer->Join("Real" + std::to_string(i)))
			{
				++iJoined;
				players.push_back(std::move(pPlayer));
				break;
			}
		}
	}
	EXPECT_EQ(PLAYERS, iJoined);
	flood.Stop();
	EXPECT_TRUE(
	    server.WaitForLog("half-open connections were dropped to make room for new open-connection requests", 15000));
	EXPECT_TRUE(server.IsRunning());
}

// With no per-address limit, a burst takes every slot; a sender that never finishes the
// handshake gives its slot back after "halfopentimeout", not after ten seconds.
TEST(HalfOpenFloodTest, HalfOpenSessionsGiveTheirSlotsBackAfterTheTimeout)
{
	ScriptedServer server;
	server.Set("maxplayers", "4");
	server.Set("halfopenperaddress", "0");
	server.Set("halfopentimeout", "1000");
	ASSERT_TRUE(server.Start());

	for (uint64_t i = 0; i < 8; ++i)
		ASSERT_TRUE(SendHalfOpen("127.0.0.2", server.Port(), 0x5200000000ull + i));
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));

	// From the flooding address itself: nothing is held against it once the sessions expired.
	EXPECT_EQ(ID_CONNECTION_REQUEST_ACCEPTED, ConnectResult("127.0.0.2", server.Port(), "", 2500));
}

// A LAN party or a NAT: more players from one address than the half-open limit allows
// at once all get in, at the same moment and one after another.
TEST(HalfOpenFloodTest, ManyPlayersBehindOneAddressJoinAtOnceAndOneAfterAnother)
{
	ScriptedServer server;
	server.Set("halfopenperaddress", "2");
	// Nine connections from one address in all.
	server.Set("maxplayersperaddress", "16");
	ASSERT_TRUE(server.Start());

	const int kAtOnce = 6;
	std::vector<std::unique_ptr<TestClient>> clients;
	for (int i = 0; i < kAtOnce; ++i)
		clients.emplace_back(new TestClient());
	std::vector<std::thread> threads;
	std::atomic<int> connected{0};
	for (int i = 0; i < kAtOnce; ++i)
		threads.emplace_back(
		    [&, i]
		    {
			    if (clients[i]->Connect("127.0.0.1", server.Port(), "", 8000))
				    ++connected;
		    });
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(kAtOnce, connected.load());

	for (int i = 0; i < 3; ++i)
	{
		std::unique_ptr<TestClient> pLate = server.Join("Late" + std::to_string(i));
		EXPECT_TRUE(pLate) << "late player " << i;
	}
}

// Guessing: after "passwordattempts" failures the address is refused, with the answer a
// wrong password gets, even with the right password; once the refusal time is over the
// right password gets in again.
TEST(PasswordGuessingTest, AddressIsRefusedAfterFailuresAndAdmittedAfterTheRefusalTime)
{
	ScriptedServer server;
	server.Set("password", "right");
	server.Set("passwordattempts", "3");
	server.Set("passwordlockout", "2");
	ASSERT_TRUE(server.Start());

	HeldPorts held;
	for (int i = 0; i < 3; ++i)
		ASSERT_EQ(ID_INVALID_PASSWORD,
		          ConnectResult("127.0.0.1", server.Port(), "wrong" + std::to_string(i), 3000, &held))
		    << i;
	auto lockedAt = std::chrono::steady_clock::now();

	EXPECT_EQ(ID_INVALID_PASSWORD, ConnectResult("127.0.0.1", server.Port(), "right", 3000, &held));
	// Another address is not held responsible.
	EXPECT_EQ(ID_CONNECTION_REQUEST_ACCEPTED, ConnectResult("127.0.0.2", server.Port(), "right"));

	std::this_thread::sleep_until(lockedAt + std::chrono::milliseconds(2300));
	TestClient player;
	ASSERT_TRUE(player.Connect("127.0.0.1", server.Port(), "right")) << (int)player.GetConnectResult();
	EXPECT_TRUE(player.Join("Keyholder"));

	std::string strLog = server.ReadLog();
	EXPECT_EQ(3u, CountLines(strLog, "[network] Wrong password from 127.0.0.1")) << strLog;
	EXPECT_EQ(
	    1u, CountLines(strLog, "[network] Connection requests from 127.0.0.1 refused for 2 s after 3 wrong passwords."))
	    << strLog;
}

// A guesser that keeps going is refused every time and leaves a few lines in the log,
// however many guesses it sends.
TEST(PasswordGuessingTest, KeptUpGuessingIsRefusedAndLeavesABoundedLog)
{
	ScriptedServer server;
	// Each refused attempt holds a slot for a while: the server's own 1000 players, not a
	// test server's 16, so that every guess is answered.
	server.Unset("maxplayers");
	server.Set("password", "right");
	server.Set("passwordattempts", "3");
	server.Set("passwordlockout", "60");
	ASSERT_TRUE(server.Start());

	const int kGuesses = 30;
	auto guessesFrom = std::chrono::steady_clock::now();
	HeldPorts held;
	for (int i = 0; i < kGuesses; ++i)
		EXPECT_EQ(ID_INVALID_PASSWORD,
		          ConnectResult("127.0.0.1", server.Port(), "guess" + std::to_string(i), 3000, &held))
		    << i;
	// A figure for the report, not a check: how fast one address can guess.
	RecordProperty("guesses_per_second",
	               (int)(kGuesses * 1000 /
	                     std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(
	                                                std::chrono::steady_clock::now() - guessesFrom)
	                                                .count())));
	EXPECT_EQ(ID_INVALID_PASSWORD, ConnectResult("127.0.0.1", server.Port(), "right", 3000, &held));

	ASSERT_TRUE(server.WaitForLog("refused for 60 s"));
	ASSERT_TRUE(server.SendLineAndWait("uptime"));
	std::string strLog = server.ReadLog();
	EXPECT_EQ(3u, CountLines(strLog, "Wrong password")) << strLog;
	EXPECT_EQ(1u, CountLines(strLog, "refused for")) << strLog;
	EXPECT_EQ(std::string::npos, strLog.find("guess")) << "the guesses themselves never reach the log";
}

// The limits are settings written only when given; a bad value is named once in the log and
// replaced, and the server runs on.
TEST(AdmissionSettingsTest, DefaultsAreNotWrittenAndALockoutCeilingBelowItsStartIsRaised)
{
	ScriptedServer plain;
	ASSERT_TRUE(plain.Start());
	std::string strConfig = plain.ReadFile("config.xml");
	for (const char* szKey : {"halfopen", "passwordattempts", "passwordlockout"})
		EXPECT_EQ(std::string::npos, strConfig.find(szKey)) << strConfig;

	// Values out of their own ranges stop the start-up (see the start-up refusal tests); each
	// of these is in range, but together they disagree.
	ScriptedServer server;
	server.Set("passwordlockout", "20");
	server.Set("passwordlockoutmax", "10");
	ASSERT_TRUE(server.Start());
	const char* szLine = "[network] Setting passwordlockoutmax (10) is below passwordlockout; using 20.";
	EXPECT_EQ(1u, server.CountOutput(szLine)) << server.Output();
	EXPECT_EQ(ID_CONNECTION_REQUEST_ACCEPTED, ConnectResult("127.0.0.1", server.Port(), ""));
}
