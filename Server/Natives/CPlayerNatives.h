// CPlayerNatives: the 36 script functions that read and change connected players.
// Main thread only.
#pragma once

#include "Scripting/CSquirrelArgument.h"

class CScriptingManager;
struct CNetStats;

class CPlayerNatives
{
public:
	static void Register(CScriptingManager* pScriptingManager);

	// The statistics table scripts get from "getPlayerNetworkStats" (and, for the server
	// as a whole, "getNetworkStats"): seven slots, byte counts and seconds as 32-bit
	// script integers.
	static CSquirrelArgument MakeStatsTable(const CNetStats& stats);
};
