/*
 * Fills a CNetStats record from RakNet's statistics, either for one connection picked by its index
 * or summed over all connections, and writes the summed figures to the log. The String overload
 * calls the record overload with INVALID_ENTITY_ID and prints each field in a fixed order. It
 * returns an empty String, so its output appears only in the log.
 */
#include "Network/CNetworkStats.h"

#include <cstring>
#include "CLogFile.h"
#include "SharedUtility.h"
#include "RakNetStatistics.h"
#include "RakPeerInterface.h"
#include "GetTime.h"

bool CNetworkStats::GetStats(RakNet::RakPeerInterface* pPeer, CNetStats* pStats, EntityId playerId)
{
	// The record is zeroed first, so every false return, including a null peer, leaves an all-zero
	// record for the caller.
	memset(pStats, 0, sizeof(CNetStats));
	if (!pPeer)
		return false;

	RakNet::SystemAddress systemAddress = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
	if (playerId != INVALID_ENTITY_ID)
	{
		// playerId is used as RakNet's connection index. An index with no system behind it gives
		// back the unassigned address, and that case returns false so the sum over all connections
		// is never reported as one player's figures.
		systemAddress = pPeer->GetSystemAddressFromIndex((unsigned int)playerId);
		if (systemAddress == RakNet::UNASSIGNED_SYSTEM_ADDRESS)
			return false;
	}
	else if (pPeer->NumberOfConnections() == 0)
	{
		// RakNet's sum over all connections leaves the record untouched when there are
		// none; report an all-zero record instead of whatever the buffer held.
		return true;
	}

	// The unassigned address asks RakNet for its totals over every connection.
	RakNet::RakNetStatistics statistics;
	memset(&statistics, 0, sizeof(statistics));
	// The statistics struct is zeroed as well, so a field that GetStatistics does not set reads as
	// zero.
	if (!pPeer->GetStatistics(systemAddress, &statistics))
		return false;

	// valueOverLastSecond gives rates and runningTotal gives totals since the connection began.
	// Both read RakNet's ACTUAL_BYTES counters.
	pStats->bpsRecv = (unsigned int)statistics.valueOverLastSecond[RakNet::ACTUAL_BYTES_RECEIVED];
	pStats->bpsSent = (unsigned int)statistics.valueOverLastSecond[RakNet::ACTUAL_BYTES_SENT];
	pStats->totalRecv = (unsigned int)statistics.runningTotal[RakNet::ACTUAL_BYTES_RECEIVED];
	pStats->totalSent = (unsigned int)statistics.runningTotal[RakNet::ACTUAL_BYTES_SENT];
	// The time is kept in microseconds and divided down to whole seconds, so 2,500,000 µs gives 2.
	// A start time that is not before now leaves 0 instead of wrapping the unsigned difference.
	RakNet::TimeUS now = RakNet::GetTimeUS();
	if (now > statistics.connectionStartTime)
		pStats->connectionTime = (unsigned int)((now - statistics.connectionStartTime) / 1000000);
	pStats->fPacketLossLastSecond = statistics.packetlossLastSecond;
	pStats->fTotalPacketLoss = statistics.packetlossTotal;
	pStats->bIsLimitedByCongestionControl = statistics.isLimitedByCongestionControl;
	pStats->bIsLimitedByOutgoingBandwidthLimit = statistics.isLimitedByOutgoingBandwidthLimit;
	pStats->ulBPSLimitByCongestionControl = (unsigned int)statistics.BPSLimitByCongestionControl;
	pStats->ulBPSLimitByOutgoingBandwidthLimit = (unsigned int)statistics.BPSLimitByOutgoingBandwidthLimit;
	pStats->uiMessagesInResendBuffer = statistics.messagesInResendBuffer;
	pStats->ulBytesInResendBuffer = (unsigned int)statistics.bytesInResendBuffer;
	return true;
}

String CNetworkStats::GetStats(RakNet::RakPeerInterface* pPeer)
{
	CNetStats stats;
	// The result is ignored: after a failure the zeroed record is logged as all zeros.
	GetStats(pPeer, &stats, INVALID_ENTITY_ID);

	CLogFile::Printf("= Data Receive Rate: %s/s", SharedUtility::BytesToString(stats.bpsRecv).Get());
	CLogFile::Printf("= Data Send Rate: %s/s", SharedUtility::BytesToString(stats.bpsSent).Get());
	CLogFile::Printf("= Total Data Received: %s", SharedUtility::BytesToString(stats.totalRecv).Get());
	CLogFile::Printf("= Total Data Sent: %s", SharedUtility::BytesToString(stats.totalSent).Get());
	CLogFile::Printf("= Current Packet Loss: %.02f", stats.fPacketLossLastSecond);
	CLogFile::Printf("= Total Packet Loss: %.02f", stats.fTotalPacketLoss);
	CLogFile::Printf("= Connection Time: %ds", (int)stats.connectionTime);
	CLogFile::Printf("= Is Limited By Congestion Control: %s", stats.bIsLimitedByCongestionControl ? "Yes" : "No");
	CLogFile::Printf("= Is Limited By Outgoing Bandwidth Limit: %s",
	                 stats.bIsLimitedByOutgoingBandwidthLimit ? "Yes" : "No");
	CLogFile::Printf("= Congestion Control BPS Limit: %s/s",
	                 SharedUtility::BytesToString(stats.ulBPSLimitByCongestionControl).Get());
	CLogFile::Printf("= Outgoing Bandwidth BPS Limit: %s/s",
	                 SharedUtility::BytesToString(stats.ulBPSLimitByOutgoingBandwidthLimit).Get());
	CLogFile::Printf("= Messages In Resend Buffer: %d (%s)", (int)stats.uiMessagesInResendBuffer,
	                 SharedUtility::BytesToString(stats.ulBytesInResendBuffer).Get());
	CLogFile::Printf("= Netcode Version: %s (%d)", MOD_VERSION_STRING, NETWORK_VERSION);
	return String();
}
