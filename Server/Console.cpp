/*
 * Holds the console's command table and its handlers, and turns each console line into a call.
 * Input splits the line, Find looks the command up in the table by exact name, and the handler
 * runs with the console's own copy of the context. Lines that no command takes go to the scripts
 * as onConsoleInput. Help prints from the same table, so a row added there is both runnable and
 * listed. The context's admin pointer and start time are filled in after construction, by
 * AttachAdmin and MarkStarted.
 */
#include "Console.h"

#include "Admin/CAdminService.h"
#include "CCoreInterface.h"
#include "ConsoleAdmin.h"
#include "CEvents.h"
#include "Network/CNetworkModule.h"
#include "Network/Payloads.h"
#include "Resources/CResourceManager.h"
#include "Scripting/CSquirrelArguments.h"
#include "CLogFile.h"
#include "SharedUtility.h"

namespace
{
const char* const CONSOLE_SEPARATOR = "==============================================================";

void Help(SConsoleContext&, const std::string&);
void Say(SConsoleContext& context, const std::string& strArguments);
void Start(SConsoleContext& context, const std::string& strArguments);
void Stop(SConsoleContext& context, const std::string& strArguments);
void Restart(SConsoleContext& context, const std::string& strArguments);
void Resources(SConsoleContext&, const std::string&);
void Admin(SConsoleContext& context, const std::string& strArguments);
void Uptime(SConsoleContext&, const std::string&);
void Exit(SConsoleContext&, const std::string&);

// Every console command, in the order "help" lists them.
const SConsoleCommand COMMANDS[] = {
    {"help", "", "this list", Help},
    {"players", "", "the connected players: id, nickname, IP address, ping and serial", ConsoleAdmin::Players},
    {"kick", "<id> [reason]", "kicks a player", ConsoleAdmin::Kick},
    {"ban", "<id|serial> [minutes] [reason]", "bans a player's serial, or a serial; no minutes (or 0): for ever",
     ConsoleAdmin::Ban},
    {"unban", "<serial>", "lifts the ban on a serial", ConsoleAdmin::Unban},
    {"bans", "", "the bans in force", ConsoleAdmin::Bans},
    {"say", "<message>", "sends \"Server: <message>\" to every player", Say},
    {"start", "<resource>", "starts a resource", Start},
    {"stop", "<resource>", "stops a resource", Stop},
    {"restart", "<resource>", "stops and starts a running resource", Restart},
    {"resources", "", "the running resources", Resources},
    {"admin", "add|remove|role|list|reset ...", "manages the accounts of the admin service", Admin},
    {"uptime", "", "how long the server has been running", Uptime},
    {"perf", "", "script CPU, calls and slowest call of each resource over 5, 60 and 300 s; main-loop pass times",
     ConsoleAdmin::Perf},
    {"exit", "", "shuts the server down in order (also quit, shutdown, terminate)", Exit},
    {"quit", "", nullptr, Exit},
    {"shutdown", "", nullptr, Exit},
    {"terminate", "", nullptr, Exit},
};

void Help(SConsoleContext&, const std::string&)
{
	CLogFile::Printf("%s", CONSOLE_SEPARATOR);
	CLogFile::Printf("%s", "= Console commands");
	for (const SConsoleCommand& command : COMMANDS)
	{
		// Rows with no help text are aliases such as quit; skipping them lists each command once,
		// under its first name.
		if (!command.szHelp)
			continue;
		std::string strSyntax = command.szName;
		if (*command.szUsage)
			strSyntax += std::string(" ") + command.szUsage;
		// The name and usage are padded to 40 columns so that the help texts line up, e.g. "kick
		// <id> [reason]" is followed by spaces up to column 40.
		CLogFile::Printf("= %-40s %s", strSyntax.c_str(), command.szHelp);
	}
	CLogFile::Printf("%s", "= Any other line goes to the scripts as \"onConsoleInput\".");
	CLogFile::Printf("%s", CONSOLE_SEPARATOR);
}

void Admin(SConsoleContext& context, const std::string& strArguments)
{
	// Until AttachAdmin runs, "admin" does nothing and prints nothing.
	if (context.pAdmin)
		context.pAdmin->ConsoleCommand(strArguments);
}

void Exit(SConsoleContext& context, const std::string&)
{
	// The main loop ends after this pass and the shutdown sequence runs.
	context.core.SetActive(false);
}

void Uptime(SConsoleContext& context, const std::string&)
{
	CLogFile::Printf("%s", CONSOLE_SEPARATOR);
	// Counts from uiStartTime, which stays 0 until MarkStarted is called.
	CLogFile::Printf("= %s.", SharedUtility::GetTimePassedFromTime(context.uiStartTime).Get());
	CLogFile::Printf("%s", CONSOLE_SEPARATOR);
}

void Say(SConsoleContext& context, const std::string& strArguments)
{
	// An empty message is refused with the usage line instead of sending a bare "Server: ".
	if (strArguments.empty())
	{
		CLogFile::Printf("%s", "USAGE: say <message>");
		return;
	}
	Payload::ConsoleMessage message;
	message.strText = String("Server: " + strArguments);
	// The payload is written into a bit stream and handed to the network module with the payload's
	// own name and rules; the log line that follows keeps a record of what was said.
	RakNet::BitStream bitStream;
	message.Write(&bitStream);
	context.network.Send(message.NAME, &bitStream, message.RULES, INVALID_ENTITY_ID, true);
	CLogFile::Printf("[chat] Server: %s", strArguments.c_str());
}

void Start(SConsoleContext& context, const std::string& strArguments)
{
	if (strArguments.empty())
	{
		CLogFile::Printf("%s", "USAGE: start <resource>");
		return;
	}
	// A failed start prints nothing here, so no success line follows it.
	if (!context.resources.StartResource(strArguments.c_str()))
		return;

	// "Successfully" only when every part listed in meta.xml loaded.
	const SResource* pResource = context.resources.GetResource(strArguments.c_str());
	// With iListed 7 and iLeftOut 2 this prints "without 2 of its 7 scripts and files"; if the
	// lookup finds nothing, the plain success line is printed.
	if (pResource && pResource->iLeftOut > 0)
		CLogFile::Printf("Started resource '%s' without %d of its %d scripts and files.", strArguments.c_str(),
		                 pResource->iLeftOut, pResource->iListed);
	else
		CLogFile::Printf("Successfully started resource '%s'.", strArguments.c_str());
}

void Stop(SConsoleContext& context, const std::string& strArguments)
{
	if (strArguments.empty())
		CLogFile::Printf("%s", "USAGE: stop <resource>");
	else if (context.resources.StopResource(strArguments.c_str()))
		CLogFile::Printf("Successfully stopped resource '%s'.", strArguments.c_str());
}

// "Successfully restarted ..." (or "without ... of its ...") with what the new start loaded.
void LogRestarted(const SResource& resource, const std::string& strName, unsigned int uiRemoved)
{
	// With 5 scripts, of which 2 are server scripts, and 3 files, the counts read "2 server
	// scripts loaded, 6 client files published".
	int iServerScripts = 0;
	for (const SScript& script : resource.scripts)
	{
		if (script.eType == E_SCRIPT_SERVER)
			iServerScripts++;
	}
	// Client scripts and files both go to the web root: together they are what clients
	// download.
	String strCounts("(%d server scripts loaded, %d client files published, %u entities removed)", iServerScripts,
	                 resource.iScripts - iServerScripts + resource.iFiles, uiRemoved);
	if (resource.iLeftOut > 0)
		CLogFile::Printf("Restarted resource '%s' without %d of its %d scripts and files. %s", strName.c_str(),
		                 resource.iLeftOut, resource.iListed, strCounts.Get());
	else
		CLogFile::Printf("Successfully restarted resource '%s'. %s", strName.c_str(), strCounts.Get());
}

// A resource that is not running is not started by a restart: "start" is the command for
// that, and a mistyped name must not go unnoticed.
void Restart(SConsoleContext& context, const std::string& strArguments)
{
	if (strArguments.empty())
	{
		CLogFile::Printf("%s", "USAGE: restart <resource>");
		return;
	}

	// Filled in by RestartResource with how many entities the stop removed, and shown in both
	// outcomes below.
	unsigned int uiRemoved = 0;
	eRestartResult result = context.resources.RestartResource(strArguments.c_str(), &uiRemoved);
	const SResource* pResource = context.resources.GetResource(strArguments.c_str());
	// Restarted is logged only when the resource can still be looked up afterwards; any other
	// result prints nothing here.
	if (result == eRestartResult::Restarted && pResource)
		LogRestarted(*pResource, strArguments, uiRemoved);
	else if (result == eRestartResult::NotStartedAgain)
		CLogFile::Printf("Resource '%s' was stopped but did not start again. (%u entities removed)",
		                 strArguments.c_str(), uiRemoved);
}

void Resources(SConsoleContext& context, const std::string&)
{
	CLogFile::Printf("%s", CONSOLE_SEPARATOR);
	CLogFile::Printf("%s", "= List of running resources");
	context.resources.GetRunningResources();
	CLogFile::Printf("%s", CONSOLE_SEPARATOR);
}
} // namespace

const SConsoleCommand* ConsoleCommands::Find(const std::string& strName)
{
	// A linear search of the table: the first row with exactly that name wins.
	for (const SConsoleCommand& command : COMMANDS)
	{
		if (strName == command.szName)
			return &command;
	}
	return nullptr;
}

// The context is held by value, so AttachAdmin and MarkStarted change only this console's copy;
// the references inside it still name the same managers.
CConsole::CConsole(const SConsoleContext& context) : m_context(context) {}

void CConsole::MarkStarted()
{
	// Called once when the main loop starts; "uptime" and GetStartTime read this value.
	m_context.uiStartTime = SharedUtility::GetTime();
}

void CConsole::Input(const String& strInput)
{
	// An empty line reaches neither a command nor the scripts.
	if (strInput.IsEmpty())
		return;

	// The command is the text before the first blank, the arguments everything after it
	// (possibly empty, possibly with further blanks). A leading blank gives the empty
	// command.
	std::string strLine(strInput.Get(), strInput.GetLength());
	// "kick 3 spam" gives the command "kick" and the arguments "3 spam". " kick 3" gives the empty
	// command, which no row names, so the scripts get "" and "kick 3".
	size_t sBlank = strLine.find(' ');
	std::string strCommand = strLine.substr(0, sBlank);
	std::string strArguments = sBlank == std::string::npos ? std::string() : strLine.substr(sBlank + 1);

	if (const SConsoleCommand* pCommand = ConsoleCommands::Find(strCommand))
	{
		// The line ends here: a built-in command never also reaches onConsoleInput.
		pCommand->pfnHandler(m_context, strArguments);
		return;
	}

	// Every other line goes to the scripts.
	m_context.events.CallWith("onConsoleInput", nullptr, String(strCommand), String(strArguments));
}
