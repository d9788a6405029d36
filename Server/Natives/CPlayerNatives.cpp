#include "Natives/CPlayerNatives.h"

#include "CCore.h"
#include "CLogFile.h"
#include "Common.h"
#include "CVector3.h"
#include "Entities/CNetworkPlayer.h"
#include "Entities/CNetworkVehicle.h"
#include "Entities/CPlayerManager.h"
#include "Network/CNetworkHelpers.h"
#include "Network/CNetworkStats.h"
#include "Network/CPayload.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"

// Every native here has the same shape: read the arguments, find the connected player,
// act, push one result. A player that is not connected (or an id outside 0 to 999, or
// one that does not fit 32 bits) answers false.

static CPlayerManager* GetPlayerManager()
{
	return pCore ? pCore->GetPlayerManager() : nullptr;
}

// The connected player named by the next argument, or null.
static CNetworkPlayer* ReadPlayer(CScriptNative& native)
{
	unsigned int uiPlayerId = 0;
	CPlayerManager* pPlayerManager = GetPlayerManager();
	if(!native.Read(uiPlayerId) || !pPlayerManager)
		return nullptr;
	return pPlayerManager->Get(uiPlayerId);
}

static unsigned int GetConnectedCount()
{
	CPlayerManager* pPlayerManager = GetPlayerManager();
	return pPlayerManager ? pPlayerManager->GetCount() : 0;
}

// "RPC_Script_SendPlayerMessage": str text; cs32 red; cs32 green; cs32 blue.
static void SendChatMessage(const String& strText, int iRed, int iGreen, int iBlue, EntityId playerId, bool bBroadcast)
{
	RakNet::BitStream bitStream;
	CPayload::WriteString(&bitStream, strText);
	bitStream.WriteCompressed((int32_t)iRed);
	bitStream.WriteCompressed((int32_t)iGreen);
	bitStream.WriteCompressed((int32_t)iBlue);
	CNetworkHelpers::Send("RPC_Script_SendPlayerMessage", &bitStream, IMMEDIATE_PRIORITY, RELIABLE, playerId, bBroadcast);
}

// Reads the optional colour components of the message functions (missing ones stay 255).
static bool ReadMessageColour(CScriptNative& native, int* piColour)
{
	for(int i = 0; i < 3 && native.Has(native.GetPosition()); i++)
	{
		if(!native.Read(piColour[i]))
			return false;
	}
	return true;
}

// A sound RPC ("RPC_Script_PlaySound", "RPC_Script_StopSound"): str sound name.
static void SendSound(const char* szRPC, const String& strSound, EntityId playerId, bool bBroadcast)
{
	RakNet::BitStream bitStream;
	CPayload::WriteString(&bitStream, strSound);
	CNetworkHelpers::Send(szRPC, &bitStream, HIGH_PRIORITY, RELIABLE, playerId, bBroadcast);
}

// "isPlayerConnected"
static SQInteger sq_isPlayerConnected(SQVM* pVM)
{
	CScriptNative native(pVM);
	return native.PushBool(ReadPlayer(native) != nullptr);
}

// "isPlayerSpawned"
static SQInteger sq_isPlayerSpawned(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	return native.PushBool(pPlayer && !pPlayer->IsDead());
}

// "getPlayerName"
static SQInteger sq_getPlayerName(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	if(!pPlayer)
		return native.PushFalse();
	return native.PushString(pPlayer->GetNick());
}

// "getPlayerSerial"
static SQInteger sq_getPlayerSerial(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	if(!pPlayer)
		return native.PushFalse();
	return native.PushString(pPlayer->GetSerial());
}

// "setPlayerPosition": x, y, z in argument order, sent to the player only.
static SQInteger sq_setPlayerPosition(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	CVector3 vecPosition;
	if(!pPlayer || !native.ReadVector(vecPosition))
		return native.PushFalse();
	pPlayer->SetPosition(vecPosition);
	return native.PushTrue();
}

// "getPlayerPosition": the vehicle's position while the player sits in one.
static SQInteger sq_getPlayerPosition(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	if(!pPlayer)
		return native.PushFalse();
	CVector3 vecPosition;
	pPlayer->GetPosition(&vecPosition);
	return native.PushVector(vecPosition);
}

// "sendPlayerMessage": player id, text [, red [, green [, blue]]]; unchecked by the machine.
static SQInteger sq_sendPlayerMessage(SQVM* pVM)
{
	CScriptNative native(pVM);
	int iCount = native.GetArgumentCount();
	if(iCount < 2 || iCount > 5)
		return native.PushFalse();

	unsigned int uiPlayerId = 0;
	String strText;
	int iColour[3] = { 255, 255, 255 };
	if(!native.Read(uiPlayerId) || !native.Read(strText) || !ReadMessageColour(native, iColour))
		return native.PushFalse();

	CPlayerManager* pPlayerManager = GetPlayerManager();
	if(!pPlayerManager || !pPlayerManager->IsActive(uiPlayerId))
		return native.PushFalse();
	SendChatMessage(strText, iColour[0], iColour[1], iColour[2], uiPlayerId, false);
	return native.PushTrue();
}

// "sendPlayerMessageToAll": text [, red [, green [, blue]]]; unchecked by the machine.
static SQInteger sq_sendPlayerMessageToAll(SQVM* pVM)
{
	CScriptNative native(pVM);
	int iCount = native.GetArgumentCount();
	if(iCount < 1 || iCount > 4)
		return native.PushFalse();

	String strText;
	int iColour[3] = { 255, 255, 255 };
	if(!native.Read(strText) || !ReadMessageColour(native, iColour))
		return native.PushFalse();

	if(GetConnectedCount() == 0)
		return native.PushFalse();
	SendChatMessage(strText, iColour[0], iColour[1], iColour[2], INVALID_ENTITY_ID, true);
	return native.PushTrue();
}

// "setPlayerRotation": the three numbers go in reverse order (the first becomes fZ).
static SQInteger sq_setPlayerRotation(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	float fA = 0.0f, fB = 0.0f, fC = 0.0f;
	if(!pPlayer || !native.Read(fA) || !native.Read(fB) || !native.Read(fC))
		return native.PushFalse();
	pPlayer->SetRotation(CVector3(fC, fB, fA));
	return native.PushTrue();
}

// "getPlayerRotation": x, y, z in order.
static SQInteger sq_getPlayerRotation(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	if(!pPlayer)
		return native.PushFalse();
	CVector3 vecRotation;
	pPlayer->GetRotation(&vecRotation);
	return native.PushVector(vecRotation);
}

// "setPlayerHealth": sends nothing when the value equals the last reported health.
static SQInteger sq_setPlayerHealth(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	float fHealth = 0.0f;
	if(!pPlayer || !native.Read(fHealth))
		return native.PushFalse();
	pPlayer->SetHealth(fHealth);
	return native.PushTrue();
}

// "getPlayerHealth"
static SQInteger sq_getPlayerHealth(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	if(!pPlayer)
		return native.PushFalse();
	return native.PushFloat(pPlayer->GetHealth());
}

// "givePlayerWeapon"
static SQInteger sq_givePlayerWeapon(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	int iWeapon = 0, iAmmo = 0;
	if(!pPlayer || !native.Read(iWeapon) || !native.Read(iAmmo))
		return native.PushFalse();
	pPlayer->GiveWeapon(iWeapon, iAmmo);
	return native.PushTrue();
}

// "getPlayerWeapon"
static SQInteger sq_getPlayerWeapon(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	if(!pPlayer)
		return native.PushFalse();
	return native.PushInteger(pPlayer->GetWeapon());
}

// "removePlayerWeapon": player id, weapon [, ammunition]; unchecked by the machine.
static SQInteger sq_removePlayerWeapon(SQVM* pVM)
{
	CScriptNative native(pVM);
	int iCount = native.GetArgumentCount();
	if(iCount < 2 || iCount > 3)
		return native.PushFalse();

	unsigned int uiPlayerId = 0;
	int iWeapon = 0, iAmmo = 0;
	if(!native.Read(uiPlayerId) || !native.Read(iWeapon) || (iCount == 3 && !native.Read(iAmmo)))
		return native.PushFalse();

	CPlayerManager* pPlayerManager = GetPlayerManager();
	CNetworkPlayer* pPlayer = pPlayerManager ? pPlayerManager->Get(uiPlayerId) : nullptr;
	if(!pPlayer)
		return native.PushFalse();
	pPlayer->RemoveWeapon(iWeapon, iAmmo);
	return native.PushTrue();
}

// "setPlayerColour": 0xRRGGBBAA; every client is told unless it is unchanged.
static SQInteger sq_setPlayerColour(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	unsigned int uiColour = 0;
	if(!pPlayer || !native.Read(uiColour))
		return native.PushFalse();
	pPlayer->SetColour(uiColour);
	return native.PushTrue();
}

// "getPlayerColour": 0xRRGGBBAA as a signed 32-bit script integer.
static SQInteger sq_getPlayerColour(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	if(!pPlayer)
		return native.PushFalse();
	return native.PushUnsigned(pPlayer->GetColour());
}

// "togglePlayerHud": the flag goes out as a full u32 (1 or 0).
static SQInteger sq_togglePlayerHud(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	bool bOn = false;
	if(!pPlayer || !native.Read(bOn))
		return native.PushFalse();
	RakNet::BitStream bitStream;
	bitStream.Write((uint32_t)(bOn ? 1 : 0));
	CNetworkHelpers::Send("RPC_Script_TogglePlayerHud", &bitStream, HIGH_PRIORITY, RELIABLE, pPlayer->GetId(), false);
	return native.PushTrue();
}

// The three money functions only instruct the client: s32 amount. The server keeps no money.
static SQInteger SendMoney(SQVM* pVM, const char* szRPC)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	int iAmount = 0;
	if(!pPlayer || !native.Read(iAmount))
		return native.PushFalse();
	RakNet::BitStream bitStream;
	bitStream.Write((int32_t)iAmount);
	CNetworkHelpers::Send(szRPC, &bitStream, HIGH_PRIORITY, RELIABLE, pPlayer->GetId(), false);
	return native.PushTrue();
}

// "setPlayerMoney"
static SQInteger sq_setPlayerMoney(SQVM* pVM)
{
	return SendMoney(pVM, "RPC_Script_SetPlayerMoney");
}

// "givePlayerMoney"
static SQInteger sq_givePlayerMoney(SQVM* pVM)
{
	return SendMoney(pVM, "RPC_Script_GivePlayerMoney");
}

// "takePlayerMoney"
static SQInteger sq_takePlayerMoney(SQVM* pVM)
{
	return SendMoney(pVM, "RPC_Script_TakePlayerMoney");
}

// "getPlayerMoney": the server stores no amount; answers whether the player is connected.
static SQInteger sq_getPlayerMoney(SQVM* pVM)
{
	CScriptNative native(pVM);
	return native.PushBool(ReadPlayer(native) != nullptr);
}

// "togglePlayerControls": the flag goes out as a single bit.
static SQInteger sq_togglePlayerControls(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	bool bOn = false;
	if(!pPlayer || !native.Read(bOn))
		return native.PushFalse();
	RakNet::BitStream bitStream;
	if(bOn)
		bitStream.Write1();
	else
		bitStream.Write0();
	CNetworkHelpers::Send("RPC_Script_TogglePlayerControls", &bitStream, HIGH_PRIORITY, RELIABLE, pPlayer->GetId(), false);
	return native.PushTrue();
}

// "kickPlayer": tells the client to leave; the server closes the connection after the
// kick grace and the player leaves with reason "Kicked".
static SQInteger sq_kickPlayer(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	if(!pPlayer)
		return native.PushFalse();
	CLogFile::Printf("[kick] %s (id %u) was kicked by %s.", CPlayerManager::LogText(pPlayer->GetNick()).Get(),
		pPlayer->GetId(), CPlayerManager::ScriptOrigin(pVM).Get());
	pPlayer->Kick();
	return native.PushTrue();
}

// "playSoundForPlayer"
static SQInteger sq_playSoundForPlayer(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	String strSound;
	if(!pPlayer || !native.Read(strSound))
		return native.PushFalse();
	SendSound("RPC_Script_PlaySound", strSound, pPlayer->GetId(), false);
	return native.PushTrue();
}

// "playSoundForAll": false when nobody is connected.
static SQInteger sq_playSoundForAll(SQVM* pVM)
{
	CScriptNative native(pVM);
	String strSound;
	if(!native.Read(strSound) || GetConnectedCount() == 0)
		return native.PushFalse();
	SendSound("RPC_Script_PlaySound", strSound, INVALID_ENTITY_ID, true);
	return native.PushTrue();
}

// "stopSoundForPlayer"
static SQInteger sq_stopSoundForPlayer(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	String strSound;
	if(!pPlayer || !native.Read(strSound))
		return native.PushFalse();
	SendSound("RPC_Script_StopSound", strSound, pPlayer->GetId(), false);
	return native.PushTrue();
}

// "stopSoundForAll": false when nobody is connected.
static SQInteger sq_stopSoundForAll(SQVM* pVM)
{
	CScriptNative native(pVM);
	String strSound;
	if(!native.Read(strSound) || GetConnectedCount() == 0)
		return native.PushFalse();
	SendSound("RPC_Script_StopSound", strSound, INVALID_ENTITY_ID, true);
	return native.PushTrue();
}

CSquirrelArgument CPlayerNatives::MakeStatsTable(const CNetStats& stats)
{
	CSquirrelArguments* pTable = new CSquirrelArguments();
	pTable->push("BytesPerSecondReceived");
	pTable->push(stats.bpsRecv);
	pTable->push("BytesPerSecondSent");
	pTable->push(stats.bpsSent);
	pTable->push("TotalBytesReceived");
	pTable->push(stats.totalRecv);
	pTable->push("TotalBytesSent");
	pTable->push(stats.totalSent);
	pTable->push("CurrentPacketLoss");
	pTable->push(stats.fPacketLossLastSecond);
	pTable->push("TotalPacketLoss");
	pTable->push(stats.fTotalPacketLoss);
	pTable->push("ConnectionTime");
	pTable->push(stats.connectionTime);
	return CSquirrelArgument(pTable, false);
}

// "getPlayerNetworkStats": false (not an empty table) for a player who is not connected.
static SQInteger sq_getPlayerNetworkStats(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	CNetStats stats;
	if(!pPlayer || !CNetworkStats::GetStats(&stats, pPlayer->GetId()))
		return native.PushFalse();
	return native.PushValue(CPlayerNatives::MakeStatsTable(stats));
}

// "triggerClientEvent": player id, event name, any values. The payload is one encoded
// value list: the event name, then the further arguments (values that cannot travel,
// such as instances, are left out). The id is not tested: for a slot without a player
// the send reaches nobody and the answer is still true.
static SQInteger sq_triggerClientEvent(SQVM* pVM)
{
	CScriptNative native(pVM);
	if(native.GetArgumentCount() < 2 || native.GetType(1) != OT_INTEGER || native.GetType(2) != OT_STRING)
		return native.PushFalse();

	SQInteger iPlayerId = 0;
	native.Read(iPlayerId);
	CSquirrelArguments arguments;
	native.ReadRest(arguments);

	if(iPlayerId >= 0 && iPlayerId < MAX_PLAYERS)
	{
		RakNet::BitStream bitStream;
		arguments.Serialise(&bitStream);
		CNetworkHelpers::Send("RPC_Script_EventCall", &bitStream, HIGH_PRIORITY, RELIABLE_ORDERED, (EntityId)iPlayerId, false);
	}
	return native.PushTrue();
}

// "setPlayerModel": sends nothing when it equals the model of the last on-foot record.
static SQInteger sq_setPlayerModel(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	unsigned int uiModel = 0;
	if(!pPlayer || !native.Read(uiModel))
		return native.PushFalse();
	pPlayer->SetModel(uiModel);
	return native.PushTrue();
}

// "getPlayerModel": INVALID_ENTITY_ID when the player is not connected.
static SQInteger sq_getPlayerModel(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	if(!pPlayer)
		return native.PushInteger(INVALID_ENTITY_ID);
	return native.PushUnsigned(pPlayer->GetModel());
}

// "isPlayerInVehicle"
static SQInteger sq_isPlayerInVehicle(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	return native.PushBool(pPlayer && pPlayer->IsInVehicle());
}

// "getPlayerVehicle": INVALID_ENTITY_ID when not connected or on foot.
static SQInteger sq_getPlayerVehicle(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	CNetworkVehicle* pVehicle = pPlayer ? pPlayer->GetNetworkVehicle() : nullptr;
	if(!pVehicle)
		return native.PushInteger(INVALID_ENTITY_ID);
	return native.PushUnsigned(pVehicle->GetId());
}

// "getPlayerPing": 0 to 65535.
static SQInteger sq_getPlayerPing(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	if(!pPlayer)
		return native.PushFalse();
	return native.PushInteger((int)pPlayer->GetPing());
}

// "getPlayerIP"
static SQInteger sq_getPlayerIP(SQVM* pVM)
{
	CScriptNative native(pVM);
	CNetworkPlayer* pPlayer = ReadPlayer(native);
	if(!pPlayer)
		return native.PushFalse();
	return native.PushString(pPlayer->GetIP());
}

void CPlayerNatives::Register(CScriptingManager* pScriptingManager)
{
	pScriptingManager->RegisterFunction("isPlayerConnected", sq_isPlayerConnected, 1, "i");
	pScriptingManager->RegisterFunction("isPlayerSpawned", sq_isPlayerSpawned, 1, "i");
	pScriptingManager->RegisterFunction("getPlayerName", sq_getPlayerName, 1, "i");
	pScriptingManager->RegisterFunction("getPlayerSerial", sq_getPlayerSerial, 1, "i");
	pScriptingManager->RegisterFunction("setPlayerPosition", sq_setPlayerPosition, 4, "ifff");
	pScriptingManager->RegisterFunction("getPlayerPosition", sq_getPlayerPosition, 1, "i");
	pScriptingManager->RegisterFunction("sendPlayerMessage", sq_sendPlayerMessage, -1, "");
	pScriptingManager->RegisterFunction("sendPlayerMessageToAll", sq_sendPlayerMessageToAll, -1, "");
	pScriptingManager->RegisterFunction("setPlayerRotation", sq_setPlayerRotation, 4, "ifff");
	pScriptingManager->RegisterFunction("getPlayerRotation", sq_getPlayerRotation, 1, "i");
	pScriptingManager->RegisterFunction("setPlayerHealth", sq_setPlayerHealth, 2, "if");
	pScriptingManager->RegisterFunction("getPlayerHealth", sq_getPlayerHealth, 1, "i");
	pScriptingManager->RegisterFunction("givePlayerWeapon", sq_givePlayerWeapon, 3, "iii");
	pScriptingManager->RegisterFunction("getPlayerWeapon", sq_getPlayerWeapon, 1, "i");
	pScriptingManager->RegisterFunction("removePlayerWeapon", sq_removePlayerWeapon, -1, "");
	pScriptingManager->RegisterFunction("setPlayerColour", sq_setPlayerColour, 2, "ii");
	pScriptingManager->RegisterFunction("getPlayerColour", sq_getPlayerColour, 1, "i");
	pScriptingManager->RegisterFunction("togglePlayerHud", sq_togglePlayerHud, 2, "ib");
	pScriptingManager->RegisterFunction("setPlayerMoney", sq_setPlayerMoney, 2, "ii");
	pScriptingManager->RegisterFunction("givePlayerMoney", sq_givePlayerMoney, 2, "ii");
	pScriptingManager->RegisterFunction("takePlayerMoney", sq_takePlayerMoney, 2, "ii");
	pScriptingManager->RegisterFunction("getPlayerMoney", sq_getPlayerMoney, 1, "i");
	pScriptingManager->RegisterFunction("togglePlayerControls", sq_togglePlayerControls, 2, "ib");
	pScriptingManager->RegisterFunction("kickPlayer", sq_kickPlayer, 1, "i");
	pScriptingManager->RegisterFunction("playSoundForPlayer", sq_playSoundForPlayer, 2, "is");
	pScriptingManager->RegisterFunction("playSoundForAll", sq_playSoundForAll, 1, "s");
	pScriptingManager->RegisterFunction("stopSoundForPlayer", sq_stopSoundForPlayer, 2, "is");
	pScriptingManager->RegisterFunction("stopSoundForAll", sq_stopSoundForAll, 1, "s");
	pScriptingManager->RegisterFunction("getPlayerNetworkStats", sq_getPlayerNetworkStats, 1, "i");
	pScriptingManager->RegisterFunction("triggerClientEvent", sq_triggerClientEvent, -1, "");
	pScriptingManager->RegisterFunction("setPlayerModel", sq_setPlayerModel, 2, "ii");
	pScriptingManager->RegisterFunction("getPlayerModel", sq_getPlayerModel, 1, "i");
	pScriptingManager->RegisterFunction("isPlayerInVehicle", sq_isPlayerInVehicle, 1, "i");
	pScriptingManager->RegisterFunction("getPlayerVehicle", sq_getPlayerVehicle, 1, "i");
	pScriptingManager->RegisterFunction("getPlayerPing", sq_getPlayerPing, 1, "i");
	pScriptingManager->RegisterFunction("getPlayerIP", sq_getPlayerIP, 1, "i");
}
