#include "Console.h"

#include "CCore.h"
#include "Admin/CAdminService.h"
#include "Admin/CAdminCommand.h"
#include "ConsoleAdmin.h"
#include "CEvents.h"
#include "Network/CNetworkModule.h"
#include "Network/Payloads.h"
#include "Resources/CResourceManager.h"
#include "Scripting/CSquirrelArguments.h"
#include "CLogFile.h"
#include "SharedUtility.h"

unsigned int m_ulStartTime = 0;

static const char* const CONSOLE_SEPARATOR = "==============================================================";

void ConsoleInput(String strInput)
{
	if (strInput.IsEmpty())
		return;

	// The command is the text before the first blank, the arguments everything
	// after it (possibly empty, possibly with further blanks). A leading blank
	// gives the empty command.
	String strCommand;
	String strArguments;
	size_t sBlank = strInput.Find(' ');
	if (sBlank == String::nPos)
	{
		strCommand = strInput;
	}
	else
	{
		strCommand = strInput.substr(0, sBlank);
		strArguments = strInput.substr(sBlank + 1);
	}

	if (ConsoleAdminInput(strCommand, strArguments))
		return;

	if (strCommand == "admin")
	{
		if (pCore && pCore->GetAdminService())
			pCore->GetAdminService()->ConsoleCommand(strArguments.Get());
		return;
	}

	if (strCommand == "exit" || strCommand == "quit" || strCommand == "shutdown" || strCommand == "terminate")
	{
		// The main loop ends after this pass and the shutdown sequence runs.
		if (pCore)
			pCore->SetActive(false);
		return;
	}

	if (strCommand == "uptime")
	{
		CLogFile::Printf("%s", CONSOLE_SEPARATOR);
		CLogFile::Printf("= %s.", SharedUtility::GetTimePassedFromTime(m_ulStartTime).Get());
		CLogFile::Printf("%s", CONSOLE_SEPARATOR);
		return;
	}

	if (strCommand == "say")
	{
		if (strArguments.IsEmpty())
		{
			CLogFile::Printf("%s", "USAGE: say <message>");
			return;
		}
		Payload::ConsoleMessage message;
		message.strText = String("Server: ") + strArguments;
		RakNet::BitStream bitStream;
		message.Write(&bitStream);
		if (Core::Network())
			pCore->GetNetworkModule()->Send(message.NAME, &bitStream, HIGH_PRIORITY, RELIABLE, INVALID_ENTITY_ID, true);
		CLogFile::Printf("[chat] Server: %s", strArguments.Get());
		return;
	}

	CResourceManager* pResourceManager = Core::Resources();
	if (strCommand == "start")
	{
		if (strArguments.IsEmpty())
			CLogFile::Printf("%s", "USAGE: start <resource>");
		else if (pResourceManager && pResourceManager->StartResource(strArguments.Get()))
		{
			// "Successfully" only when every part listed in meta.xml loaded.
			const SResource* pResource = pResourceManager->GetResource(strArguments.Get());
			if (pResource && pResource->iLeftOut > 0)
				CLogFile::Printf("Started resource '%s' without %d of its %d scripts and files.", strArguments.Get(),
				                 pResource->iLeftOut, pResource->iListed);
			else
				CLogFile::Printf("Successfully started resource '%s'.", strArguments.Get());
		}
		return;
	}

	if (strCommand == "stop")
	{
		if (strArguments.IsEmpty())
			CLogFile::Printf("%s", "USAGE: stop <resource>");
		else if (pResourceManager && pResourceManager->StopResource(strArguments.Get()))
			CLogFile::Printf("Successfully stopped resource '%s'.", strArguments.Get());
		return;
	}

	if (strCommand == "restart")
	{
		if (strArguments.IsEmpty())
		{
			CLogFile::Printf("%s", "USAGE: restart <resource>");
		}
		// A resource that is not running is not started by a restart: "start" is the
		// command for that, and a mistyped name must not go unnoticed.
		else if (pResourceManager)
		{
			unsigned int uiRemoved = 0;
			eRestartResult result = pResourceManager->RestartResource(strArguments.Get(), &uiRemoved);
			const SResource* pResource = pResourceManager->GetResource(strArguments.Get());
			if (result == eRestartResult::Restarted && pResource)
			{
				int iServerScripts = 0;
				for (const SScript& script : pResource->scripts)
				{
					if (script.eType == E_SCRIPT_SERVER)
						iServerScripts++;
				}
				// Client scripts and files both go to the web root: together they are
				// what clients download.
				String strCounts("(%d server scripts loaded, %d client files published, %u entities removed)",
				                 iServerScripts, pResource->iScripts - iServerScripts + pResource->iFiles, uiRemoved);
				if (pResource->iLeftOut > 0)
					CLogFile::Printf("Restarted resource '%s' without %d of its %d scripts and files. %s",
					                 strArguments.Get(), pResource->iLeftOut, pResource->iListed, strCounts.Get());
				else
					CLogFile::Printf("Successfully restarted resource '%s'. %s", strArguments.Get(), strCounts.Get());
			}
			else if (result == eRestartResult::NotStartedAgain)
			{
				CLogFile::Printf("Resource '%s' was stopped but did not start again. (%u entities removed)",
				                 strArguments.Get(), uiRemoved);
			}
		}
		return;
	}

	if (strCommand == "resources")
	{
		CLogFile::Printf("%s", CONSOLE_SEPARATOR);
		CLogFile::Printf("%s", "= List of running resources");
		if (pResourceManager)
			pResourceManager->GetRunningResources();
		CLogFile::Printf("%s", CONSOLE_SEPARATOR);
		return;
	}

	// Every other line goes to the scripts.
	if (Core::Events())
	{
		Core::Events()->CallWith("onConsoleInput", nullptr, strCommand, strArguments);
	}
}
