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
#include "FuzzCore.h"
#include "Common.h"
#include "Entities/CPlayerManager.h"
#include "Entities/CVehicleManager.h"
#include "Network/CNetworkRPC.h"
#include "Network/CPayload.h"

namespace
{
typedef void (*Handler_t)(RakNet::BitStream*, RakNet::Packet*);
const Handler_t handlers[] = {
    CNetworkRPC::InitialData, CNetworkRPC::PlayerChat,     CNetworkRPC::PlayerSync,       CNetworkRPC::PlayerDeath,
    CNetworkRPC::PlayerSpawn, CNetworkRPC::PlayerRespawn,  CNetworkRPC::PlayerChangeNick, CNetworkRPC::PlayerPing,
    CNetworkRPC::VehicleSync, CNetworkRPC::PassengerSync,  CNetworkRPC::UnoccupiedSync,   CNetworkRPC::EnterVehicle,
    CNetworkRPC::ExitVehicle, CNetworkRPC::RespawnVehicle, CNetworkRPC::EnterVehicleDone, CNetworkRPC::ScriptEventCall};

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
	CNetworkRPC::InitialData(&bitStream, PacketFrom(uiIndex));
}

// Answers every event the handlers raise and looks at what it is given, so a
// stale entity behind an id shows up here.
const char* szScript =
    "function onAny(...) {\n"
    "  foreach(v in vargv) { if(typeof v == \"integer\" && v >= 0 && v < 8) {\n"
    "    if(isPlayerConnected(v)) { getPlayerName(v); getPlayerPosition(v); isPlayerInVehicle(v); getPlayerVehicle(v); "
    "getPlayerPing(v); }\n"
    "  } }\n"
    "  return 1;\n"
    "}\n"
    "foreach(e in [\"onPlayerChat\", \"onPlayerDeath\", \"onPlayerSpawn\", \"onPlayerVehicleEnter\",\n"
    "  \"onPlayerVehicleExit\", \"onPlayerDisconnect\", \"onPlayerConnect\", \"onPlayerJoin\", \"onVehicleRespawn\",\n"
    "  \"onPlayerNickChange\", \"onPlayerCommand\", \"fuzz\"]) addEventHandler(e, onAny);\n";

void Start()
{
	FuzzCore::EnterTempDir();
	mkdir("resources", 0755);
	mkdir("resources/fuzz", 0755);
	FuzzCore::WriteFile("resources/fuzz/meta.xml", "<meta><script type=\"server\">fuzz.nut</script></meta>\n");
	FuzzCore::WriteFile("resources/fuzz/fuzz.nut", szScript);
	FuzzCore::StartCore("<resources><resource>fuzz</resource></resources>\n");
	for (unsigned int i = 0; i < 4; ++i)
		Join(i);
	for (int i = 0; i < 3; ++i)
		pCore->GetVehicleManager()->Add(90 + i, CVector3(1.0f * i, 2.0f, 3.0f), CVector3());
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
			handlers[uiOp](&bitStream, PacketFrom(uiSender));
		}
		else if (uiOp == 16)
		{
			pCore->GetPlayerManager()->Remove(uiSender, 0);
			if (uiSender < 4)
				Join(uiSender);
		}
		else
		{
			pCore->Pulse();
		}
		sOffset += sLength;
	}
	return 0;
}
