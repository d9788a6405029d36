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

namespace FuzzCore
{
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
	pCore = new CCore();
	if (!pCore->Initialise(3, argv))
		abort();
}
} // namespace FuzzCore
