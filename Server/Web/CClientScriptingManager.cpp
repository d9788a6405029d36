#include "Web/CClientScriptingManager.h"

#include "BitStream.h"
#include "CLogFile.h"
#include "CSettings.h"
#include "Entities/CPlayerManager.h"
#include "Network/CNetworkModule.h"
#include "Network/Payloads.h"
#include "Web/CWebServer.h"

namespace
{
// The resource of a folder "resources/<name>/<kind>"; the folder itself otherwise.
String ResourceOfFolder(const String& strDirectory)
{
	static const char szPrefix[] = "resources/";
	std::string strFolder = strDirectory.GetStdString();
	if (strFolder.compare(0, sizeof(szPrefix) - 1, szPrefix) != 0)
		return strDirectory;
	std::string strRest = strFolder.substr(sizeof(szPrefix) - 1);
	return String(strRest.substr(0, strRest.find('/')).c_str());
}
} // namespace

CClientScriptingManager::CClientScriptingManager(bool bIsScriptManager, CWebServer& webServer, CNetworkModule& network,
                                                 CPlayerManager& players)
    : m_webServer(webServer), m_network(network), m_players(players), m_bIsScriptManager(bIsScriptManager)
{
}

bool CClientScriptingManager::IsScriptName(const String& strName)
{
	size_t sDot = strName.FindLastIndexOf('.');

	if (sDot == String::nPos)
		return false;

	return strName.substr(sDot + 1) == "nut";
}

bool CClientScriptingManager::Exists(String strName)
{
	for (const SClientScript& clientScript : *this)
	{
		if (clientScript.strName == strName)
			return true;
	}

	return false;
}

bool CClientScriptingManager::Start(String strName, String strDirectory)
{
	if (Exists(strName))
		return false;

	SClientScript clientScript;
	clientScript.bIsScript = IsScriptName(strName);
	clientScript.strName = strName;
	clientScript.strPath = strDirectory;

	if (!m_webServer.FileCopy(strDirectory, strName, &clientScript.fileChecksum, clientScript.bIsScript))
	{
		CLogFile::Printf("Failed to copy file %s to web server!", strName.Get());
		return false;
	}

	push_back(clientScript);
	return true;
}

bool CClientScriptingManager::Republish(String strName, String strDirectory)
{
	for (SClientScript& registered : *this)
	{
		if (registered.strName != strName)
			continue;

		if (registered.strPath != strDirectory)
		{
			// Clients keep every file in one folder by its bare name, so a second file of
			// that name cannot be offered beside the first.
			CLogFile::Printf(
			    "Client file '%s' of resource '%s' was not published: resource '%s' already publishes a file "
			    "of that name, and client files share one folder.",
			    strName.Get(), ResourceOfFolder(strDirectory).Get(), ResourceOfFolder(registered.strPath).Get());
			return false;
		}

		// The checksum is only taken over once the new bytes are in place.
		CFileChecksum checksum;
		if (!m_webServer.FileCopy(strDirectory, strName, &checksum, registered.bIsScript))
		{
			CLogFile::Printf("Failed to copy file %s to web server!", strName.Get());
			return false;
		}
		registered.fileChecksum = checksum;
		return true;
	}

	return false;
}

bool CClientScriptingManager::Stop(String strName)
{
	for (iterator it = begin(); it != end(); ++it)
	{
		if (it->strName == strName)
		{
			Payload::DeleteFile payload;
			payload.bIsScript = it->bIsScript;
			payload.strName = strName;
			RakNet::BitStream bitStream;
			payload.Write(&bitStream);
			m_network.Send(payload.NAME, &bitStream, payload.RULES, INVALID_ENTITY_ID, true);

			erase(it);
			return true;
		}
	}

	return false;
}

void CClientScriptingManager::HandlePlayerJoin(EntityId playerId)
{
	for (const SClientScript& clientScript : *this)
		SendNewFile(clientScript, playerId);
}

void CClientScriptingManager::AnnounceToPlayers(const std::list<String>& names)
{
	if (!IsAnnouncingToPlayers() || names.empty())
		return;

	// Player by player, each in list order: every player hears of the files exactly as
	// a joiner would.
	for (EntityId playerId = 0; playerId < MAX_PLAYERS; playerId++)
	{
		if (!m_players.IsActive(playerId))
			continue;

		for (const SClientScript& clientScript : *this)
		{
			for (const String& strName : names)
			{
				if (strName == clientScript.strName)
				{
					SendNewFile(clientScript, playerId);
					break;
				}
			}
		}
	}
}

bool CClientScriptingManager::IsAnnouncingToPlayers()
{
	bool bAnnounce = false;
	CSettings::Get("announcefiles", &bAnnounce);

	// Anything but the boolean texts is a mistake in config.xml or on the command line;
	// it keeps the default, and is reported once per value, not at every resource start.
	String strValue(CSettings::GetString("announcefiles"));
	if (!bAnnounce && !strValue.IsEmpty() && strValue != "false" && strValue != "0" && strValue != m_strReportedSetting)
	{
		CLogFile::Printf("[error] The setting 'announcefiles' must be true or false; '%s' keeps it off.",
		                 strValue.Get());
		m_strReportedSetting = strValue;
	}
	return bAnnounce;
}

void CClientScriptingManager::SendNewFile(const SClientScript& clientScript, EntityId playerId)
{
	Payload::NewFile payload;
	payload.bIsScript = clientScript.bIsScript;
	payload.strName = clientScript.strName;
	payload.strPath = clientScript.strPath;
	payload.uiChecksumRegister = clientScript.fileChecksum.GetRegister();
	RakNet::BitStream bitStream;
	payload.Write(&bitStream);
	m_network.Send(payload.NAME, &bitStream, payload.RULES, playerId, false);
}
