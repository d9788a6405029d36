// Per-connection RakNet statistics in the server's own record, and a readable report.
// Main thread only.
#pragma once

#include "CString.h"
#include "Common.h"

namespace RakNet
{
class RakPeerInterface;
}

struct CNetStats
{
	unsigned int bpsRecv;
	unsigned int bpsSent;
	unsigned int totalRecv;
	unsigned int totalSent;
	unsigned int connectionTime; // whole seconds
	float fPacketLossLastSecond;
	float fTotalPacketLoss;
	bool bIsLimitedByCongestionControl;
	bool bIsLimitedByOutgoingBandwidthLimit;
	unsigned int ulBPSLimitByCongestionControl;
	unsigned int ulBPSLimitByOutgoingBandwidthLimit;
	unsigned int uiMessagesInResendBuffer;
	unsigned int ulBytesInResendBuffer;
};

class CNetworkStats
{
public:
	// Fills the record for the connection of pPeer with that system index;
	// INVALID_ENTITY_ID means the peer as a whole (RakNet's totals over all connections).
	// Returns false and zeroes the record when there are no statistics (no peer, no such
	// connection).
	static bool GetStats(RakNet::RakPeerInterface* pPeer, CNetStats* pStats, EntityId playerId);
	// Logs the report for the peer as a whole; returns the empty text.
	static String GetStats(RakNet::RakPeerInterface* pPeer);
};
