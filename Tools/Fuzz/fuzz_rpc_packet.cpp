// Whole RakNet packets as the RPC layer receives them: the input is the packet (its
// first byte forced to ID_RPC_PLUGIN every other time), passed through CRPCPacketGuard
// and then RakNet's RPC4 plug-in of an in-process core, which decodes the RPC name and
// calls the server's handlers. Four players are joined and three vehicles exist.
//
// Input: byte 0 % 6 is the sender (4 and 5 are no players); the rest is the packet:
//   ID_RPC_PLUGIN, 0 (a call), the name as RakString's compressed encoding, a bit (0: not
//   blocking), padding to the byte, the RPC's payload.
// Names are compressed on the wire, so mutation alone hardly ever forms another valid one:
// seeds/packet-RPC_* hold one call of every client RPC and seeds/packet.dict the
// encoded names. Both are written by this harness itself:
//   QRVT_FUZZ_WRITE_SEEDS=<folder> fuzz_rpc_packet
// writes them into that folder and exits.
//
// The world goes back to four players and three vehicles after every input (a sender
// that joined leaves, one that left joins again), so no input leaves memory behind that
// the next would not free: leak detection stays on per input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CCore.h"
#include "Common.h"
#include "Entities/CPlayerManager.h"
#include "Entities/CVehicleManager.h"
#include "FuzzCore.h"
#include "MessageIdentifiers.h"
#include "Network/CNetworkModule.h"
#include "Network/CNetworkRPC.h"
#include "Network/CPayload.h"
#include "Network/CRPCPacketGuard.h"
#include "Network/Payloads.h"
#include "StringCompressor.h"

namespace
{
const unsigned int kPlayers = 4;
const int kVehicles = 3;

void Deliver(unsigned char* pData, unsigned int uiLength, unsigned int uiIndex)
{
	RakNet::Packet packet;
	packet.systemAddress = RakNet::SystemAddress("127.0.0.1", (unsigned short)(50000 + uiIndex));
	packet.systemAddress.systemIndex = (RakNet::SystemIndex)uiIndex;
	packet.guid = RakNet::RakNetGUID(1000 + uiIndex);
	packet.data = pData;
	packet.length = uiLength;
	packet.bitSize = uiLength * 8;
	packet.deleteData = false;
	packet.wasGeneratedLocally = false;
	CRPCPacketGuard guard;
	if (guard.OnReceive(&packet) == RakNet::RR_CONTINUE_PROCESSING)
		static_cast<RakNet::PluginInterface2*>(FuzzCore::pServer->GetNetworkModule()->GetRPC())->OnReceive(&packet);
}

// The packet head of a call of that name, as a client's RPC4 writes it.
void WriteCallHead(RakNet::BitStream* pOut, const char* szName)
{
	pOut->Write((RakNet::MessageID)ID_RPC_PLUGIN);
	pOut->Write((RakNet::MessageID)0); // ID_RPC4_CALL, private to RPC4Plugin.cpp
	pOut->WriteCompressed(RakNet::RakString(szName));
	pOut->Write(false);
	pOut->AlignWriteToByteBoundary();
}

template <typename P> std::vector<unsigned char> Call(const P& payload)
{
	RakNet::BitStream bitStream;
	WriteCallHead(&bitStream, P::NAME);
	RakNet::BitStream body;
	payload.Write(&body);
	bitStream.WriteAlignedBytes(body.GetData(), body.GetNumberOfBytesUsed());
	return std::vector<unsigned char>(bitStream.GetData(), bitStream.GetData() + bitStream.GetNumberOfBytesUsed());
}

void Join(unsigned int uiIndex)
{
	Payload::InitialDataRequest request;
	request.iVersion = NETWORK_VERSION;
	request.strNick = String("player%u", uiIndex);
	request.strSerial = "serial";
	std::vector<unsigned char> packet = Call(request);
	Deliver(packet.data(), (unsigned int)packet.size(), uiIndex);
}

// One call of every client RPC, each with a payload its handler acts on, and the sender
// (0-3 a player, 4 a connection that is none) that makes it act.
struct SSeed
{
	const char* szName;
	unsigned char ucSender;
	std::vector<unsigned char> packet;
};

std::vector<SSeed> Seeds()
{
	using namespace Payload;
	std::vector<SSeed> seeds;
	InitialDataRequest join;
	join.iVersion = NETWORK_VERSION;
	join.strNick = "newcomer";
	join.strSerial = "serial";
	seeds.push_back({join.NAME, 4, Call(join)});
	PlayerChatRequest chat;
	chat.strText = "hello";
	seeds.push_back({chat.NAME, 0, Call(chat)});
	PlayerSyncRequest onFoot;
	onFoot.sync.m_fHealth = 50.0f;
	seeds.push_back({onFoot.NAME, 1, Call(onFoot)});
	PlayerDeathRequest death;
	death.killerId = 1;
	seeds.push_back({death.NAME, 2, Call(death)});
	seeds.push_back({PlayerSpawnRequest::NAME, 3, Call(PlayerSpawnRequest())});
	seeds.push_back({PlayerRespawnRequest::NAME, 0, Call(PlayerRespawnRequest())});
	PlayerChangeNickRequest nick;
	nick.strText = "renamed";
	seeds.push_back({nick.NAME, 1, Call(nick)});
	seeds.push_back({PlayerPingRequest::NAME, 2, Call(PlayerPingRequest())});
	VehicleSyncRequest driver;
	driver.vehicleId = 1;
	seeds.push_back({driver.NAME, 3, Call(driver)});
	seeds.push_back({PassengerSyncRequest::NAME, 0, Call(PassengerSyncRequest())});
	UnoccupiedSync unoccupied;
	unoccupied.vehicleId = 2;
	seeds.push_back({unoccupied.NAME, 1, Call(unoccupied)});
	EnterVehicleRequest enter;
	enter.vehicleId = 0;
	seeds.push_back({enter.NAME, 2, Call(enter)});
	ExitVehicleRequest exitVehicle;
	exitVehicle.vehicleId = 0;
	exitVehicle.bQuickly = true;
	seeds.push_back({exitVehicle.NAME, 2, Call(exitVehicle)});
	RespawnVehicleRequest respawn;
	respawn.id = 1;
	seeds.push_back({respawn.NAME, 4, Call(respawn)});
	seeds.push_back({EnterVehicleDoneRequest::NAME, 3, Call(EnterVehicleDoneRequest())});
	ScriptEventCall eventCall;
	eventCall.arguments.pushEach("fuzz", 5, "text");
	seeds.push_back({ScriptEventCallRequest::NAME, 0, Call(eventCall)});
	return seeds;
}

// Seeds and dictionary into szFolder (see the top of this file).
void WriteSeeds(const char* szFolder)
{
	// Names are encoded with the compressor a started peer holds; no peer runs here.
	RakNet::StringCompressor::AddReference();
	std::string strDictionary = "# The packet heads of the client RPCs: ID_RPC_PLUGIN, call, compressed name, bit, "
	                            "padding (written by fuzz_rpc_packet, QRVT_FUZZ_WRITE_SEEDS)\n";
	for (const SSeed& seed : Seeds())
	{
		std::string strSeed(1, (char)seed.ucSender);
		strSeed.append((const char*)seed.packet.data(), seed.packet.size());
		FuzzCore::WriteFile(std::string(szFolder) + "/packet-" + seed.szName, strSeed);

		RakNet::BitStream head;
		WriteCallHead(&head, seed.szName);
		strDictionary += std::string(seed.szName + 4) + "=\"";
		for (unsigned int i = 0; i < head.GetNumberOfBytesUsed(); ++i)
		{
			char szByte[8];
			snprintf(szByte, sizeof(szByte), "\\x%02X", head.GetData()[i]);
			strDictionary += szByte;
		}
		strDictionary += "\"\n";
	}
	FuzzCore::WriteFile(std::string(szFolder) + "/packet.dict", strDictionary);
}

// Back to the world every input starts from: players 0-3 joined, none in slots 4 and 5,
// three vehicles.
void RestoreWorld()
{
	CPlayerManager* pPlayers = FuzzCore::pServer->GetPlayerManager();
	for (unsigned int i = 0; i < 6; ++i)
	{
		bool bThere = pPlayers->Get(i) != nullptr;
		if (i >= kPlayers && bThere)
			pPlayers->Remove(i, 0);
		else if (i < kPlayers && !bThere)
			Join(i);
	}
	CVehicleManager* pVehicles = FuzzCore::pServer->GetVehicleManager();
	for (EntityId i = 0; i < (EntityId)kVehicles; ++i)
	{
		if (!pVehicles->Get(i))
			pVehicles->Add(90 + i, CVector3(1.0f * i, 2.0f, 3.0f), CVector3());
	}
}

void Start()
{
	FuzzCore::EnterTempDir();
	FuzzCore::WatchSetupLog(true);
	FuzzCore::StartCore("");
	FuzzCore::StopPeer();
	RestoreWorld();
	for (unsigned int i = 0; i < kPlayers; ++i)
		FuzzCore::Require(FuzzCore::pServer->GetPlayerManager()->Get(i) != nullptr, "a player did not join");
	for (EntityId i = 0; i < (EntityId)kVehicles; ++i)
		FuzzCore::Require(FuzzCore::pServer->GetVehicleManager()->Get(i) != nullptr, "a vehicle was not added");
	FuzzCore::WatchSetupLog(false);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	if (const char* szFolder = getenv("QRVT_FUZZ_WRITE_SEEDS"))
	{
		WriteSeeds(szFolder);
		exit(0);
	}
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	static bool bStarted = false;
	static unsigned int uiRuns = 0;
	if (!bStarted)
	{
		Start();
		bStarted = true;
	}
	// RakNet hands plug-ins no empty packets: every packet has its message id.
	if (sSize < 2)
		return 0;

	// An exact-size heap copy, so a read past the packet is caught.
	std::vector<unsigned char> packet(pData + 1, pData + sSize);
	if (++uiRuns & 1)
		packet[0] = ID_RPC_PLUGIN;
	Deliver(packet.data(), (unsigned int)packet.size(), pData[0] % 6);
	RestoreWorld();
	return 0;
}
