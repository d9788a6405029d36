// Console commands for administering players and bans: "players", "kick", "ban",
// "unban", "bans" and "perf" (listed in the table of Console.cpp). Every answer goes
// through the log; kicks, bans and unbans are logged as the script functions log them,
// with "console" as their origin.
#pragma once

#include <string>

#include "CString.h"

class CBanManager;
class CNetworkPlayer;
class CPlayerManager;
struct SConsoleContext;

namespace ConsoleAdmin
{
// The handlers of the commands above; main thread.
void Players(SConsoleContext& context, const std::string& strArguments);
void Kick(SConsoleContext& context, const std::string& strArguments);
void Ban(SConsoleContext& context, const std::string& strArguments);
void Unban(SConsoleContext& context, const std::string& strArguments);
void Bans(SConsoleContext& context, const std::string& strArguments);
void Perf(SConsoleContext& context, const std::string& strArguments);

// The kick, ban and unban the commands carry out, shared with the admin service so that
// scripts see exactly what a console kick or ban causes. Main thread.

// Logs "[kick] <nick> (id <id>) was kicked by <szBy>." (with the reason) and kicks. False
// when the player is already leaving (logged).
bool KickPlayer(CNetworkPlayer* pPlayer, const std::string& strReason, const char* szBy);
// Bans the serial in the ban list (kicking the players of it as banned) and logs
// "[ban] <target> was banned by <szBanner> through <szThrough>, <strDuration>." False when
// it is already banned or empty (logged). ulDurationMs 0xFFFFFFFF: for ever.
bool BanSerial(CBanManager& bans, CPlayerManager& players, const std::string& strSerial, unsigned long ulDurationMs,
               const std::string& strReason, const char* szBanner, const char* szThrough,
               const std::string& strDuration);
// Lifts a ban and logs "[unban] Serial <serial> was unbanned by <szBy>." False when the
// serial is not banned (logged).
bool UnbanSerial(CBanManager& bans, const std::string& strSerial, const char* szBy);
} // namespace ConsoleAdmin
