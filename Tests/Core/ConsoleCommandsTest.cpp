// The one table of console commands and its dispatch: a line runs the command of its
// exact first word, and everything else goes to the scripts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Console.h"

// Every name the console answers to, the aliases of "exit" included: each is found as
// itself, once.
TEST(ConsoleCommands, EveryCommandIsFoundByItsName)
{
	const char* const aszNames[] = {"help",   "players", "kick", "ban",     "unban",     "bans",
	                                "say",    "start",   "stop", "restart", "resources", "admin",
	                                "uptime", "perf",    "exit", "quit",    "shutdown",  "terminate"};
	std::set<ConsoleHandler> handlers;
	for (const char* szName : aszNames)
	{
		const SConsoleCommand* pCommand = ConsoleCommands::Find(szName);
		ASSERT_NE(pCommand, nullptr) << szName;
		EXPECT_STREQ(pCommand->szName, szName);
		ASSERT_NE(pCommand->pfnHandler, nullptr) << szName;
		handlers.insert(pCommand->pfnHandler);
	}
	// The four exit words run one handler; every other command its own.
	EXPECT_EQ(handlers.size(), 15u);
	const SConsoleCommand* pExit = ConsoleCommands::Find("exit");
	for (const char* szAlias : {"quit", "shutdown", "terminate"})
	{
		EXPECT_EQ(ConsoleCommands::Find(szAlias)->pfnHandler, pExit->pfnHandler) << szAlias;
		EXPECT_EQ(ConsoleCommands::Find(szAlias)->szHelp, nullptr) << szAlias << " is not listed by help";
	}
}

// What is no command's exact name is left to the scripts ("onConsoleInput"): a command in
// other case, the empty command of a line with a leading blank, a longer or shorter word.
TEST(ConsoleCommands, AnythingElseIsNoCommand)
{
	for (const char* szWord : {"Exit", "EXIT", "", " exit", "exit ", "kick2", "kic", "help me", "say\t", "admins"})
		EXPECT_EQ(ConsoleCommands::Find(szWord), nullptr) << "'" << szWord << "'";
}
