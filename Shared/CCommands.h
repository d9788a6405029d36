// CCommands: the registry of command handlers, from command name (case-sensitive)
// to the handlers in the order they were added. Add, HandleScriptUnload and the
// deferred destruction of handlers removed during a dispatch come from
// CHandlerRegistry.
//
// Main thread only.
#pragma once

#include "CCommandHandler.h"
#include "CHandlerRegistry.h"
#include "CString.h"
#include "Common.h"

class CSquirrel;

class CCommands : public CHandlerRegistry<CCommandHandler>
{
public:
	// Splits the line at its first space into the name and the parameter text,
	// whose space-separated tokens (runs of non-space bytes) follow the player id
	// as string arguments, and calls the name's handlers (pScript null: all
	// scripts'; otherwise only its own). False only for an empty line.
	bool HandleCommand(EntityId playerId, String strInput, CSquirrel* pScript);
};
