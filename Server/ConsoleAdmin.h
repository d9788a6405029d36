// Console commands for administering players and bans: "players", "kick", "ban",
// "unban", "bans" and "perf" (listed in the table of Console.cpp). Every answer goes
// through the log; kicks, bans and unbans are logged as the script functions log them,
// with "console" as their origin.
#pragma once

#include <string>

#include "CString.h"

class CNetworkPlayer;
namespace ConsoleAdmin
{
// The handlers of the commands above; main thread.
void Players(const std::string& strArguments);
void Kick(const std::string& strArguments);
void Ban(const std::string& strArguments);
void Unban(const std::string& strArguments);
void Bans(const std::string& strArguments);
void Perf(const std::string& strArguments);

// The kick, ban and unban the commands carry out, shared with the admin service so that
// scripts see exactly what a console kick or ban causes. Main thread.

// Logs "[kick] <nick> (id <id>) was kicked by <szBy>." (with the reason) and kicks. False
// when the player is already leaving (logged).
bool KickPlayer(CNetworkPlayer* pPlayer, const std::string& strReason, const char* szBy);
// Bans the serial as the ban list does (kicking its players as banned) and logs
// "[ban] <target> was banned by <szBanner> through <szThrough>, <strDuration>." False when
// it is already banned or empty (logged). ulDurationMs 0xFFFFFFFF: for ever.
bool BanSerial(const std::string& strSerial, unsigned long ulDurationMs, const std::string& strReason,
               const char* szBanner, const char* szThrough, const std::string& strDuration);
// Lifts a ban and logs "[unban] Serial <serial> was unbanned by <szBy>." False when the
// serial is not banned (logged).
bool UnbanSerial(const std::string& strSerial, const char* szBy);
} // namespace ConsoleAdmin
