// One definition per RPC payload: each struct carries the RPC's name and its fields in wire
// order, with the Write that fills a payload and the Read that takes one apart. Readers
// return false when the payload is too short for a field; what they did read is then not
// to be acted on. Every field keeps the exact type it has on the wire (a ping is a
// compressed 16-bit value, a player's colour a compressed 32-bit one in one RPC and a plain
// one in another), so a field's type is part of the format and is never widened.
//
// Names used by both directions with different payloads have one struct per direction
// (Request: client to server; the other: server to client), each saying so.
//
// Every server-to-client struct names its send rules (RULES: priority, reliability and
// ordering channel, see Network/SendRules.h); CNetworkHelpers::Send sends it with them.
// Every client-to-server struct says whether its sender must have joined (JOINED); the one
// dispatch path drops it from any other connection before its handler runs.
#pragma once

#include <cstdint>
#include <vector>
#include "Common.h"
#include "BitStream.h"
#include "RakString.h"
#include "CString.h"
#include "CVector3.h"
#include "Entities/VehicleSeats.h"
#include "Entities/SyncRecords.h"
#include "Network/CPayload.h"
#include "Network/SendRules.h"
#include "Scripting/CSquirrelArguments.h"

namespace Payload
{
// Plain values ("u8", "u32", "s32", "f32", "vec"): checked so that a short payload
// never yields a value that was not there.
template <typename T> bool ReadPlain(RakNet::BitStream* pBitStream, T* pValue)
{
	if (pBitStream->GetNumberOfUnreadBits() < (RakNet::BitSize_t)sizeof(T) * 8)
		return false;
	return pBitStream->Read(*pValue);
}

// Compressed values ("cu32", "cs32", "cu16").
template <typename T> bool ReadCompressed(RakNet::BitStream* pBitStream, T* pValue)
{
	return pBitStream->ReadCompressed(*pValue);
}

inline bool ReadBit(RakNet::BitStream* pBitStream, bool* pbValue)
{
	return pBitStream->Read(*pbValue);
}

// Payloads that are only a name: the RPC itself is the message.
struct Empty
{
	void Write(RakNet::BitStream*) const {}
	bool Read(RakNet::BitStream*) { return true; }
};

// Payloads that are one entity id: cu32 id.
struct Id
{
	EntityId id = INVALID_ENTITY_ID;
	void Write(RakNet::BitStream* pBitStream) const { pBitStream->WriteCompressed(id); }
	bool Read(RakNet::BitStream* pBitStream) { return ReadCompressed(pBitStream, &id); }
};

// Payloads that are one text: str text.
struct Text
{
	String strText;
	void Write(RakNet::BitStream* pBitStream) const { CPayload::WriteString(pBitStream, strText); }
	bool Read(RakNet::BitStream* pBitStream) { return CPayload::ReadString(pBitStream, &strText); }
};

// ---- Handshake ----

// "RPC_InitialData", client to server: s32 network version; str nickname; str serial.
// The answer under the same name has another shape (InitialData below).
struct InitialDataRequest
{
	static constexpr const char* NAME = "RPC_InitialData";
	static constexpr bool JOINED = false;
	int32_t iVersion = 0;
	String strNick;
	String strSerial;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->Write(iVersion);
		CPayload::WriteString(pBitStream, strNick);
		CPayload::WriteString(pBitStream, strSerial);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadPlain(pBitStream, &iVersion) && CPayload::ReadString(pBitStream, &strNick) &&
		       CPayload::ReadString(pBitStream, &strSerial);
	}
};

// "RPC_InitialData", server to client (the answer to the request above): cu32 player id;
// u32 colour; str host name; s32 max players; str HTTP server; s32 HTTP port; bit summer;
// str weather.
struct InitialData
{
	static constexpr const char* NAME = "RPC_InitialData";
	static constexpr SSendRules RULES = SendRules::RELIABLE_ONLY;
	EntityId playerId = INVALID_ENTITY_ID;
	uint32_t uiColour = 0;
	String strHostname;
	int32_t iMaxPlayers = 0;
	String strHttpServer;
	int32_t iHttpPort = 0;
	bool bSummer = false;
	String strWeather;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(playerId);
		pBitStream->Write(uiColour);
		CPayload::WriteString(pBitStream, strHostname);
		pBitStream->Write(iMaxPlayers);
		CPayload::WriteString(pBitStream, strHttpServer);
		pBitStream->Write(iHttpPort);
		pBitStream->Write(bSummer);
		CPayload::WriteString(pBitStream, strWeather);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &playerId) && ReadPlain(pBitStream, &uiColour) &&
		       CPayload::ReadString(pBitStream, &strHostname) && ReadPlain(pBitStream, &iMaxPlayers) &&
		       CPayload::ReadString(pBitStream, &strHttpServer) && ReadPlain(pBitStream, &iHttpPort) &&
		       ReadBit(pBitStream, &bSummer) && CPayload::ReadString(pBitStream, &strWeather);
	}
};

// "RPC_ConnectionRejected": u8 reason; bit whether the client shows its own message.
struct ConnectionRejected
{
	static constexpr const char* NAME = "RPC_ConnectionRejected";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	uint8_t ucReason = 0;
	bool bOutputDefaultMessage = false;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->Write(ucReason);
		pBitStream->Write(bOutputDefaultMessage);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadPlain(pBitStream, &ucReason) && ReadBit(pBitStream, &bOutputDefaultMessage);
	}
};

// ---- Players ----

// "RPC_PlayerChat", client to server: bit command; str text.
// The relay under the same name has another shape (PlayerChat below).
struct PlayerChatRequest
{
	static constexpr const char* NAME = "RPC_PlayerChat";
	static constexpr bool JOINED = true;
	bool bCommand = false;
	String strText;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->Write(bCommand);
		CPayload::WriteString(pBitStream, strText);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadBit(pBitStream, &bCommand) && CPayload::ReadString(pBitStream, &strText);
	}
};

// "RPC_PlayerChat", server to client (the relay): cu32 speaker; str text.
struct PlayerChat
{
	static constexpr const char* NAME = "RPC_PlayerChat";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	EntityId playerId = INVALID_ENTITY_ID;
	String strText;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(playerId);
		CPayload::WriteString(pBitStream, strText);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &playerId) && CPayload::ReadString(pBitStream, &strText);
	}
};

// "RPC_PlayerChangeNick", client to server only: str nickname.
struct PlayerChangeNickRequest : Text
{
	static constexpr const char* NAME = "RPC_PlayerChangeNick";
	static constexpr bool JOINED = true;
};

// "RPC_PlayerDeath", client to server: cu32 killer (INVALID_ENTITY_ID: none).
// The server's "RPC_PlayerDeath" names the dead player instead (PlayerDeath below).
struct PlayerDeathRequest
{
	static constexpr const char* NAME = "RPC_PlayerDeath";
	static constexpr bool JOINED = true;
	EntityId killerId = INVALID_ENTITY_ID;
	void Write(RakNet::BitStream* pBitStream) const { pBitStream->WriteCompressed(killerId); }
	bool Read(RakNet::BitStream* pBitStream) { return ReadCompressed(pBitStream, &killerId); }
};

// "RPC_PlayerDeath", server to client: cu32 the dead player.
struct PlayerDeath : Id
{
	static constexpr const char* NAME = "RPC_PlayerDeath";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

// "RPC_PlayerSpawn": the client's report is empty; the server's names the player, cu32.
struct PlayerSpawnRequest : Empty
{
	static constexpr const char* NAME = "RPC_PlayerSpawn";
	static constexpr bool JOINED = true;
};

struct PlayerSpawn : Id
{
	static constexpr const char* NAME = "RPC_PlayerSpawn";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

// "RPC_PlayerRespawn", client to server only: empty, and ignored.
struct PlayerRespawnRequest : Empty
{
	static constexpr const char* NAME = "RPC_PlayerRespawn";
	static constexpr bool JOINED = true;
};

// "RPC_PlayerPing": the client's request is empty; the answer is cu16 the ping in ms.
struct PlayerPingRequest : Empty
{
	static constexpr const char* NAME = "RPC_PlayerPing";
	static constexpr bool JOINED = true;
};

struct PlayerPing
{
	static constexpr const char* NAME = "RPC_PlayerPing";
	static constexpr SSendRules RULES = SendRules::ORDERED_MEDIUM;
	unsigned short usPing = 0;
	void Write(RakNet::BitStream* pBitStream) const { pBitStream->WriteCompressed(usPing); }
	bool Read(RakNet::BitStream* pBitStream) { return ReadCompressed(pBitStream, &usPing); }
};

// "RPC_NewPlayer": cu32 player; str nickname; cu32 colour; cu32 model.
struct NewPlayer
{
	static constexpr const char* NAME = "RPC_NewPlayer";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	EntityId playerId = INVALID_ENTITY_ID;
	String strNick;
	unsigned int uiColour = 0;
	unsigned int uiModel = 0;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(playerId);
		CPayload::WriteString(pBitStream, strNick);
		pBitStream->WriteCompressed(uiColour);
		pBitStream->WriteCompressed(uiModel);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &playerId) && CPayload::ReadString(pBitStream, &strNick) &&
		       ReadCompressed(pBitStream, &uiColour) && ReadCompressed(pBitStream, &uiModel);
	}
};

// "RPC_RemovePlayer": cu32 player.
struct RemovePlayer : Id
{
	static constexpr const char* NAME = "RPC_RemovePlayer";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

// "RPC_KickPlayer": no payload at all (sent without a bit stream).
struct KickPlayer : Empty
{
	static constexpr const char* NAME = "RPC_KickPlayer";
	static constexpr SSendRules RULES = SendRules::ORDERED_IMMEDIATE;
};

// "RPC_Script_SetPlayerColour": cu32 player; u32 colour (plain, unlike "RPC_NewPlayer").
struct SetPlayerColour
{
	static constexpr const char* NAME = "RPC_Script_SetPlayerColour";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	EntityId playerId = INVALID_ENTITY_ID;
	unsigned int uiColour = 0;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(playerId);
		pBitStream->Write(uiColour);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &playerId) && ReadPlain(pBitStream, &uiColour);
	}
};

// "RPC_Script_SetPlayerModel": cu32 model.
struct SetPlayerModel
{
	static constexpr const char* NAME = "RPC_Script_SetPlayerModel";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	unsigned int uiModel = 0;
	void Write(RakNet::BitStream* pBitStream) const { pBitStream->WriteCompressed(uiModel); }
	bool Read(RakNet::BitStream* pBitStream) { return ReadCompressed(pBitStream, &uiModel); }
};

// "RPC_Script_SetPlayerHealth": f32 health.
struct SetPlayerHealth
{
	static constexpr const char* NAME = "RPC_Script_SetPlayerHealth";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	float fHealth = 0.0f;
	void Write(RakNet::BitStream* pBitStream) const { pBitStream->Write(fHealth); }
	bool Read(RakNet::BitStream* pBitStream) { return ReadPlain(pBitStream, &fHealth); }
};

// "RPC_Script_GivePlayerWeapon" / "RPC_Script_RemovePlayerWeapon": cs32 weapon; cs32 ammo.
struct PlayerWeapon
{
	int32_t iWeapon = 0;
	int32_t iAmmo = 0;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(iWeapon);
		pBitStream->WriteCompressed(iAmmo);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &iWeapon) && ReadCompressed(pBitStream, &iAmmo);
	}
};

struct GivePlayerWeapon : PlayerWeapon
{
	static constexpr const char* NAME = "RPC_Script_GivePlayerWeapon";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

struct RemovePlayerWeapon : PlayerWeapon
{
	static constexpr const char* NAME = "RPC_Script_RemovePlayerWeapon";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

// Payloads that are one vector: vec.
struct Vector
{
	CVector3 vec;
	void Write(RakNet::BitStream* pBitStream) const { pBitStream->Write(vec); }
	bool Read(RakNet::BitStream* pBitStream) { return ReadPlain(pBitStream, &vec); }
};

// "RPC_Script_SetPlayerPosition" / "RPC_Script_SetPlayerRotation": vec.
struct SetPlayerPosition : Vector
{
	static constexpr const char* NAME = "RPC_Script_SetPlayerPosition";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

struct SetPlayerRotation : Vector
{
	static constexpr const char* NAME = "RPC_Script_SetPlayerRotation";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

// "RPC_Script_SendPlayerMessage" from the console's "say": str text only. Scripts send
// the same name with the colour after the text (str text; cs32 red, green, blue); a
// client tells the two apart by what follows the text.
struct ConsoleMessage : Text
{
	static constexpr const char* NAME = "RPC_Script_SendPlayerMessage";
	static constexpr SSendRules RULES = SendRules::RELIABLE_ONLY;
};

// "RPC_Script_SendPlayerMessage" from scripts: str text; cs32 red; cs32 green; cs32 blue.
// The console's "say" sends the same name with the text alone (ConsoleMessage above).
struct ScriptMessage
{
	static constexpr const char* NAME = "RPC_Script_SendPlayerMessage";
	static constexpr SSendRules RULES = SendRules::RELIABLE_IMMEDIATE;
	String strText;
	int32_t iRed = 255;
	int32_t iGreen = 255;
	int32_t iBlue = 255;
	void Write(RakNet::BitStream* pBitStream) const
	{
		CPayload::WriteString(pBitStream, strText);
		pBitStream->WriteCompressed(iRed);
		pBitStream->WriteCompressed(iGreen);
		pBitStream->WriteCompressed(iBlue);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return CPayload::ReadString(pBitStream, &strText) && ReadCompressed(pBitStream, &iRed) &&
		       ReadCompressed(pBitStream, &iGreen) && ReadCompressed(pBitStream, &iBlue);
	}
};

// "RPC_Script_PlaySound" / "RPC_Script_StopSound": str sound name.
struct PlaySound : Text
{
	static constexpr const char* NAME = "RPC_Script_PlaySound";
	static constexpr SSendRules RULES = SendRules::RELIABLE_ONLY;
};

struct StopSound : Text
{
	static constexpr const char* NAME = "RPC_Script_StopSound";
	static constexpr SSendRules RULES = SendRules::RELIABLE_ONLY;
};

// "RPC_Script_TogglePlayerHud": u32 1 or 0 (a whole word, unlike the controls' bit).
struct TogglePlayerHud
{
	static constexpr const char* NAME = "RPC_Script_TogglePlayerHud";
	static constexpr SSendRules RULES = SendRules::RELIABLE_ONLY;
	uint32_t uiOn = 0;
	void Write(RakNet::BitStream* pBitStream) const { pBitStream->Write(uiOn); }
	bool Read(RakNet::BitStream* pBitStream) { return ReadPlain(pBitStream, &uiOn); }
};

// "RPC_Script_TogglePlayerControls": bit on.
struct TogglePlayerControls
{
	static constexpr const char* NAME = "RPC_Script_TogglePlayerControls";
	static constexpr SSendRules RULES = SendRules::RELIABLE_ONLY;
	bool bOn = false;
	void Write(RakNet::BitStream* pBitStream) const { pBitStream->Write(bOn); }
	bool Read(RakNet::BitStream* pBitStream) { return ReadBit(pBitStream, &bOn); }
};

// The money RPCs: s32 amount. The server keeps no money; these only instruct the client.
struct Money
{
	int32_t iAmount = 0;
	void Write(RakNet::BitStream* pBitStream) const { pBitStream->Write(iAmount); }
	bool Read(RakNet::BitStream* pBitStream) { return ReadPlain(pBitStream, &iAmount); }
};

struct SetPlayerMoney : Money
{
	static constexpr const char* NAME = "RPC_Script_SetPlayerMoney";
	static constexpr SSendRules RULES = SendRules::RELIABLE_ONLY;
};

struct GivePlayerMoney : Money
{
	static constexpr const char* NAME = "RPC_Script_GivePlayerMoney";
	static constexpr SSendRules RULES = SendRules::RELIABLE_ONLY;
};

struct TakePlayerMoney : Money
{
	static constexpr const char* NAME = "RPC_Script_TakePlayerMoney";
	static constexpr SSendRules RULES = SendRules::RELIABLE_ONLY;
};

// "RPC_Script_SetPlayerWeather": str weather identifier.
struct SetPlayerWeather : Text
{
	static constexpr const char* NAME = "RPC_Script_SetPlayerWeather";
	static constexpr SSendRules RULES = SendRules::RELIABLE_ONLY;
};

// ---- Sync records ----

// "RPC_PlayerSync", client to server: raw on-foot record.
// The relay under the same name puts the player and the ping first (PlayerSync below).
struct PlayerSyncRequest
{
	static constexpr const char* NAME = "RPC_PlayerSync";
	static constexpr bool JOINED = true;
	OnFootSync sync;
	void Write(RakNet::BitStream* pBitStream) const { CPayload::WriteRaw(pBitStream, &sync, sizeof(OnFootSync)); }
	bool Read(RakNet::BitStream* pBitStream) { return CPayload::ReadRaw(pBitStream, &sync, sizeof(OnFootSync)); }
};

// "RPC_PlayerSync", server to client: cu32 player; cu16 ping; raw on-foot record.
struct PlayerSync
{
	static constexpr const char* NAME = "RPC_PlayerSync";
	static constexpr SSendRules RULES = SendRules::SYNC;
	EntityId playerId = INVALID_ENTITY_ID;
	unsigned short usPing = 0;
	OnFootSync sync;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(playerId);
		pBitStream->WriteCompressed(usPing);
		CPayload::WriteRaw(pBitStream, &sync, sizeof(OnFootSync));
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &playerId) && ReadCompressed(pBitStream, &usPing) &&
		       CPayload::ReadRaw(pBitStream, &sync, sizeof(OnFootSync));
	}
};

// "RPC_VehicleSync", client to server: cu32 vehicle; raw driver record.
// The relay under the same name adds the player and the ping (VehicleSync below).
struct VehicleSyncRequest
{
	static constexpr const char* NAME = "RPC_VehicleSync";
	static constexpr bool JOINED = true;
	EntityId vehicleId = 0;
	InVehicleSync sync;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		CPayload::WriteRaw(pBitStream, &sync, sizeof(InVehicleSync));
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && CPayload::ReadRaw(pBitStream, &sync, sizeof(InVehicleSync));
	}
};

// "RPC_VehicleSync", server to client: cu32 player; cu32 vehicle; cu16 ping; raw driver record.
struct VehicleSync
{
	static constexpr const char* NAME = "RPC_VehicleSync";
	static constexpr SSendRules RULES = SendRules::SYNC;
	EntityId playerId = INVALID_ENTITY_ID;
	EntityId vehicleId = INVALID_ENTITY_ID;
	unsigned short usPing = 0;
	InVehicleSync sync;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(playerId);
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->WriteCompressed(usPing);
		CPayload::WriteRaw(pBitStream, &sync, sizeof(InVehicleSync));
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &playerId) && ReadCompressed(pBitStream, &vehicleId) &&
		       ReadCompressed(pBitStream, &usPing) && CPayload::ReadRaw(pBitStream, &sync, sizeof(InVehicleSync));
	}
};

// "RPC_PassengerSync", client to server: raw passenger record.
// The relay under the same name puts the player and the ping first (PassengerSync below).
struct PassengerSyncRequest
{
	static constexpr const char* NAME = "RPC_PassengerSync";
	static constexpr bool JOINED = true;
	InPassengerSync sync;
	void Write(RakNet::BitStream* pBitStream) const { CPayload::WriteRaw(pBitStream, &sync, sizeof(InPassengerSync)); }
	bool Read(RakNet::BitStream* pBitStream) { return CPayload::ReadRaw(pBitStream, &sync, sizeof(InPassengerSync)); }
};

// "RPC_PassengerSync", server to client: cu32 player; cu16 ping; raw passenger record.
struct PassengerSync
{
	static constexpr const char* NAME = "RPC_PassengerSync";
	static constexpr SSendRules RULES = SendRules::SYNC;
	EntityId playerId = INVALID_ENTITY_ID;
	unsigned short usPing = 0;
	InPassengerSync sync;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(playerId);
		pBitStream->WriteCompressed(usPing);
		CPayload::WriteRaw(pBitStream, &sync, sizeof(InPassengerSync));
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &playerId) && ReadCompressed(pBitStream, &usPing) &&
		       CPayload::ReadRaw(pBitStream, &sync, sizeof(InPassengerSync));
	}
};

// "RPC_UnoccupiedSync", both directions alike: cu32 vehicle; raw unoccupied record.
// The server reads the record only for a vehicle that exists (ReadVehicle, then
// ReadRecord), so a short record about an unknown vehicle is not a fault.
struct UnoccupiedSync
{
	static constexpr const char* NAME = "RPC_UnoccupiedSync";
	static constexpr SSendRules RULES = SendRules::SYNC;
	EntityId vehicleId = 0;
	UnoccupiedVehicleSync sync;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		CPayload::WriteRaw(pBitStream, &sync, sizeof(UnoccupiedVehicleSync));
	}
	bool ReadVehicle(RakNet::BitStream* pBitStream) { return ReadCompressed(pBitStream, &vehicleId); }
	bool ReadRecord(RakNet::BitStream* pBitStream)
	{
		return CPayload::ReadRaw(pBitStream, &sync, sizeof(UnoccupiedVehicleSync));
	}
	bool Read(RakNet::BitStream* pBitStream) { return ReadVehicle(pBitStream) && ReadRecord(pBitStream); }
};

// The client's "RPC_UnoccupiedSync" as the server takes it in: the vehicle id first, the
// record later by the vehicle itself (ReadRecord).
struct UnoccupiedSyncRequest : UnoccupiedSync
{
	static constexpr bool JOINED = true;
	bool Read(RakNet::BitStream* pBitStream) { return ReadVehicle(pBitStream); }
};

// ---- Vehicles entered and left ----

// "RPC_EnterVehicle", client to server: cu32 vehicle; cu32 seat.
// The relay under the same name names the player first (EnterVehicle below).
struct EnterVehicleRequest
{
	static constexpr const char* NAME = "RPC_EnterVehicle";
	static constexpr bool JOINED = true;
	EntityId vehicleId = 0;
	EntityId seat = 0;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->WriteCompressed(seat);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && ReadCompressed(pBitStream, &seat);
	}
};

// "RPC_EnterVehicle", server to client: cu32 player; cu32 vehicle; cu32 seat.
struct EnterVehicle
{
	static constexpr const char* NAME = "RPC_EnterVehicle";
	static constexpr SSendRules RULES = SendRules::SEQUENCED;
	EntityId playerId = INVALID_ENTITY_ID;
	EntityId vehicleId = 0;
	EntityId seat = 0;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(playerId);
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->WriteCompressed(seat);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &playerId) && ReadCompressed(pBitStream, &vehicleId) &&
		       ReadCompressed(pBitStream, &seat);
	}
};

// "RPC_ExitVehicle", client to server: cu32 vehicle; cu32 seat; bit quickly.
// The relay under the same name is cu32 player; bit quickly (ExitVehicle below).
struct ExitVehicleRequest
{
	static constexpr const char* NAME = "RPC_ExitVehicle";
	static constexpr bool JOINED = true;
	EntityId vehicleId = 0;
	EntityId seat = 0;
	bool bQuickly = false;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->WriteCompressed(seat);
		pBitStream->Write(bQuickly);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && ReadCompressed(pBitStream, &seat) &&
		       ReadBit(pBitStream, &bQuickly);
	}
};

struct ExitVehicle
{
	static constexpr const char* NAME = "RPC_ExitVehicle";
	static constexpr SSendRules RULES = SendRules::SEQUENCED;
	EntityId playerId = INVALID_ENTITY_ID;
	bool bQuickly = false;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(playerId);
		pBitStream->Write(bQuickly);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &playerId) && ReadBit(pBitStream, &bQuickly);
	}
};

// "RPC_EnterVehicleDone": the client's report is empty; the relay names the player, cu32.
struct EnterVehicleDoneRequest : Empty
{
	static constexpr const char* NAME = "RPC_EnterVehicleDone";
	static constexpr bool JOINED = true;
};

struct EnterVehicleDone : Id
{
	static constexpr const char* NAME = "RPC_EnterVehicleDone";
	static constexpr SSendRules RULES = SendRules::SEQUENCED;
};

// ---- Vehicles ----

// "RPC_NewVehicle": cu32 vehicle; s32 model; raw driver record (the vehicle's last state).
struct NewVehicle
{
	static constexpr const char* NAME = "RPC_NewVehicle";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	EntityId vehicleId = INVALID_ENTITY_ID;
	int32_t iModel = 0;
	InVehicleSync sync;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->Write(iModel);
		CPayload::WriteRaw(pBitStream, &sync, sizeof(InVehicleSync));
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && ReadPlain(pBitStream, &iModel) &&
		       CPayload::ReadRaw(pBitStream, &sync, sizeof(InVehicleSync));
	}
};

// "RPC_RemoveVehicle": cu32 vehicle.
struct RemoveVehicle : Id
{
	static constexpr const char* NAME = "RPC_RemoveVehicle";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

// "RPC_SpawnVehicle": cu32 vehicle; vec spawn position; vec spawn rotation; u32 occupant
// count; per occupied seat cu32 player, s32 seat. The count is the vehicle's own tally
// and leads the list as it stands; the list has one pair per seat actually held.
struct SpawnVehicle
{
	static constexpr const char* NAME = "RPC_SpawnVehicle";
	static constexpr SSendRules RULES = SendRules::ORDERED_MEDIUM;
	struct SOccupant
	{
		EntityId playerId;
		int32_t iSeat;
	};
	EntityId vehicleId = INVALID_ENTITY_ID;
	CVector3 vecPosition;
	CVector3 vecRotation;
	uint32_t uiTotalOccupants = 0;
	std::vector<SOccupant> occupants;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->Write(vecPosition);
		pBitStream->Write(vecRotation);
		pBitStream->Write(uiTotalOccupants);
		for (const SOccupant& occupant : occupants)
		{
			pBitStream->WriteCompressed(occupant.playerId);
			pBitStream->Write(occupant.iSeat);
		}
	}
	// Reads as many pairs as the count says, at most one per seat.
	bool Read(RakNet::BitStream* pBitStream)
	{
		if (!ReadCompressed(pBitStream, &vehicleId) || !ReadPlain(pBitStream, &vecPosition) ||
		    !ReadPlain(pBitStream, &vecRotation) || !ReadPlain(pBitStream, &uiTotalOccupants))
			return false;
		occupants.clear();
		for (uint32_t i = 0; i < uiTotalOccupants && i < MAX_VEHICLE_SEATS; i++)
		{
			SOccupant occupant;
			if (!ReadCompressed(pBitStream, &occupant.playerId) || !ReadPlain(pBitStream, &occupant.iSeat))
				return false;
			occupants.push_back(occupant);
		}
		return true;
	}
};

// "RPC_RespawnVehicle", client to server: cu32 vehicle.
// The server's "RPC_RespawnVehicle" adds the spawn place (RespawnVehicle below).
struct RespawnVehicleRequest : Id
{
	static constexpr const char* NAME = "RPC_RespawnVehicle";
	static constexpr bool JOINED = true;
};

// "RPC_RespawnVehicle", server to client: cu32 vehicle; vec spawn position; vec spawn rotation.
struct RespawnVehicle
{
	static constexpr const char* NAME = "RPC_RespawnVehicle";
	static constexpr SSendRules RULES = SendRules::ORDERED_MEDIUM;
	EntityId vehicleId = INVALID_ENTITY_ID;
	CVector3 vecPosition;
	CVector3 vecRotation;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->Write(vecPosition);
		pBitStream->Write(vecRotation);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && ReadPlain(pBitStream, &vecPosition) &&
		       ReadPlain(pBitStream, &vecRotation);
	}
};

// Script changes of a vehicle, sent to every client; each starts with cu32 vehicle.

// "RPC_Script_SetVehiclePlateText": cu32 vehicle; str text (the whole text, although the
// vehicle keeps only six bytes of it).
struct SetVehiclePlateText
{
	static constexpr const char* NAME = "RPC_Script_SetVehiclePlateText";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	EntityId vehicleId = INVALID_ENTITY_ID;
	String strText;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		CPayload::WriteString(pBitStream, strText);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && CPayload::ReadString(pBitStream, &strText);
	}
};

// "RPC_Script_RepairVehicle" / "RPC_Script_ExplodeVehicle": cu32 vehicle.
struct RepairVehicle : Id
{
	static constexpr const char* NAME = "RPC_Script_RepairVehicle";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

struct ExplodeVehicle : Id
{
	static constexpr const char* NAME = "RPC_Script_ExplodeVehicle";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

// "RPC_Script_SetVehicleDirtLevel": cu32 vehicle; f32 level.
struct SetVehicleDirtLevel
{
	static constexpr const char* NAME = "RPC_Script_SetVehicleDirtLevel";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	EntityId vehicleId = INVALID_ENTITY_ID;
	float fDirtLevel = 0.0f;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->Write(fDirtLevel);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && ReadPlain(pBitStream, &fDirtLevel);
	}
};

// A vehicle's on/off state: cu32 vehicle; bit state.
struct VehicleState
{
	EntityId vehicleId = INVALID_ENTITY_ID;
	bool bState = false;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->Write(bState);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && ReadBit(pBitStream, &bState);
	}
};

struct SetVehicleEngineState : VehicleState
{
	static constexpr const char* NAME = "RPC_Script_SetVehicleEngineState";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

struct SetVehicleSirenState : VehicleState
{
	static constexpr const char* NAME = "RPC_Script_SetVehicleSirenState";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

struct SetVehicleHornState : VehicleState
{
	static constexpr const char* NAME = "RPC_Script_SetVehicleHornState";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

// "RPC_Script_SetVehicleTuningTable": cu32 vehicle; cs32 table.
struct SetVehicleTuningTable
{
	static constexpr const char* NAME = "RPC_Script_SetVehicleTuningTable";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	EntityId vehicleId = INVALID_ENTITY_ID;
	int32_t iTable = 0;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->WriteCompressed(iTable);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && ReadCompressed(pBitStream, &iTable);
	}
};

// A vehicle's place: cu32 vehicle; vec.
struct VehicleVector
{
	EntityId vehicleId = INVALID_ENTITY_ID;
	CVector3 vec;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->Write(vec);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && ReadPlain(pBitStream, &vec);
	}
};

struct SetVehiclePosition : VehicleVector
{
	static constexpr const char* NAME = "RPC_Script_SetVehiclePosition";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

// Sent by "setVehicleRotation": the client calls a vehicle's rotation its direction.
struct SetVehicleDirection : VehicleVector
{
	static constexpr const char* NAME = "RPC_Script_SetVehicleDirection";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

// "RPC_Script_SetVehicleColour": cu32 vehicle; cs32 red, green, blue of the primary colour,
// then of the secondary.
struct SetVehicleColour
{
	static constexpr const char* NAME = "RPC_Script_SetVehicleColour";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	EntityId vehicleId = INVALID_ENTITY_ID;
	int32_t iPrimary[3] = {0, 0, 0};
	int32_t iSecondary[3] = {0, 0, 0};
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		for (int32_t iValue : iPrimary)
			pBitStream->WriteCompressed(iValue);
		for (int32_t iValue : iSecondary)
			pBitStream->WriteCompressed(iValue);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		if (!ReadCompressed(pBitStream, &vehicleId))
			return false;
		for (int32_t& iValue : iPrimary)
		{
			if (!ReadCompressed(pBitStream, &iValue))
				return false;
		}
		for (int32_t& iValue : iSecondary)
		{
			if (!ReadCompressed(pBitStream, &iValue))
				return false;
		}
		return true;
	}
};

// A door, bonnet, boot or window: cu32 vehicle; cs32 part; bit open.
struct VehiclePartOpen
{
	EntityId vehicleId = INVALID_ENTITY_ID;
	int32_t iPart = 0;
	bool bOpen = false;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->WriteCompressed(iPart);
		pBitStream->Write(bOpen);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && ReadCompressed(pBitStream, &iPart) &&
		       ReadBit(pBitStream, &bOpen);
	}
};

struct SetVehiclePartOpen : VehiclePartOpen
{
	static constexpr const char* NAME = "RPC_Script_SetVehiclePartOpen";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

struct SetVehicleWindowOpen : VehiclePartOpen
{
	static constexpr const char* NAME = "RPC_Script_SetVehicleWindowOpen";
	static constexpr SSendRules RULES = SendRules::ORDERED;
};

// "RPC_Script_SetVehicleWheelTexture": cu32 vehicle; cs32 wheel; cs32 texture.
struct SetVehicleWheelTexture
{
	static constexpr const char* NAME = "RPC_Script_SetVehicleWheelTexture";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	EntityId vehicleId = INVALID_ENTITY_ID;
	int32_t iWheel = 0;
	int32_t iTexture = 0;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(vehicleId);
		pBitStream->WriteCompressed(iWheel);
		pBitStream->WriteCompressed(iTexture);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &vehicleId) && ReadCompressed(pBitStream, &iWheel) &&
		       ReadCompressed(pBitStream, &iTexture);
	}
};

// ---- Blips ----

// "RPC_NewBlip": cu32 blip; f32 x; f32 y; s32 library; s32 icon.
struct NewBlip
{
	static constexpr const char* NAME = "RPC_NewBlip";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	EntityId blipId = INVALID_ENTITY_ID;
	float fX = 0.0f;
	float fY = 0.0f;
	int32_t iLibrary = 0;
	int32_t iIcon = 0;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->WriteCompressed(blipId);
		pBitStream->Write(fX);
		pBitStream->Write(fY);
		pBitStream->Write(iLibrary);
		pBitStream->Write(iIcon);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadCompressed(pBitStream, &blipId) && ReadPlain(pBitStream, &fX) && ReadPlain(pBitStream, &fY) &&
		       ReadPlain(pBitStream, &iLibrary) && ReadPlain(pBitStream, &iIcon);
	}
};

// "RPC_RemoveBlip": cu32 blip.
struct RemoveBlip : Id
{
	static constexpr const char* NAME = "RPC_RemoveBlip";
	static constexpr SSendRules RULES = SendRules::RELIABLE_ONLY;
};

// ---- Events ----

// "RPC_Script_EventCall", both directions alike: one encoded value list, the event name
// first. The server checks the list's count before decoding a client's list, so it
// reads with PeekCount and Read separately.
struct ScriptEventCall
{
	static constexpr const char* NAME = "RPC_Script_EventCall";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	CSquirrelArguments arguments;
	void Write(RakNet::BitStream* pBitStream) const { arguments.Serialise(pBitStream); }
	bool Read(RakNet::BitStream* pBitStream) { return arguments.Deserialise(pBitStream); }
};

// The client's "RPC_Script_EventCall" as the server takes it in: nothing is read up front,
// because the count of the list is checked before it is decoded (ReadArguments).
struct ScriptEventCallRequest : ScriptEventCall
{
	static constexpr bool JOINED = true;
	bool Read(RakNet::BitStream*) { return true; }
	// At most uiMaxValues values at every depth together; *pbTooMany says when there were more.
	bool ReadArguments(RakNet::BitStream* pBitStream, uint32_t uiMaxValues, bool* pbTooMany)
	{
		return arguments.DeserialiseAtMost(pBitStream, uiMaxValues, pbTooMany);
	}
};

// ---- Client files ----

// "RPC_NewFile": bit script (else a plain file); str name; str path; raw 4 the checksum
// register as it lies in memory (the CRC with every bit inverted).
struct NewFile
{
	static constexpr const char* NAME = "RPC_NewFile";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	bool bIsScript = false;
	String strName;
	String strPath;
	unsigned int uiChecksumRegister = 0;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->Write(bIsScript);
		RakNet::RakString::Serialize(strName.Get(), pBitStream);
		RakNet::RakString::Serialize(strPath.Get(), pBitStream);
		CPayload::WriteRaw(pBitStream, &uiChecksumRegister, sizeof(uiChecksumRegister));
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadBit(pBitStream, &bIsScript) && CPayload::ReadString(pBitStream, &strName) &&
		       CPayload::ReadString(pBitStream, &strPath) &&
		       CPayload::ReadRaw(pBitStream, &uiChecksumRegister, sizeof(uiChecksumRegister));
	}
};

// "RPC_DeleteFile": bit script; str name.
struct DeleteFile
{
	static constexpr const char* NAME = "RPC_DeleteFile";
	static constexpr SSendRules RULES = SendRules::ORDERED;
	bool bIsScript = false;
	String strName;
	void Write(RakNet::BitStream* pBitStream) const
	{
		pBitStream->Write(bIsScript);
		RakNet::RakString::Serialize(strName.Get(), pBitStream);
	}
	bool Read(RakNet::BitStream* pBitStream)
	{
		return ReadBit(pBitStream, &bIsScript) && CPayload::ReadString(pBitStream, &strName);
	}
};
} // namespace Payload
