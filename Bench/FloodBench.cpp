// bench_flood: what floods from one peer cost the real server in memory, log bytes and main-loop
// time. Each scenario starts a fresh server, measures its resident memory (VmRSS) before and
// after, and prints one line of figures. Run it against this build, or against another build's
// server to compare (the binary in QRVT_BENCH_SERVER):
//
//   ./bench_flood                                    # every scenario
//   ./bench_flood tiny-parts mute-peer               # some of them
//   QRVT_BENCH_SERVER=/path/to/old/qrvt-server ./bench_flood
//
// Scenarios (small versions of the attacks; loopback only, everything ends by itself):
//   tiny-parts    8 half-open sessions x 32 messages x 2047 one-byte split parts
//   mute-peer     a joined peer that never acknowledges sends movement records for 5 s
//   sync-flood    a joined player sends 2000 movement records a second for 3 s to one listener
//   spawn-flood   20000 spawns from one player, two listeners
//   event-names   256 client events with distinct 128 KiB names, then the client leaves
//   nested-values one client event holding an array of 250000 values
//   long-command  a 30000-word command line, handled and unhandled
//   seat-entries  20000 seat entries from one player: log bytes
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "PacketPriority.h"
#include "Network/Payloads.h"
#include "Scripting/CSquirrelArguments.h"
#include "Support/RawSession.h"
#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

namespace
{
typedef std::chrono::steady_clock Clock;

const char* const kScript = R"nut(
addCommandHandler("/mark", function(playerId, ...)
{
	log("MARK:" + (vargv.len() > 0 ? vargv[vargv.len() - 1] : "") + " words " + vargv.len());
});
addEventHandler("benchEvent", function(...) { });
createVehicle(90, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0);
)nut";

double Seconds(Clock::time_point since)
{
	return std::chrono::duration<double>(Clock::now() - since).count();
}

double MiB(long lKiB)
{
	return lKiB / 1024.0;
}

struct SBench
{
	std::unique_ptr<ScriptedServer> pServer;
	long lBaseRss = 0;

	bool Start(const std::vector<std::pair<std::string, std::string>>& settings = {})
	{
		pServer.reset(new ScriptedServer(getenv("QRVT_BENCH_SERVER")));
		pServer->AddScript("bench", kScript);
		pServer->Unset("maxplayers");
		pServer->Set("halfopenperaddress", "0");
		pServer->Set("maxplayersperaddress", "0");
		// The benches send events and fence commands faster than a player may: they measure
		// what the server does with each, so the flood limits are off.
		pServer->Set("commandfloodlimit", "0");
		pServer->Set("eventfloodlimit", "0");
		for (const auto& setting : settings)
			pServer->Set(setting.first, setting.second);
		if (!pServer->Start())
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		lBaseRss = Rss();
		return true;
	}

	long Rss() { return ProcessStatusKiB((int)pServer->Pid(), "VmRSS"); }
	long Hwm() { return ProcessStatusKiB((int)pServer->Pid(), "VmHWM"); }
	double GrowthMiB() { return MiB(Rss() - lBaseRss); }

	// Sends "/mark <word>" from the client and waits until its handler ran: every request the
	// client sent before it has been handled then. Seconds it took, -1 on time-out.
	double Fence(TestClient& client, const std::string& strWord, int iTimeoutMs = 120000)
	{
		Clock::time_point start = Clock::now();
		client.SendChat("/mark " + strWord, true);
		if (!pServer->WaitForOutput("MARK:" + strWord + " ", iTimeoutMs))
			return -1;
		return Seconds(start);
	}
};

RawSession::Frame Frame(uint8_t ucReliability, uint32_t uiNumber, const std::vector<uint8_t>& data)
{
	RawSession::Frame frame;
	frame.reliability = ucReliability;
	frame.reliableNumber = uiNumber;
	frame.data = data;
	return frame;
}

template <typename P> std::vector<uint8_t> RPC(const P& payload)
{
	RakNet::BitStream bs;
	payload.Write(&bs);
	return RawSession::RPCMessage(P::NAME, bs);
}

void TinyParts()
{
	SBench bench;
	if (!bench.Start())
		return (void)printf("tiny-parts: the server did not start\n");
	std::vector<std::unique_ptr<RawSession>> sessions;
	for (int s = 0; s < 8; s++)
	{
		sessions.emplace_back(new RawSession());
		if (!sessions.back()->Open((unsigned short)bench.pServer->Port()))
			return (void)printf("tiny-parts: a session did not open\n");
	}
	const uint32_t kParts = 2047;
	for (uint32_t uiIndex = 0; uiIndex + 1 < kParts; uiIndex += 40)
		for (auto& pSession : sessions)
			for (uint16_t usMessage = 0; usMessage < 32; usMessage++)
			{
				std::vector<RawSession::Frame> frames;
				for (uint32_t i = uiIndex; i < std::min(uiIndex + 40, kParts - 1); i++)
				{
					RawSession::Frame frame = Frame(UNRELIABLE, 0, {0x11});
					frame.split = true;
					frame.splitId = usMessage;
					frame.splitCount = kParts;
					frame.splitIndex = i;
					frames.push_back(frame);
				}
				pSession->SendFrames(frames);
			}
	std::this_thread::sleep_for(std::chrono::seconds(2));
	printf("tiny-parts: 8 sessions x 32 messages x 2046 parts: VmRSS %+.1f MiB (%.1f MiB a session)\n",
	       bench.GrowthMiB(), bench.GrowthMiB() / 8);
}

void MutePeer()
{
	SBench bench;
	if (!bench.Start())
		return (void)printf("mute-peer: the server did not start\n");
	RawSession mute;
	uint32_t uiNext = 0;
	unsigned short usPort = (unsigned short)bench.pServer->Port();
	if (!mute.Open(usPort))
		return (void)printf("mute-peer: no session\n");
	mute.SendFrames({Frame(RELIABLE, uiNext++, RawSession::ConnectionRequest())});
	if (!mute.WaitForMessage(ID_CONNECTION_REQUEST_ACCEPTED, 5000))
		return (void)printf("mute-peer: not accepted\n");
	mute.SendFrames({Frame(RELIABLE, uiNext++, RawSession::NewIncomingConnection(usPort))});
	Payload::InitialDataRequest join;
	join.iVersion = NETWORK_VERSION;
	join.strNick = "Mute";
	join.strSerial = "MUTE";
	mute.SendFrames({Frame(RELIABLE, uiNext++, RPC(join))});
	if (!bench.pServer->WaitForOutput("[join] Mute has connected"))
		return (void)printf("mute-peer: did not join\n");

	// Records in datagrams of 16, as fast as the socket takes them, for 5 seconds.
	RakNet::BitStream record;
	record.Write((const char*)std::vector<uint8_t>(64, 0x44).data(), 64);
	std::vector<uint8_t> message = RawSession::RPCMessage("RPC_PlayerSync", record);
	if (getenv("QRVT_BENCH_MUTE_RAW"))
		message = {0x86, 1, 2, 3};
	Clock::time_point start = Clock::now();
	size_t sRecords = 0;
	while (Seconds(start) < 5.0)
	{
		std::vector<RawSession::Frame> frames;
		for (int i = 0; i < 16; i++)
			frames.push_back(Frame(UNRELIABLE, 0, message));
		mute.SendFrames(frames);
		sRecords += 16;
		if (sRecords % 4096 == 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	std::this_thread::sleep_for(std::chrono::seconds(1));
	bool bClosed = bench.pServer->FindOutput("Mute has left the server") != std::string::npos;
	printf("mute-peer: %zu records in 5 s: VmRSS %+.1f MiB, peak %+.1f MiB, peer %s\n", sRecords, bench.GrowthMiB(),
	       MiB(bench.Hwm() - bench.lBaseRss), bClosed ? "closed" : "still connected");
	if (getenv("QRVT_BENCH_VERBOSE"))
		printf("%s\n", bench.pServer->Output().c_str());
}

void SyncFlood()
{
	SBench bench;
	if (!bench.Start())
		return (void)printf("sync-flood: the server did not start\n");
	std::unique_ptr<TestClient> pSender = bench.pServer->Join("Sender");
	std::unique_ptr<TestClient> pListener = bench.pServer->Join("Listener");
	if (!pSender || !pListener)
		return (void)printf("sync-flood: no join\n");
	// Every float of it is 0x35353535, a small finite number: a record that can be true.
	std::vector<uint8_t> record(64, 0x35);
	pListener->ClearReceived();
	Clock::time_point start = Clock::now();
	size_t sSent = 0;
	while (Seconds(start) < 3.0)
	{
		for (int i = 0; i < 20; i++, sSent++)
			pSender->SendRPCBytes("RPC_PlayerSync", record, UNRELIABLE_SEQUENCED, HIGH_PRIORITY);
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		pListener->Pump();
	}
	bench.Fence(*pSender, "synced");
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	pListener->Pump();
	size_t sRelayed = pListener->Count("RPC_PlayerSync");
	printf("sync-flood: %zu records sent (%.0f a second), %zu relayed to the listener (%.0f a second), VmRSS %+.1f "
	       "MiB\n",
	       sSent, sSent / 3.0, sRelayed, sRelayed / 3.0, bench.GrowthMiB());
}

void SpawnFlood()
{
	SBench bench;
	if (!bench.Start())
		return (void)printf("spawn-flood: the server did not start\n");
	std::unique_ptr<TestClient> pSender = bench.pServer->Join("Spawner");
	std::unique_ptr<TestClient> pA = bench.pServer->Join("WatcherA");
	std::unique_ptr<TestClient> pB = bench.pServer->Join("WatcherB");
	if (!pSender || !pA || !pB)
		return (void)printf("spawn-flood: no join\n");
	size_t sLogFrom = bench.pServer->OutputSize();
	for (int i = 0; i < 20000; i++)
		pSender->SendRPCBytes("RPC_PlayerSpawn", {}, RELIABLE_ORDERED);
	double dSeconds = bench.Fence(*pSender, "spawned");
	printf("spawn-flood: 20000 spawns handled in %.1f s: VmRSS %+.1f MiB, peak %+.1f MiB, log +%zu bytes\n", dSeconds,
	       bench.GrowthMiB(), MiB(bench.Hwm() - bench.lBaseRss), bench.pServer->OutputSize() - sLogFrom);
}

void SendEvent(TestClient& client, const std::function<void(CSquirrelArguments&)>& fill)
{
	CSquirrelArguments arguments;
	fill(arguments);
	RakNet::BitStream payload;
	arguments.Serialise(&payload);
	client.SendRPC("RPC_Script_EventCall", &payload);
}

void EventNames()
{
	SBench bench;
	if (!bench.Start())
		return (void)printf("event-names: the server did not start\n");
	std::unique_ptr<TestClient> pClient = bench.pServer->Join("Namer");
	if (!pClient)
		return (void)printf("event-names: no join\n");
	// In rounds of four, each waited for, as a client's events would come (sent at once they
	// would break the limits on messages in reassembly and end the connection).
	for (int i = 0; i < 256; i++)
	{
		SendEvent(*pClient,
		          [i](CSquirrelArguments& a) { a.push((std::to_string(i) + std::string(128 * 1024, 'n')).c_str()); });
		if (i % 4 == 3)
			bench.Fence(*pClient, "round" + std::to_string(i));
	}
	bench.Fence(*pClient, "named");
	pClient->Disconnect();
	bench.pServer->WaitForOutput("Namer has left the server");
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	printf("event-names: 256 names of 128 KiB, after the client left: VmRSS %+.1f MiB\n", bench.GrowthMiB());
}

void NestedValues()
{
	SBench bench;
	if (!bench.Start())
		return (void)printf("nested-values: the server did not start\n");
	std::unique_ptr<TestClient> pClient = bench.pServer->Join("Nester");
	if (!pClient)
		return (void)printf("nested-values: no join\n");
	CSquirrelArguments inner;
	for (int i = 0; i < 250000; i++)
		inner.push(i % 100);
	CSquirrelArguments arguments;
	arguments.push("benchEvent");
	arguments.push(inner, true);
	RakNet::BitStream payload;
	arguments.Serialise(&payload);
	pClient->SendRPC("RPC_Script_EventCall", &payload);
	bench.Fence(*pClient, "nested");
	long lPeak = bench.Hwm() - bench.lBaseRss;
	printf("nested-values: one event of %u bytes holding 250000 values: peak VmRSS %+.1f MiB (%.1f bytes a byte)\n",
	       (unsigned int)payload.GetNumberOfBytesUsed(), MiB(lPeak), lPeak * 1024.0 / payload.GetNumberOfBytesUsed());
}

void LongCommand()
{
	SBench bench;
	if (!bench.Start())
		return (void)printf("long-command: the server did not start\n");
	std::unique_ptr<TestClient> pClient = bench.pServer->Join("Talker");
	if (!pClient)
		return (void)printf("long-command: no join\n");
	std::string strWords;
	for (int i = 0; i < 30000; i++)
		strWords += " w" + std::to_string(i);
	bench.Fence(*pClient, "warm");
	// The fence runs right after the line: the time until it ran is the line's.
	Clock::time_point start = Clock::now();
	pClient->SendChat("/unhandled" + strWords, true);
	bench.Fence(*pClient, "afterunhandled");
	double dUnhandled = Seconds(start);
	start = Clock::now();
	pClient->SendChat("/mark" + strWords, true);
	bench.Fence(*pClient, "afterhandled");
	double dHandled = Seconds(start);
	printf("long-command: 30000 words: unhandled %.3f s, handled %.3f s (main loop held meanwhile)\n", dUnhandled,
	       dHandled);
}

void SeatEntries()
{
	SBench bench;
	if (!bench.Start())
		return (void)printf("seat-entries: the server did not start\n");
	std::unique_ptr<TestClient> pClient = bench.pServer->Join("Sitter");
	if (!pClient)
		return (void)printf("seat-entries: no join\n");
	RakNet::BitStream bs;
	bs.WriteCompressed((uint32_t)0);
	bs.WriteCompressed((uint32_t)1);
	std::vector<uint8_t> enter(bs.GetData(), bs.GetData() + bs.GetNumberOfBytesUsed());
	size_t sLogFrom = bench.pServer->OutputSize();
	for (int i = 0; i < 20000; i++)
		pClient->SendRPCBytes("RPC_EnterVehicle", enter, RELIABLE_ORDERED);
	double dSeconds = bench.Fence(*pClient, "seated");
	printf("seat-entries: 20000 entries in %.1f s: log +%zu bytes\n", dSeconds, bench.pServer->OutputSize() - sLogFrom);
}
} // namespace

int main(int argc, char** argv)
{
	const std::pair<const char*, void (*)()> scenarios[] = {
	    {"tiny-parts", TinyParts},     {"mute-peer", MutePeer},       {"sync-flood", SyncFlood},
	    {"spawn-flood", SpawnFlood},   {"event-names", EventNames},   {"nested-values", NestedValues},
	    {"long-command", LongCommand}, {"seat-entries", SeatEntries},
	};
	printf("server: %s\n", getenv("QRVT_BENCH_SERVER") ? getenv("QRVT_BENCH_SERVER") : "this build's");
	for (const auto& scenario : scenarios)
	{
		bool bWanted = argc < 2;
		for (int i = 1; i < argc; i++)
			bWanted = bWanted || strcmp(argv[i], scenario.first) == 0;
		if (bWanted)
		{
			scenario.second();
			fflush(stdout);
		}
	}
	return 0;
}
