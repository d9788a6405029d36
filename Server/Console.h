// Console commands typed by the operator (or sent by the admin service), run on the main
// thread between two core pulses. Every command is a row of the one table in Console.cpp
// (name, usage, help, handler); the handlers of the player and ban commands live in
// ConsoleAdmin.cpp. Each handler gets the parts it reads and changes through the console's
// context, which the core builds.
#pragma once

#include <string>

#include "CString.h"

class CAdminService;
class CBanManager;
class CCoreInterface;
class CEvents;
class CNetworkModule;
class CPerfMonitor;
class CPlayerManager;
class CResourceManager;

// What the console commands read and change.
struct SConsoleContext
{
	CCoreInterface& core; // "exit" ends the main loop
	CNetworkModule& network;
	CPlayerManager& players;
	CBanManager& bans;
	CResourceManager& resources;
	CEvents& events; // "onConsoleInput" for every line no command takes
	CPerfMonitor& perf;
	// "admin": null until the service is attached (it runs console lines itself, so it is
	// created after the console).
	CAdminService* pAdmin = nullptr;
	// GetTime() when the main loop started; read by "uptime" and the admin status.
	unsigned int uiStartTime = 0;
};

// One console command: its arguments are everything after the first blank of the line.
typedef void (*ConsoleHandler)(SConsoleContext& context, const std::string& strArguments);

struct SConsoleCommand
{
	const char* szName;
	const char* szUsage; // the arguments as "help" shows them
	const char* szHelp;  // null: another name of the command above it, not listed by "help"
	ConsoleHandler pfnHandler;
};

namespace ConsoleCommands
{
// The built-in command of that exact name (case matters), or null: the line then goes
// to the scripts.
const SConsoleCommand* Find(const std::string& strName);
} // namespace ConsoleCommands

class CConsole
{
public:
	explicit CConsole(const SConsoleContext& context);

	// Runs one console line: a built-in command, or "onConsoleInput" for the scripts.
	void Input(const String& strInput);

	// The one step after construction: the admin service is created with this console.
	void AttachAdmin(CAdminService* pAdmin) { m_context.pAdmin = pAdmin; }
	// The main loop starts now ("uptime" counts from here).
	void MarkStarted();
	unsigned int GetStartTime() const { return m_context.uiStartTime; }

private:
	SConsoleContext m_context;
};
