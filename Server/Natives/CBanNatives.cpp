#include "Natives/CBanNatives.h"

#include "Bans/CBanManager.h"
#include "CLogFile.h"
#include "Common.h"
#include "Entities/CPlayerManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CServerScriptHost.h"
#include "Scripting/ScriptBinder.h"
#include "SharedUtility.h"

namespace
{
// The connected player with that id, or null. The id is checked as the script gave
// it, so a 64-bit value cannot wrap onto another player's slot.
CNetworkPlayer* GetPlayer(CPlayerManager& players, SQInteger iPlayerId)
{
	if (iPlayerId < 0 || iPlayerId >= MAX_PLAYERS)
		return nullptr;

	return players.Get((unsigned int)iPlayerId);
}

String GetBannerName(CPlayerManager& players, SQInteger iBannerId)
{
	if (iBannerId != INVALID_ENTITY_ID)
	{
		CNetworkPlayer* pBanner = GetPlayer(players, iBannerId);

		if (pBanner && pBanner->GetNick())
			return String(pBanner->GetNick());
	}

	return String("Console");
}

// "Serial <serial> (<nick>)" for a connected player's serial, else "Serial <serial>".
String BanTarget(CPlayerManager& players, const String& strSerial)
{
	String strTarget("Serial ");
	strTarget += CPlayerManager::LogText(strSerial.Get());
	CNetworkPlayer* pPlayer = players.GetPlayerFromSerial(strSerial.Get());
	if (pPlayer)
	{
		strTarget += " (";
		strTarget += CPlayerManager::LogText(pPlayer->GetNick());
		strTarget += ")";
	}
	return strTarget;
}

// Every connected player of the serial was kicked by the ban list; they leave as banned.
void MarkBanned(CPlayerManager& players, const String& strSerial)
{
	for (EntityId playerId = 0; playerId < MAX_PLAYERS; playerId++)
	{
		CNetworkPlayer* pPlayer = players.Get(playerId);
		if (pPlayer && pPlayer->IsKicked() && pPlayer->GetSerial() && strSerial == pPlayer->GetSerial())
			pPlayer->Kick(DISCONNECT_BANNED);
	}
}

// Adds the ban of the serial for the banner id, duration (ms) and reason.
bool AddBan(CScriptNative& native, const String& strSerial, SQInteger iBannerId, SQInteger iDuration,
            const String& strReason)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (!pHost)
		return false;
	CPlayerManager& players = pHost->GetPlayers();

	// Durations are 32-bit: -1 becomes 0xFFFFFFFF, the permanent ban.
	unsigned long ulDuration = (uint32_t)(uint64_t)iDuration;
	String strBanner = GetBannerName(players, iBannerId);
	// Named before the ban kicks the player, while the nickname is still listed.
	String strTarget = BanTarget(players, strSerial);
	if (!pHost->GetBans().Add(strSerial.Get(), strBanner.Get(), SharedUtility::GetTime(), ulDuration, strReason.Get(),
	                          true))
		return false;

	MarkBanned(players, strSerial);
	String strDuration = (ulDuration == 0xFFFFFFFF) ? String("permanently") : String("for %lu ms", ulDuration);
	CLogFile::Printf("[ban] %s was banned by %s through %s, %s. Reason: %s", strTarget.Get(),
	                 CPlayerManager::LogText(strBanner.Get()).Get(), CPlayerManager::ScriptOrigin(native.GetVM()).Get(),
	                 strDuration.Get(), CPlayerManager::LogText(strReason.Get(), 256).Get());
	return true;
}

// "banPlayer": player id, banner id, duration (ms), reason
bool BanPlayer(CScriptNative& native, SQInteger iPlayerId, SQInteger iBannerId, SQInteger iDuration,
               const String& strReason)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	CNetworkPlayer* pPlayer = pHost ? GetPlayer(pHost->GetPlayers(), iPlayerId) : nullptr;
	if (!pPlayer || !pPlayer->GetSerial())
		return false;

	// A copy: adding the ban kicks the player.
	String strSerial(pPlayer->GetSerial());
	return AddBan(native, strSerial, iBannerId, iDuration, strReason);
}

// "banSerial": serial, banner id, duration (ms), reason
bool BanSerial(CScriptNative& native, const String& strSerial, SQInteger iBannerId, SQInteger iDuration,
               const String& strReason)
{
	return AddBan(native, strSerial, iBannerId, iDuration, strReason);
}

// "unbanSerial": the ban lapses at the next sweep; false when the serial is not banned
bool UnbanSerial(CScriptNative& native, const String& strSerial)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (!pHost || !pHost->GetBans().IsSerialBanned(strSerial.Get()))
		return false;

	pHost->GetBans().Remove(strSerial.Get());
	CLogFile::Printf("[unban] Serial %s was unbanned by %s.", CPlayerManager::LogText(strSerial.Get()).Get(),
	                 CPlayerManager::ScriptOrigin(native.GetVM()).Get());
	return true;
}

// "isSerialBanned"
bool IsSerialBanned(CScriptNative& native, const String& strSerial)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	return pHost && pHost->GetBans().IsSerialBanned(strSerial.Get());
}
} // namespace

void CBanNatives::Register(CScriptingManager* pManager)
{
	ScriptBind<&BanPlayer>(pManager, "banPlayer");
	ScriptBind<&BanSerial>(pManager, "banSerial");
	ScriptBind<&UnbanSerial>(pManager, "unbanSerial");
	ScriptBind<&IsSerialBanned>(pManager, "isSerialBanned");
}
