// qrvt-load: joins N test clients to a server on this machine and has each stream
// on-foot records at a fixed rate; reports the records sent and the relays received.
//
//   qrvt-load <host> <port> [-clients N] [-seconds T] [-rate R] [-senders K] [-password P]
//                 [-nick PREFIX] [-clusters C] [-spread S] [-gap G] [-joining J] [-serverpid PID]
//
// host must be a loopback address (127.x.x.x, localhost, ::1). The first K clients
// (default: all) send R records a second for T seconds; the server relays each record
// to every other client, so K senders at R records a second ideally make
// K * (N - 1) * R relays a second. Clients that do not send get no ping answers, which
// shows how those answers affect the delivery of relays. Every client comes from the same
// address: a server admits more than 8 of them only when started with
// "-maxplayersperaddress N" (0: no limit).
//
// With -clusters C the clients stand in C groups G units apart (default 1000), each client
// walking within S units (default 20) of its group's centre; the report then splits the
// relays into near ones (within a group) and far ones, for servers that stream sync by
// distance ("streamdistance"): near delivery is the share of the ideal "every record to
// every other client of the group". When two clients come into range the server sends each the
// other's latest record once more, so in a short first run near delivery can exceed 100 %.
//
// All clients run on one thread. At most J of them (default 4) are in their connection
// handshake at once, the server's default "halfopenperaddress"; raise both to join a
// crowd faster. The report gives the tool's own CPU, and with -serverpid the server's over
// the same time, per client.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CSyncLoad.h"

namespace
{
const int MAX_CLIENTS = 1000;
const int MAX_SECONDS = 600;
const int MAX_RATE = 1000;
const int MAX_SPREAD = 100000;

bool ParseBounded(const std::string& strValue, int iMin, int iMax, int* piOut)
{
	char* szEnd = nullptr;
	long lValue = strtol(strValue.c_str(), &szEnd, 10);
	if (strValue.empty() || *szEnd != '\0' || lValue < iMin || lValue > iMax)
		return false;
	*piOut = (int)lValue;
	return true;
}

int Usage(const char* szProgram)
{
	fprintf(stderr,
	        "usage: %s <host> <port> [-clients N (1-%d, 8)] [-seconds T (1-%d, 10)] "
	        "[-rate R records/s per client (1-%d, 30)] [-senders K (all)] [-password P] [-nick PREFIX] "
	        "[-clusters C (0-%d, 0: none)] [-spread S units (0-%d, 20)] [-gap G units (1-%d, 1000)] "
	        "[-joining J clients in their handshake at once (1-%d, 4)] [-serverpid PID (report its CPU)]\n",
	        szProgram, MAX_CLIENTS, MAX_SECONDS, MAX_RATE, MAX_CLIENTS, MAX_SPREAD, MAX_SPREAD, MAX_CLIENTS);
	return 2;
}
} // namespace

int main(int argc, char** argv)
{
	if (argc < 3 || (argc - 3) % 2 != 0)
		return Usage(argv[0]);

	std::string strHost = argv[1];
	int iPort = 0, iClients = 8, iSeconds = 10, iRate = 30, iSenders = 0;
	int iClusters = 0, iSpread = 20, iGap = 1000, iJoining = 4, iServerPid = 0;
	std::string strPassword, strNick = "load";
	if (!ParseBounded(argv[2], 1, 65535, &iPort))
		return Usage(argv[0]);
	for (int i = 3; i + 1 < argc; i += 2)
	{
		std::string strKey = argv[i];
		std::string strValue = argv[i + 1];
		bool bOk = true;
		if (strKey == "-clients")
			bOk = ParseBounded(strValue, 1, MAX_CLIENTS, &iClients);
		else if (strKey == "-seconds")
			bOk = ParseBounded(strValue, 1, MAX_SECONDS, &iSeconds);
		else if (strKey == "-rate")
			bOk = ParseBounded(strValue, 1, MAX_RATE, &iRate);
		else if (strKey == "-senders")
			bOk = ParseBounded(strValue, 1, MAX_CLIENTS, &iSenders);
		else if (strKey == "-clusters")
			bOk = ParseBounded(strValue, 0, MAX_CLIENTS, &iClusters);
		else if (strKey == "-spread")
			bOk = ParseBounded(strValue, 0, MAX_SPREAD, &iSpread);
		else if (strKey == "-gap")
			bOk = ParseBounded(strValue, 1, MAX_SPREAD, &iGap);
		else if (strKey == "-joining")
			bOk = ParseBounded(strValue, 1, MAX_CLIENTS, &iJoining);
		else if (strKey == "-serverpid")
			bOk = ParseBounded(strValue, 1, 0x3FFFFFFF, &iServerPid);
		else if (strKey == "-password")
			strPassword = strValue;
		else if (strKey == "-nick")
			strNick = strValue;
		else
			bOk = false;
		if (!bOk)
		{
			fprintf(stderr, "invalid option: %s %s\n", strKey.c_str(), strValue.c_str());
			return Usage(argv[0]);
		}
	}

	CSyncLoad load;
	SSyncLoadPlacement placement;
	placement.uiClusters = (size_t)iClusters;
	placement.fSpread = (float)iSpread;
	placement.fGap = (float)iGap;
	load.SetPlacement(placement);
	load.SetJoinConcurrency((size_t)iJoining);
	long lServerRssBefore = iServerPid ? CSyncLoad::ReadRssKiB((pid_t)iServerPid) : -1;
	if (!load.Connect(strHost, (unsigned short)iPort, (size_t)iClients, strPassword, strNick))
	{
		fprintf(stderr, "qrvt-load: %s\n", load.GetError().c_str());
		return 1;
	}
	if (iSenders == 0 || iSenders > iClients)
		iSenders = iClients;
	printf("%d clients joined %s:%d in %.2f s; %d of them send %d records/s each for %d s\n", iClients, strHost.c_str(),
	       iPort, load.GetJoinSeconds(), iSenders, iRate, iSeconds);
	fflush(stdout);

	long lServerRssJoined = iServerPid ? CSyncLoad::ReadRssKiB((pid_t)iServerPid) : -1;
	double dServerCpuBefore = iServerPid ? CSyncLoad::ReadCpuSeconds((pid_t)iServerPid) : -1.0;
	SSyncLoadResult result = load.Run(iSeconds * 1000, iRate, (size_t)iSenders);
	double dServerCpuAfter = iServerPid ? CSyncLoad::ReadCpuSeconds((pid_t)iServerPid) : -1.0;
	long lServerRssLoaded = iServerPid ? CSyncLoad::ReadRssKiB((pid_t)iServerPid) : -1;
	load.Disconnect();

	printf("sent:      %llu records (%.1f/s)\n", (unsigned long long)result.ulSent, result.SentPerSecond());
	printf("received:  %llu relayed records (%.1f/s over the %.2f s sending phase)\n",
	       (unsigned long long)result.ulReceived, result.ReceivedPerSecond(), result.dSendSeconds);
	printf("expected:  %llu relays (each record to the %d other clients); delivered %.1f%%\n",
	       (unsigned long long)result.Expected(), iClients - 1, result.DeliveredShare() * 100.0);
	printf("slowest sender: %.1f records/s\n", result.dSlowestSenderRate);
	if (result.bClustered)
	{
		printf("near:      %llu of %llu relays within the clusters; delivered %.2f%%\n",
		       (unsigned long long)result.ulReceivedNear, (unsigned long long)result.ulExpectedNear,
		       result.NearDeliveredShare() * 100.0);
		printf("far:       %llu relays between clusters (%.1f/s)\n", (unsigned long long)result.ulReceivedFar,
		       result.dSendSeconds > 0.0 ? result.ulReceivedFar / result.dSendSeconds : 0.0);
	}
	printf("datagrams: %.1f a second per client, %.1f relays each\n",
	       result.ulDatagrams / result.dTotalSeconds / iClients,
	       result.ulDatagrams ? (double)result.ulReceived / (double)result.ulDatagrams : 0.0);
	printf("load tool: %.1f%% of a core, %.4f%% per client\n", result.dToolCpuSeconds / result.dTotalSeconds * 100.0,
	       result.ToolCpuPercentPerClient());
	if (dServerCpuBefore >= 0.0 && dServerCpuAfter >= 0.0)
	{
		double dServerPct = (dServerCpuAfter - dServerCpuBefore) / result.dTotalSeconds * 100.0;
		printf("server:    %.1f%% of a core, %.4f%% per client\n", dServerPct, dServerPct / iClients);
		printf("server memory: %ld KiB before the joins, %ld KiB after them (%.1f KiB per client), %ld KiB after the "
		       "load\n",
		       lServerRssBefore, lServerRssJoined, (double)(lServerRssJoined - lServerRssBefore) / iClients,
		       lServerRssLoaded);
	}
	return 0;
}
