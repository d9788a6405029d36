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

// Words of a command line handed to its handlers; words after these are left out.
#define COMMAND_MAX_WORDS 64

class CCommands : public CHandlerRegistry<CCommandHandler>
{
public:
	// Splits the line at its first space into the name and the parameter text,
	// whose space-separated tokens (runs of non-space bytes, at most COMMAND_MAX_WORDS)
	// follow the player id as string arguments, and calls the name's handlers (pScript
	// null: all scripts'; otherwise only its own). A name without handlers is not split.
	// False only for an empty line.
	bool HandleCommand(EntityId playerId, String strInput, CSquirrel* pScript);
};
