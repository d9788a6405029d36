// Console commands for administering players and bans: "help", "players", "kick",
// "ban", "unban" and "bans". They run before "onConsoleInput" is raised, for these
// names only, on the main thread between two core pulses. Every answer goes through
// the log; kicks, bans and unbans are logged as the script functions log them, with
// "console" as their origin.
#pragma once

#include "CString.h"

// Runs the line when its command is one of the names above and returns true; false
// leaves the line to the caller.
bool ConsoleAdminInput(const String& strCommand, const String& strArguments);
