// The sixteen client RPC handlers, fed arbitrary payloads in-process.
//
// A core is started once in a temporary directory (loopback ports, a resource whose
// script answers the events), with four joined players and three vehicles. Each input
// is a sequence of steps:
//   byte op, byte sender, u16 length (little endian), payload
// op % 18 picks a handler (0-15), 16 disconnects the sender (and joins it again),
// 17 pulses the core. sender % 6 is the RakNet system index (4 and 5 are not players).
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "CCore.h"
#include "CEvents.h"
#include "Common.h"
#include "FuzzCore.h"
#include "Entities/CPlayerManager.h"
#include "Entities/CVehicleManager.h"
#include "Network/CNetworkModule.h"
#include "Network/CNetworkRPC.h"
#include "Network/CPayload.h"
#include "Network/Payloads.h"
#include "Resources/CResourceManager.h"

namespace
{
// The sixteen names, in the order op picks them; their handlers are looked up once.
const char* const RPC_NAMES[] = {Payload::InitialDataRequest::NAME,      Payload::PlayerChatRequest::NAME,
                                 Payload::PlayerSyncRequest::NAME,       Payload::PlayerDeathRequest::NAME,
                                 Payload::PlayerSpawnRequest::NAME,      Payload::PlayerRespawnRequest::NAME,
                                 Payload::PlayerChangeNickRequest::NAME, Payload::PlayerPingRequest::NAME,
                                 Payload::VehicleSyncRequest::NAME,      Payload::PassengerSyncRequest::NAME,
                                 Payload::UnoccupiedSyncRequest::NAME,   Payload::EnterVehicleRequest::NAME,
                                 Payload::ExitVehicleRequest::NAME,      Payload::RespawnVehicleRequest::NAME,
                                 Payload::EnterVehicleDoneRequest::NAME, Payload::ScriptEventCallRequest::NAME};
CNetworkRPC::Handler_t handlers[16];

RakNet::Packet* PacketFrom(unsigned int uiIndex)
{
	static RakNet::Packet packet;
	packet.systemAddress = RakNet::SystemAddress("127.0.0.1", (unsigned short)(50000 + uiIndex));
	packet.systemAddress.systemIndex = (RakNet::SystemIndex)uiIndex;
	packet.data = nullptr;
	packet.length = 0;
	packet.bitSize = 0;
	return &packet;
}

void Join(unsigned int uiIndex)
{
	RakNet::BitStream bitStream;
	bitStream.Write((int32_t)NETWORK_VERSION);
	std::string strNick = "player" + std::to_string(uiIndex);
	CPayload::WriteString(&bitStream, strNick.c_str(), strNick.size());
	CPayload::WriteString(&bitStream, "serial", 6);
	handlers[0](FuzzCore::pServer->GetNetworkModule()->GetRPCHandlers(), &bitStream, PacketFrom(uiIndex));
}

// Answers every event the handlers raise and looks at what it is given, so a
// stale entity behind an id shows up here. Its results vary with the arguments, so
// chat lines are both let through and suppressed. "fuzz" is the clients' own event
// (raised through RPC_Script_EventCall); the script raises it once itself so it is a
// known name. Chat commands go to a command handler.
const char* const EVENTS[] = {"onPlayerChat",
                              "onPlayerDeath",
                              "onPlayerSpawn",
                              "onPlayerVehicleEnter",
                              "onPlayerVehicleExit",
                              "onPlayerDisconnect",
                              "onPlayerConnect",
                              "onPlayerChangeNick",
                              "onPlayerChangeWeapon",
                              "onPlayerChangeHealth",
                              "onVehicleSpawn",
                              "onPlayerConnectionRejected",
                              "fuzz"};

std::string Script()
{
	std::string strScript =
	    "function onAny(...) {\n"
	    "  foreach(v in vargv) { if(typeof v == \"integer\" && v >= 0 && v < 8) {\n"
	    "    if(isPlayerConnected(v)) { getPlayerName(v); getPlayerPosition(v); isPlayerInVehicle(v); "
	    "getPlayerVehicle(v); getPlayerPing(v); }\n"
	    "  } }\n"
	    "  if(vargv.len() > 1 && typeof vargv[1] == \"string\") return vargv[1].len() % 2 ? 1 : 0;\n"
	    "  return 1;\n"
	    "}\n"
	    "function onCommand(player, ...) { if(isPlayerConnected(player)) getPlayerName(player); return 1; }\n"
	    "callEvent(\"fuzz\", 0);\n"
	    "addCommandHandler(\"fuzz\", onCommand);\n"
	    "local events = [";
	for (const char* szEvent : EVENTS)
		strScript += std::string("\"") + szEvent + "\", ";
	strScript += "];\n"
	             "foreach(e in events) addEventHandler(e, onAny);\n";
	return strScript;
}

// Back to the world every input starts from: players 0-3 joined, none in slots 4 and 5,
// three vehicles. Nothing an input adds outlives it, so leak detection stays on per input.
void RestoreWorld()
{
	CPlayerManager* pPlayers = FuzzCore::pServer->GetPlayerManager();
	for (unsigned int i = 0; i < 6; ++i)
	{
		bool bThere = pPlayers->Get(i) != nullptr;
		if (i >= 4 && bThere)
			pPlayers->Remove(i, 0);
		else if (i < 4 && !bThere)
			Join(i);
	}
	CVehicleManager* pVehicles = FuzzCore::pServer->GetVehicleManager();
	for (EntityId i = 0; i < 3; ++i)
	{
		if (!pVehicles->Get(i))
			pVehicles->Add(90 + i, CVector3(1.0f * i, 2.0f, 3.0f), CVector3());
	}
}

void Start()
{
	for (unsigned int i = 0; i < 16; ++i)
	{
		handlers[i] = CNetworkRPC::FindHandler(RPC_NAMES[i]);
		FuzzCore::Require(handlers[i] != nullptr, "a client RPC has no handler");
	}
	FuzzCore::EnterTempDir();
	mkdir("resources", 0755);
	mkdir("resources/fuzz", 0755);
	mkdir("resources/fuzz/server", 0755);
	FuzzCore::WriteFile("resources/fuzz/meta.xml", "<meta><script type=\"server\">fuzz.nut</script></meta>\n");
	FuzzCore::WriteFile("resources/fuzz/server/fuzz.nut", Script());
	FuzzCore::WatchSetupLog(true);
	FuzzCore::StartCore("<resources><resource>fuzz</resource></resources>\n");
	FuzzCore::StopPeer();
	FuzzCore::Require(FuzzCore::pServer->GetResourceManager()->IsResourceRunning("fuzz"),
	                  "the resource 'fuzz' did not start");
	CEvents* pEvents = FuzzCore::pServer->GetEvents();
	for (const char* szEvent : EVENTS)
		FuzzCore::Require(pEvents->find(szEvent) != pEvents->end(), "the script did not add its event handlers");
	RestoreWorld();
	for (unsigned int i = 0; i < 4; ++i)
		FuzzCore::Require(FuzzCore::pServer->GetPlayerManager()->Get(i) != nullptr, "a player did not join");
	for (EntityId i = 0; i < 3; ++i)
		FuzzCore::Require(FuzzCore::pServer->GetVehicleManager()->Get(i) != nullptr, "a vehicle was not added");
	FuzzCore::WatchSetupLog(false);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	static bool bStarted = false;
	if (!bStarted)
	{
		Start();
		bStarted = true;
	}

	size_t sOffset = 0;
	while (sOffset + 4 <= sSize)
	{
		unsigned int uiOp = pData[sOffset] % 18;
		unsigned int uiSender = pData[sOffset + 1] % 6;
		size_t sLength = pData[sOffset + 2] | ((size_t)pData[sOffset + 3] << 8);
		sOffset += 4;
		if (sLength > sSize - sOffset)
			sLength = sSize - sOffset;

		if (uiOp < 16)
		{
			RakNet::BitStream bitStream((unsigned char*)pData + sOffset, (unsigned int)sLength, false);
			handlers[uiOp](FuzzCore::pServer->GetNetworkModule()->GetRPCHandlers(), &bitStream, PacketFrom(uiSender));
		}
		else if (uiOp == 16)
		{
			FuzzCore::pServer->GetPlayerManager()->Remove(uiSender, 0);
			if (uiSender < 4)
				Join(uiSender);
		}
		else
		{
			FuzzCore::pServer->Pulse();
		}
		sOffset += sLength;
	}
	RestoreWorld();
	return 0;
}
