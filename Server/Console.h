// Console commands typed by the operator, run on the main thread between two
// core pulses. Every command is a row of the one table in Console.cpp (name, usage,
// help, handler); the handlers of the player and ban commands live in ConsoleAdmin.cpp.
#pragma once

#include <string>

#include "CString.h"

// GetTime() when the main loop started; read by "uptime".
extern unsigned int m_ulStartTime;

// Runs one console line: a built-in command, or "onConsoleInput" for the scripts.
void ConsoleInput(String strInput);

// One console command: its arguments are everything after the first blank of the line.
typedef void (*ConsoleHandler)(const std::string& strArguments);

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
