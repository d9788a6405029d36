// CClientScriptingManager: the client scripts and files of all running resources.
//
// Each file is placed in the web root with its checksum when its resource starts, every
// joining player is told of every file ("RPC_NewFile", in start order) and all players
// are told when a client script is withdrawn ("RPC_DeleteFile"). Clients download the
// files themselves over HTTP. Main thread only.
#pragma once

#include <list>

#include "CFileChecksum.h"
#include "CString.h"
#include "Common.h"

class CNetworkModule;
class CPlayerManager;
class CWebServer;

struct SClientScript
{
	bool bIsScript;
	String strName;
	String strPath;
	CFileChecksum fileChecksum;
};

class CClientScriptingManager : public std::list<SClientScript>
{
public:
	// Files are placed through webServer and announced through network to the players of
	// players.
	CClientScriptingManager(bool bIsScriptManager, CWebServer& webServer, CNetworkModule& network,
	                        CPlayerManager& players);

	// Places strDirectory/strName in the web root and registers it. False, silently, when
	// the name is already registered; false with "Failed to copy file %s to web server!"
	// when it could not be placed.
	bool Start(String strName, String strDirectory);
	// Places a file registered from strDirectory anew (a resource that starts again finds
	// the files it left in distribution): the entry keeps its place in the list and takes
	// the new checksum. False, silently, when the name is not registered; false with a line
	// naming both resources when it is registered from another directory; false with the
	// copy failure message when it could not be placed, and the old bytes and checksum
	// then stay.
	bool Republish(String strName, String strDirectory);
	// Withdraws a file and tells every player; false when the name is not registered.
	// The file stays in the web root.
	bool Stop(String strName);
	bool Exists(String strName);
	// Announces every registered file to one player, in start order.
	void HandlePlayerJoin(EntityId playerId);
	// With the setting "announcefiles" on: announces the named registered files to every
	// connected player, in the order a joining player is told of them. Off (the default):
	// nothing; players learn of the files when they next join.
	void AnnounceToPlayers(const std::list<String>& names);

	// A name is a client script when the text after its last "." is exactly "nut".
	static bool IsScriptName(const String& strName);

private:
	CWebServer& m_webServer;
	CNetworkModule& m_network;
	CPlayerManager& m_players;
	bool m_bIsScriptManager;
	// The last invalid "announcefiles" value reported, so it is logged once.
	String m_strReportedSetting;

	// "announcefiles": "true" or "1" turns it on; absent (the default) or anything else off.
	bool IsAnnouncingToPlayers();

	// Sends one "RPC_NewFile" for the entry to one player.
	void SendNewFile(const SClientScript& clientScript, EntityId playerId);
};
