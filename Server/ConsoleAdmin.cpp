/*
 * Implements the player, ban and perf console commands, and the kick, ban and unban steps they
 * share with other callers. Each command parses its argument string with FirstWord and ReadNumber
 * and resolves ids with FindPlayer. It then calls KickPlayer, BanSerial or UnbanSerial, which
 * check the current state, act on the player or the ban manager, and write a log line. Names,
 * serials and reasons reach the log through CPlayerManager::LogText.
 */
#include "ConsoleAdmin.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Bans/CBanManager.h"
#include "CLogFile.h"
#include "CSettings.h"
#include "Common.h"
#include "Console.h"
#include "Entities/CPlayerManager.h"
#include "Perf/CPerfMonitor.h"
#include "SharedUtility.h"

namespace
{
const char* const SEPARATOR = "==============================================================";
// Ban times are 32-bit milliseconds and 0xFFFFFFFF means "never": the longest timed
// ban is the largest whole number of minutes below that.
const unsigned long MAX_BAN_MINUTES = 0xFFFFFFFEul / 60000;
// What one argument may show of itself in an error line.
const size_t MAX_SHOWN_ARGUMENT = 64;

// The first blank-separated word of strText, and in strRest what follows the blanks after it.
std::string FirstWord(const std::string& strText, std::string* pstrRest)
{
	// "  12   spam here" gives "12", with "spam here" as the rest; an empty or all-blank text
	// gives two empty strings.
	size_t sStart = strText.find_first_not_of(' ');
	if (sStart == std::string::npos)
	{
		pstrRest->clear();
		return std::string();
	}
	size_t sEnd = strText.find(' ', sStart);
	std::string strWord = strText.substr(sStart, sEnd == std::string::npos ? std::string::npos : sEnd - sStart);
	size_t sRest = sEnd == std::string::npos ? std::string::npos : strText.find_first_not_of(' ', sEnd);
	*pstrRest = sRest == std::string::npos ? std::string() : strText.substr(sRest);
	return strWord;
}

// Only decimal digits, at most 9 of them: the value fits every use here.
bool ReadNumber(const std::string& strWord, unsigned long* pulValue)
{
	// Nine digits keep the value under a billion, so strtoul cannot overflow and the checks
	// against MAX_PLAYERS and MAX_BAN_MINUTES see the real number. Signs, blanks and hex are
	// refused.
	if (strWord.empty() || strWord.size() > 9 || strWord.find_first_not_of("0123456789") != std::string::npos)
		return false;
	*pulValue = strtoul(strWord.c_str(), nullptr, 10);
	return true;
}

String Shown(const std::string& strText)
{
	return CPlayerManager::LogText(strText.c_str(), MAX_SHOWN_ARGUMENT);
}

// The connected player a number names, or null with the error logged.
CNetworkPlayer* FindPlayer(CPlayerManager& players, const char* szCommand, const std::string& strId)
{
	unsigned long ulId = 0;
	CNetworkPlayer* pPlayer = nullptr;
	// The range check comes before Get, so a word that is not a number, or an id of MAX_PLAYERS or
	// more, is reported as no such player without being looked up.
	if (ReadNumber(strId, &ulId) && ulId < MAX_PLAYERS)
		pPlayer = players.Get((unsigned int)ulId);
	if (!pPlayer)
		CLogFile::Printf("%s: no player with id '%s'. (see \"players\")", szCommand, Shown(strId).Get());
	return pPlayer;
}

// "Serial <serial> (<nick>)" for a connected player's serial, else "Serial <serial>",
// as the ban script functions name their target.
String BanTarget(CPlayerManager& players, const std::string& strSerial)
{
	String strTarget("Serial ");
	strTarget += CPlayerManager::LogText(strSerial.c_str());
	// Looked up by serial, so the nickname appears only while a player with that serial is
	// connected.
	CNetworkPlayer* pPlayer = players.GetPlayerFromSerial(strSerial.c_str());
	if (pPlayer)
	{
		strTarget += " (";
		strTarget += CPlayerManager::LogText(pPlayer->GetNick());
		strTarget += ")";
	}
	return strTarget;
}

// "permanent" or the whole minutes left, rounded up.
String TimeLeft(uint32_t uiBanTime, uint32_t uiDuration)
{
	if (uiDuration == 0xFFFFFFFFu)
		return String("permanent");
	// Unsigned subtraction keeps the elapsed time right across a wrap of the 32-bit clock, and a
	// ban past its time shows 0 left rather than a huge number.
	uint32_t uiElapsed = SharedUtility::GetTime() - uiBanTime;
	uint32_t uiLeft = uiElapsed < uiDuration ? uiDuration - uiElapsed : 0;
	// Rounded up: 60001 ms left shows as 2 minutes, and 0 ms as 0.
	return String("%u minute(s) left", (uiLeft + 59999u) / 60000u);
}

} // namespace

void ConsoleAdmin::Players(SConsoleContext& context, const std::string&)
{
	CPlayerManager& players = context.players;
	CLogFile::Printf("%s", SEPARATOR);
	CLogFile::Printf("= Players online: %u of %d", players.GetCount(), CSettings::GetInteger("maxplayers"));
	// Walks every id slot, so players are printed in id order and empty slots are skipped.
	for (EntityId playerId = 0; playerId < MAX_PLAYERS; playerId++)
	{
		CNetworkPlayer* pPlayer = players.Get(playerId);
		if (!pPlayer)
			continue;
		// The ping is unknown (0xFFFF) until the connection has measured one.
		unsigned short usPing = pPlayer->GetPing();
		String strPing = usPing == 0xFFFF ? String("?") : String("%u", (unsigned int)usPing);
		CLogFile::Printf("= %u: %s (IP %s, ping %s ms, serial %s)%s", playerId,
		                 CPlayerManager::LogText(pPlayer->GetNick()).Get(), pPlayer->GetIP(), strPing.Get(),
		                 CPlayerManager::LogText(pPlayer->GetSerial()).Get(), pPlayer->IsKicked() ? " - leaving" : "");
	}
	CLogFile::Printf("%s", SEPARATOR);
}

void ConsoleAdmin::Kick(SConsoleContext& context, const std::string& strArguments)
{
	std::string strReason;
	// The id is the first word, and everything after it is the reason, which may be empty.
	std::string strId = FirstWord(strArguments, &strReason);
	if (strId.empty())
	{
		CLogFile::Printf("%s", "USAGE: kick <id> [reason]");
		return;
	}
	CNetworkPlayer* pPlayer = FindPlayer(context.players, "kick", strId);
	if (!pPlayer)
		return;
	ConsoleAdmin::KickPlayer(pPlayer, strReason, "console");
}

void ConsoleAdmin::Ban(SConsoleContext& context, const std::string& strArguments)
{
	std::string strRest;
	std::string strTarget = FirstWord(strArguments, &strRest);
	if (strTarget.empty())
	{
		CLogFile::Printf("%s", "USAGE: ban <id|serial> [minutes] [reason]");
		return;
	}

	// A number below the player limit is a player id, anything else a serial; a serial
	// that looks like an id is banned while its player is connected, through the id.
	std::string strSerial = strTarget;
	unsigned long ulId = 0;
	if (ReadNumber(strTarget, &ulId) && ulId < MAX_PLAYERS)
	{
		CNetworkPlayer* pPlayer = FindPlayer(context.players, "ban", strTarget);
		if (!pPlayer)
			return;
		// A null serial is taken as empty, and an empty serial is reported here, because BanSerial
		// would refuse it without a message.
		strSerial = pPlayer->GetSerial() ? pPlayer->GetSerial() : "";
		if (strSerial.empty())
		{
			CLogFile::Printf("ban: %s (id %u) has no serial.", CPlayerManager::LogText(pPlayer->GetNick()).Get(),
			                 pPlayer->GetId());
			return;
		}
	}

	std::string strReason;
	unsigned long ulMinutes = 0;
	std::string strMinutes = FirstWord(strRest, &strReason);
	// Only an all-digit second word counts as a duration. "ban 3 10 cheating" bans for 10 minutes
	// with the reason "cheating". "ban 3 bad words" is a ban without end, with the reason "bad
	// words".
	bool bMinutes = !strMinutes.empty() && strMinutes.find_first_not_of("0123456789") == std::string::npos;
	if (!bMinutes)
		strReason = strRest;
	else if (!ReadNumber(strMinutes, &ulMinutes) || ulMinutes > MAX_BAN_MINUTES)
	{
		// Reached for more than nine digits as well as for values over the limit. MAX_BAN_MINUTES
		// works out at 71582, and 71582 minutes are 4294920000 ms, still below the never value.
		CLogFile::Printf("ban: at most %lu minutes; leave the minutes out for a ban without end.", MAX_BAN_MINUTES);
		return;
	}

	// 0 minutes, written or left out, maps to 0xFFFFFFFF, the never value; 10 minutes become
	// 600000 ms.
	unsigned long ulDuration = ulMinutes == 0 ? 0xFFFFFFFFul : ulMinutes * 60000;
	String strDuration =
	    ulMinutes == 0 ? String("permanently") : String("for %lu ms (%lu minutes)", ulDuration, ulMinutes);
	ConsoleAdmin::BanSerial(context.bans, context.players, strSerial, ulDuration, strReason, "Console", "console",
	                        strDuration.Get());
}

void ConsoleAdmin::Unban(SConsoleContext& context, const std::string& strArguments)
{
	std::string strRest;
	std::string strSerial = FirstWord(strArguments, &strRest);
	// Exactly one word is accepted, so a line with a second word unbans nothing.
	if (strSerial.empty() || !strRest.empty())
	{
		CLogFile::Printf("%s", "USAGE: unban <serial>");
		return;
	}
	ConsoleAdmin::UnbanSerial(context.bans, strSerial, "console");
}

// Lists the bans in force, lapsed ones lifted first.
void ConsoleAdmin::Bans(SConsoleContext& context, const std::string&)
{
	CBanManager& bans = context.bans;
	bans.Pulse(false);

	CLogFile::Printf("%s", SEPARATOR);
	CLogFile::Printf("= Bans in force: %u", bans.GetBanCount());
	for (const std::unique_ptr<SServerBan>& pBan : bans.GetBans())
	{
		String strLine("= Serial ");
		strLine += CPlayerManager::LogText(pBan->szSerial.c_str());
		strLine += " by ";
		strLine += CPlayerManager::LogText(pBan->szBanner.c_str());
		strLine += ", ";
		strLine += TimeLeft((uint32_t)pBan->ulBanTime, (uint32_t)pBan->ulUnbanTime);
		strLine += ".";
		// The reason's LogText limit is 256, wider than the 64 that error lines show of an
		// argument.
		if (!pBan->szReason.empty())
		{
			strLine += " Reason: ";
			strLine += CPlayerManager::LogText(pBan->szReason.c_str(), 256);
		}
		CLogFile::Printf("%s", strLine.Get());
	}
	CLogFile::Printf("%s", SEPARATOR);
}

void ConsoleAdmin::Perf(SConsoleContext& context, const std::string&)
{
	context.perf.LogPerf();
}

bool ConsoleAdmin::KickPlayer(CNetworkPlayer* pPlayer, const std::string& strReason, const char* szBy)
{
	// Returns false without kicking again when the player is already leaving, so a repeated kick
	// leaves only one kick line in the log.
	if (pPlayer->IsKicked())
	{
		CLogFile::Printf("kick: %s (id %u) is already leaving.", CPlayerManager::LogText(pPlayer->GetNick()).Get(),
		                 pPlayer->GetId());
		return false;
	}
	String strNick = CPlayerManager::LogText(pPlayer->GetNick());
	if (strReason.empty())
		CLogFile::Printf("[kick] %s (id %u) was kicked by %s.", strNick.Get(), pPlayer->GetId(), szBy);
	else
		CLogFile::Printf("[kick] %s (id %u) was kicked by %s. Reason: %s", strNick.Get(), pPlayer->GetId(), szBy,
		                 CPlayerManager::LogText(strReason.c_str(), 256).Get());
	pPlayer->Kick();
	return true;
}

bool ConsoleAdmin::BanSerial(CBanManager& bans, CPlayerManager& players, const std::string& strSerial,
                             unsigned long ulDurationMs, const std::string& strReason, const char* szBanner,
                             const char* szThrough, const std::string& strDuration)
{
	// An empty serial is refused without a log line; callers that want a message check for it
	// first, as Ban does.
	if (strSerial.empty())
		return false;
	// A serial that is already banned is not added again, so its existing ban stays as it is.
	if (bans.IsSerialBanned(strSerial.c_str()))
	{
		CLogFile::Printf("ban: Serial %s is already banned.", CPlayerManager::LogText(strSerial.c_str()).Get());
		return false;
	}

	// Named before the ban kicks the player, while the nickname is still listed.
	String strBanTarget = BanTarget(players, strSerial);
	bool bAdded =
	    bans.Add(strSerial.c_str(), szBanner, SharedUtility::GetTime(), ulDurationMs, strReason.c_str(), true);
	// When Add fails, nothing is logged here and the loop below does not run.
	if (!bAdded)
		return false;

	// The ban list kicked every player of the serial; they leave as banned.
	for (EntityId playerId = 0; playerId < MAX_PLAYERS; playerId++)
	{
		CNetworkPlayer* pPlayer = players.Get(playerId);
		// GetSerial is checked for null before the comparison, because comparing a std::string
		// with a null pointer is undefined. Only players already marked as kicked are matched.
		if (pPlayer && pPlayer->IsKicked() && pPlayer->GetSerial() && strSerial == pPlayer->GetSerial())
			pPlayer->Kick(DISCONNECT_BANNED);
	}

	String strBanner = CPlayerManager::LogText(szBanner);
	if (strReason.empty())
		CLogFile::Printf("[ban] %s was banned by %s through %s, %s.", strBanTarget.Get(), strBanner.Get(), szThrough,
		                 strDuration.c_str());
	else
		CLogFile::Printf("[ban] %s was banned by %s through %s, %s. Reason: %s", strBanTarget.Get(), strBanner.Get(),
		                 szThrough, strDuration.c_str(), CPlayerManager::LogText(strReason.c_str(), 256).Get());
	return true;
}

bool ConsoleAdmin::UnbanSerial(CBanManager& bans, const std::string& strSerial, const char* szBy)
{
	// Checked first so that unbanning a serial that is not banned is reported, with the serial cut
	// to what an error line may show.
	if (!bans.IsSerialBanned(strSerial.c_str()))
	{
		CLogFile::Printf("unban: Serial %s is not banned.", Shown(strSerial).Get());
		return false;
	}
	bans.Remove(strSerial.c_str());
	CLogFile::Printf("[unban] Serial %s was unbanned by %s.", CPlayerManager::LogText(strSerial.c_str()).Get(), szBy);
	return true;
}
