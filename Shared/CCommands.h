// CCommands: the registry of command handlers, from command name (case-sensitive)
// to the handlers in the order they were added. Dispatch is safe against handlers
// that are removed meanwhile (their script was unloaded): they are skipped and
// destroyed after the outermost dispatch.
//
// Main thread only.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "CCommandHandler.h"
#include "CString.h"
#include "Common.h"

class CSquirrel;

class CCommands : public std::map<std::string, std::list<CCommandHandler*>>
{
public:
	CCommands();
	~CCommands();

	// Takes ownership of pCommandHandler when it returns true; on false (the same
	// registration exists) the caller still owns it.
	bool Add(String strCommand, CCommandHandler* pCommandHandler);
	// Splits the line at its first space into the name and the parameter text,
	// whose space-separated tokens (runs of non-space bytes) follow the player id
	// as string arguments, and calls the name's handlers (pScript null: all
	// scripts'; otherwise only its own). False only for an empty line.
	bool HandleCommand(EntityId playerId, String strInput, CSquirrel* pScript);
	// Removes every handler of the machine; true.
	bool HandleScriptUnload(SQVM* pVM);

private:
	int m_iDispatchDepth;
	std::vector<CCommandHandler*> m_removedHandlers;

	friend class CCommandDispatchGuard;
};
