#include "Natives/CPlayerNatives.h"

#include <optional>

#include "CLogFile.h"
#include "Common.h"
#include "CVector3.h"
#include "Entities/CNetworkPlayer.h"
#include "Entities/CNetworkVehicle.h"
#include "Entities/CPlayerManager.h"
#include "Network/CNetworkStats.h"
#include "Network/Payloads.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CServerScriptHost.h"
#include "Scripting/ScriptBinder.h"

// A player id names a connected player, else the read fails and the answer is
// false (also for an id outside 0 to 999 or one that does not fit 32 bits).
template <> struct ScriptEntity<CNetworkPlayer>
{
	static CNetworkPlayer* Find(CScriptNative& native, unsigned int uiPlayerId)
	{
		CServerScriptHost* pHost = CServerScriptHost::Of(native);
		return pHost ? pHost->GetPlayers().Get(uiPlayerId) : nullptr;
	}
};

namespace
{
// The host of a native whose player was found: the lookup went through it, so it exists.
CServerScriptHost& HostOf(CScriptNative& native)
{
	return *CServerScriptHost::Of(native);
}

// A script's chat line: text and colour (Payload::ScriptMessage).
void SendChatMessage(CServerScriptHost& host, const String& strText, int iRed, int iGreen, int iBlue, EntityId playerId,
                     bool bBroadcast)
{
	Payload::ScriptMessage payload;
	payload.strText = strText;
	payload.iRed = iRed;
	payload.iGreen = iGreen;
	payload.iBlue = iBlue;
	host.Send(payload, playerId, bBroadcast);
}

// Reads the optional colour components of the message functions (missing ones stay 255).
bool ReadMessageColour(CScriptNative& native, int* piColour)
{
	for (int i = 0; i < 3 && native.Has(native.GetPosition()); i++)
	{
		if (!native.Read(piColour[i]))
			return false;
	}
	return true;
}

// A sound RPC (Payload::PlaySound or Payload::StopSound) with the sound's name.
template <typename P> bool SendSound(CScriptNative& native, const String& strSound, EntityId playerId, bool bBroadcast)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (!pHost || (bBroadcast && pHost->GetPlayers().GetCount() == 0))
		return false;
	P payload;
	payload.strText = strSound;
	pHost->Send(payload, playerId, bBroadcast);
	return true;
}

// "isPlayerConnected"
bool IsPlayerConnected(CNetworkPlayer*)
{
	return true;
}

// "isPlayerSpawned"
bool IsPlayerSpawned(CNetworkPlayer* pPlayer)
{
	return !pPlayer->IsDead();
}

const char* GetPlayerName(CNetworkPlayer* pPlayer)
{
	return pPlayer->GetNick();
}

const char* GetPlayerSerial(CNetworkPlayer* pPlayer)
{
	return pPlayer->GetSerial();
}

// "setPlayerPosition": x, y, z in argument order, sent to the player only.
void SetPlayerPosition(CNetworkPlayer* pPlayer, CVector3 vecPosition)
{
	pPlayer->SetPosition(vecPosition);
}

// "getPlayerPosition": the vehicle's position while the player sits in one.
CVector3 GetPlayerPosition(CNetworkPlayer* pPlayer)
{
	CVector3 vecPosition;
	pPlayer->GetPosition(&vecPosition);
	return vecPosition;
}

// "sendPlayerMessage": player id, text [, red [, green [, blue]]]; unchecked by the machine.
SQInteger sq_sendPlayerMessage(SQVM* pVM)
{
	CScriptNative native(pVM);
	int iCount = native.GetArgumentCount();
	if (iCount < 2 || iCount > 5)
		return native.PushFalse();

	unsigned int uiPlayerId = 0;
	String strText;
	int iColour[3] = {255, 255, 255};
	if (!native.Read(uiPlayerId) || !native.Read(strText) || !ReadMessageColour(native, iColour))
		return native.PushFalse();

	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (!pHost || !pHost->GetPlayers().IsActive(uiPlayerId))
		return native.PushFalse();
	SendChatMessage(*pHost, strText, iColour[0], iColour[1], iColour[2], uiPlayerId, false);
	return native.PushTrue();
}

// "sendPlayerMessageToAll": text [, red [, green [, blue]]]; unchecked by the machine.
SQInteger sq_sendPlayerMessageToAll(SQVM* pVM)
{
	CScriptNative native(pVM);
	int iCount = native.GetArgumentCount();
	if (iCount < 1 || iCount > 4)
		return native.PushFalse();

	String strText;
	int iColour[3] = {255, 255, 255};
	if (!native.Read(strText) || !ReadMessageColour(native, iColour))
		return native.PushFalse();

	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (!pHost || pHost->GetPlayers().GetCount() == 0)
		return native.PushFalse();
	SendChatMessage(*pHost, strText, iColour[0], iColour[1], iColour[2], INVALID_ENTITY_ID, true);
	return native.PushTrue();
}

// "setPlayerRotation": the three numbers go in reverse order (the first becomes fZ).
void SetPlayerRotation(CNetworkPlayer* pPlayer, CVector3 vecReversed)
{
	pPlayer->SetRotation(CVector3(vecReversed.fZ, vecReversed.fY, vecReversed.fX));
}

// "getPlayerRotation": x, y, z in order.
CVector3 GetPlayerRotation(CNetworkPlayer* pPlayer)
{
	CVector3 vecRotation;
	pPlayer->GetRotation(&vecRotation);
	return vecRotation;
}

// "setPlayerHealth": sends nothing when the value equals the last reported health.
void SetPlayerHealth(CNetworkPlayer* pPlayer, float fHealth)
{
	pPlayer->SetHealth(fHealth);
}

float GetPlayerHealth(CNetworkPlayer* pPlayer)
{
	return pPlayer->GetHealth();
}

void GivePlayerWeapon(CNetworkPlayer* pPlayer, int iWeapon, int iAmmo)
{
	pPlayer->GiveWeapon(iWeapon, iAmmo);
}

int GetPlayerWeapon(CNetworkPlayer* pPlayer)
{
	return pPlayer->GetWeapon();
}

// "removePlayerWeapon": player id, weapon [, ammunition]; unchecked by the machine.
SQInteger sq_removePlayerWeapon(SQVM* pVM)
{
	CScriptNative native(pVM);
	int iCount = native.GetArgumentCount();
	if (iCount < 2 || iCount > 3)
		return native.PushFalse();

	unsigned int uiPlayerId = 0;
	int iWeapon = 0, iAmmo = 0;
	if (!native.Read(uiPlayerId) || !native.Read(iWeapon) || (iCount == 3 && !native.Read(iAmmo)))
		return native.PushFalse();

	CNetworkPlayer* pPlayer = ScriptEntity<CNetworkPlayer>::Find(native, uiPlayerId);
	if (!pPlayer)
		return native.PushFalse();
	pPlayer->RemoveWeapon(iWeapon, iAmmo);
	return native.PushTrue();
}

// "setPlayerColour": 0xRRGGBBAA; every client is told unless it is unchanged.
void SetPlayerColour(CNetworkPlayer* pPlayer, unsigned int uiColour)
{
	pPlayer->SetColour(uiColour);
}

// "getPlayerColour": 0xRRGGBBAA as a signed 32-bit script integer.
unsigned int GetPlayerColour(CNetworkPlayer* pPlayer)
{
	return pPlayer->GetColour();
}

// "togglePlayerHud": the flag goes out as a full u32 (1 or 0).
void TogglePlayerHud(CScriptNative& native, CNetworkPlayer* pPlayer, bool bOn)
{
	Payload::TogglePlayerHud payload;
	payload.uiOn = bOn ? 1 : 0;
	HostOf(native).Send(payload, pPlayer->GetId(), false);
}

// The three money functions (P is one of the Payload::Money RPCs) only instruct the
// client. The server keeps no money.
template <typename P> void SendMoney(CScriptNative& native, CNetworkPlayer* pPlayer, int iAmount)
{
	P payload;
	payload.iAmount = iAmount;
	HostOf(native).Send(payload, pPlayer->GetId(), false);
}

// "getPlayerMoney": the server stores no amount; answers whether the player is connected.
bool GetPlayerMoney(CNetworkPlayer*)
{
	return true;
}

// "togglePlayerControls": the flag goes out as a single bit.
void TogglePlayerControls(CScriptNative& native, CNetworkPlayer* pPlayer, bool bOn)
{
	Payload::TogglePlayerControls payload;
	payload.bOn = bOn;
	HostOf(native).Send(payload, pPlayer->GetId(), false);
}

// "kickPlayer": tells the client to leave; the server closes the connection after the
// kick grace and the player leaves with reason "Kicked".
void KickPlayer(CScriptNative& native, CNetworkPlayer* pPlayer)
{
	CLogFile::Printf("[kick] %s (id %u) was kicked by %s.", CPlayerManager::LogText(pPlayer->GetNick()).Get(),
	                 pPlayer->GetId(), CPlayerManager::ScriptOrigin(native.GetVM()).Get());
	pPlayer->Kick();
}

bool PlaySoundForPlayer(CScriptNative& native, CNetworkPlayer* pPlayer, const String& strSound)
{
	return SendSound<Payload::PlaySound>(native, strSound, pPlayer->GetId(), false);
}

// "playSoundForAll": false when nobody is connected.
bool PlaySoundForAll(CScriptNative& native, const String& strSound)
{
	return SendSound<Payload::PlaySound>(native, strSound, INVALID_ENTITY_ID, true);
}

bool StopSoundForPlayer(CScriptNative& native, CNetworkPlayer* pPlayer, const String& strSound)
{
	return SendSound<Payload::StopSound>(native, strSound, pPlayer->GetId(), false);
}

// "stopSoundForAll": false when nobody is connected.
bool StopSoundForAll(CScriptNative& native, const String& strSound)
{
	return SendSound<Payload::StopSound>(native, strSound, INVALID_ENTITY_ID, true);
}

// "getPlayerNetworkStats": false (not an empty table) for a player who is not connected.
std::optional<CSquirrelArgument> GetPlayerNetworkStats(CScriptNative& native, CNetworkPlayer* pPlayer)
{
	CNetStats stats;
	if (!CNetworkStats::GetStats(HostOf(native).GetNetwork().GetRakPeer(), &stats, pPlayer->GetId()))
		return std::nullopt;
	return CPlayerNatives::MakeStatsTable(stats);
}

// "triggerClientEvent": player id, event name, any values. The payload is one encoded
// value list: the event name, then the further arguments (values that cannot travel,
// such as instances, are left out). The id is not tested: for a slot without a player
// the send reaches nobody and the answer is still true.
SQInteger sq_triggerClientEvent(SQVM* pVM)
{
	CScriptNative native(pVM);
	if (native.GetArgumentCount() < 2 || native.GetType(1) != OT_INTEGER || native.GetType(2) != OT_STRING)
		return native.PushFalse();

	SQInteger iPlayerId = 0;
	native.Read(iPlayerId);
	Payload::ScriptEventCall payload;
	native.ReadRest(payload.arguments);

	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (pHost && iPlayerId >= 0 && iPlayerId < MAX_PLAYERS)
		pHost->Send(payload, (EntityId)iPlayerId, false);
	return native.PushTrue();
}

// "setPlayerModel": sends nothing when it equals the model of the last on-foot record.
void SetPlayerModel(CNetworkPlayer* pPlayer, unsigned int uiModel)
{
	pPlayer->SetModel(uiModel);
}

// "getPlayerModel": INVALID_ENTITY_ID when the player is not connected.
unsigned int GetPlayerModel(CNetworkPlayer* pPlayer)
{
	return pPlayer->GetModel();
}

// "isPlayerInVehicle"
bool IsPlayerInVehicle(CNetworkPlayer* pPlayer)
{
	return pPlayer->IsInVehicle();
}

// "getPlayerVehicle": INVALID_ENTITY_ID when not connected or on foot.
std::optional<unsigned int> GetPlayerVehicle(CNetworkPlayer* pPlayer)
{
	CNetworkVehicle* pVehicle = pPlayer->GetNetworkVehicle();
	if (!pVehicle)
		return std::nullopt;
	return pVehicle->GetId();
}

// "getPlayerPing": 0 to 65535.
int GetPlayerPing(CNetworkPlayer* pPlayer)
{
	return (int)pPlayer->GetPing();
}

const char* GetPlayerIP(CNetworkPlayer* pPlayer)
{
	return pPlayer->GetIP();
}
} // namespace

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

void CPlayerNatives::Register(CScriptingManager* pManager)
{
	using FailsInvalidId = ScriptFailsWith<INVALID_ENTITY_ID>;
	ScriptBind<&IsPlayerConnected>(pManager, "isPlayerConnected");
	ScriptBind<&IsPlayerSpawned>(pManager, "isPlayerSpawned");
	ScriptBind<&GetPlayerName>(pManager, "getPlayerName");
	ScriptBind<&GetPlayerSerial>(pManager, "getPlayerSerial");
	ScriptBind<&SetPlayerPosition>(pManager, "setPlayerPosition");
	ScriptBind<&GetPlayerPosition>(pManager, "getPlayerPosition");
	pManager->RegisterFunction("sendPlayerMessage", sq_sendPlayerMessage, -1, "");
	pManager->RegisterFunction("sendPlayerMessageToAll", sq_sendPlayerMessageToAll, -1, "");
	ScriptBind<&SetPlayerRotation>(pManager, "setPlayerRotation");
	ScriptBind<&GetPlayerRotation>(pManager, "getPlayerRotation");
	ScriptBind<&SetPlayerHealth>(pManager, "setPlayerHealth");
	ScriptBind<&GetPlayerHealth>(pManager, "getPlayerHealth");
	ScriptBind<&GivePlayerWeapon>(pManager, "givePlayerWeapon");
	ScriptBind<&GetPlayerWeapon>(pManager, "getPlayerWeapon");
	pManager->RegisterFunction("removePlayerWeapon", sq_removePlayerWeapon, -1, "");
	ScriptBind<&SetPlayerColour>(pManager, "setPlayerColour");
	ScriptBind<&GetPlayerColour>(pManager, "getPlayerColour");
	ScriptBind<&TogglePlayerHud>(pManager, "togglePlayerHud");
	ScriptBind<&SendMoney<Payload::SetPlayerMoney>>(pManager, "setPlayerMoney");
	ScriptBind<&SendMoney<Payload::GivePlayerMoney>>(pManager, "givePlayerMoney");
	ScriptBind<&SendMoney<Payload::TakePlayerMoney>>(pManager, "takePlayerMoney");
	ScriptBind<&GetPlayerMoney>(pManager, "getPlayerMoney");
	ScriptBind<&TogglePlayerControls>(pManager, "togglePlayerControls");
	ScriptBind<&KickPlayer>(pManager, "kickPlayer");
	ScriptBind<&PlaySoundForPlayer>(pManager, "playSoundForPlayer");
	ScriptBind<&PlaySoundForAll>(pManager, "playSoundForAll");
	ScriptBind<&StopSoundForPlayer>(pManager, "stopSoundForPlayer");
	ScriptBind<&StopSoundForAll>(pManager, "stopSoundForAll");
	ScriptBind<&GetPlayerNetworkStats>(pManager, "getPlayerNetworkStats");
	pManager->RegisterFunction("triggerClientEvent", sq_triggerClientEvent, -1, "");
	ScriptBind<&SetPlayerModel>(pManager, "setPlayerModel");
	ScriptBind<&GetPlayerModel, FailsInvalidId>(pManager, "getPlayerModel");
	ScriptBind<&IsPlayerInVehicle>(pManager, "isPlayerInVehicle");
	ScriptBind<&GetPlayerVehicle, FailsInvalidId>(pManager, "getPlayerVehicle");
	ScriptBind<&GetPlayerPing>(pManager, "getPlayerPing");
	ScriptBind<&GetPlayerIP>(pManager, "getPlayerIP");
}
