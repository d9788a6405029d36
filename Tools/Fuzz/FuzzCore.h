// Shared by the harnesses that need a running core: a fresh temporary working
// directory, free loopback ports and a core started in it from a config.xml.
#pragma once

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CCore.h"
#include "CLogFile.h"
#include "Network/CNetworkModule.h"
#include "RakPeerInterface.h"

namespace FuzzCore
{
// The one core of a harness process, started once and never torn down (libFuzzer ends the
// process without returning).
inline CCore* pServer = nullptr;

// Stops the harness at start-up when what it set up is not there: a harness running
// without its script or resource fuzzes far less than it claims, and says nothing.
inline void Require(bool bCondition, const char* szWhat)
{
	if (bCondition)
		return;
	fprintf(stderr, "==fuzz setup== %s\n", szWhat);
	abort();
}

// Watches the log lines written during the set-up: a warning or a failure there (a
// script that does not load, a file that is missing, an event name no one raises)
// stops the harness at start-up.
inline void SetupLogTap(void*, const char* szLine)
{
	static const char* const TROUBLE[] = {"WARNING", "Failed", "failed", "Error", "error", "doesn't exist", "missing"};
	for (const char* szTrouble : TROUBLE)
	{
		if (strstr(szLine, szTrouble))
		{
			fprintf(stderr, "==fuzz setup== the set-up logged: %s\n", szLine);
			abort();
		}
	}
}
inline void WatchSetupLog(bool bWatch)
{
	CLogFile::SetTap(bWatch ? SetupLogTap : nullptr, nullptr);
}

inline bool PortsFree(int iPort)
{
	int iTypes[3] = {SOCK_DGRAM, SOCK_DGRAM, SOCK_STREAM};
	int iPorts[3] = {iPort, iPort + 1, iPort + 1};
	for (int i = 0; i < 3; ++i)
	{
		int iSocket = socket(AF_INET, iTypes[i], 0);
		sockaddr_in address;
		memset(&address, 0, sizeof(address));
		address.sin_family = AF_INET;
		address.sin_port = htons((unsigned short)iPorts[i]);
		bool bFree = bind(iSocket, (sockaddr*)&address, sizeof(address)) == 0;
		close(iSocket);
		if (!bFree)
			return false;
	}
	return true;
}

inline void WriteFile(const std::string& strPath, const std::string& strText)
{
	FILE* pFile = fopen(strPath.c_str(), "wb");
	if (!pFile)
		abort();
	fwrite(strText.data(), 1, strText.size(), pFile);
	fclose(pFile);
}

// Changes into a new temporary directory (left behind for a look at the log).
inline void EnterTempDir()
{
	char szTemplate[] = "/tmp/qrvt-fuzz-XXXXXX";
	if (!mkdtemp(szTemplate) || chdir(szTemplate) != 0)
		abort();
}

// Starts a core in the current directory on free loopback ports; the extra text
// goes inside <settings>. Aborts when the core does not start.
inline void StartCore(const std::string& strExtraSettings)
{
	int iPort = 0;
	srand((unsigned int)getpid());
	for (int i = 0; i < 200 && !iPort; ++i)
	{
		int iCandidate = 20000 + (rand() % 20000) * 2;
		if (PortsFree(iCandidate))
			iPort = iCandidate;
	}
	if (!iPort)
		abort();
	WriteFile("config.xml", "<settings>\n<port>" + std::to_string(iPort) + "</port>\n<serverip>127.0.0.1</serverip>\n" +
	                            strExtraSettings + "</settings>\n");

	std::string strPort = std::to_string(iPort);
	char szName[] = "qrvt-server";
	char szPortFlag[] = "-port";
	char* argv[] = {szName, szPortFlag, &strPort[0], nullptr};
	pServer = new CCore();
	Require(pServer->Initialise(3, argv), "the core did not start");
}

// The harnesses hand packets to the handlers themselves, from senders that have no
// connection. Whatever RakNet would send back to them (RPC4's answer to an unknown name,
// among others) it queues for its network thread, which frees it later, outside the
// input that sent it: libFuzzer then counts more allocations than frees after every
// input, cannot tell that from a leak and turns leak detection off. With the peer shut
// down every send is dropped before it is queued; our handlers and the RPC plug-in run
// as before.
inline void StopPeer()
{
	RakNet::RakPeerInterface* pPeer = pServer->GetNetworkModule()->GetRakPeer();
	pPeer->Shutdown(0);
	Require(!pPeer->IsActive(), "the RakNet peer did not shut down");
}
} // namespace FuzzCore
