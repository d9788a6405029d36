// Reports what RakNet's datagram layer dropped. The layer (with the build-time patches in
// cmake/raknet-patches) refuses datagrams and messages that break its limits and names the
// reason to plug-ins of the reliability layer, on RakNet's update thread. This plug-in only
// counts those reasons there; the main thread logs them from Report(), at most one line per
// reason every REPORT_INTERVAL_MS, so a peer sending garbage cannot flood the log.
#pragma once

#include <chrono>
#include <mutex>

#include "PluginInterface2.h"

class CDatagramGuard : public RakNet::PluginInterface2
{
public:
	// Called on RakNet's update thread: counts a known reason, ignores everything else.
	void OnReliabilityLayerNotification(const char* szMessage, const RakNet::BitSize_t bitsUsed,
	                                    RakNet::SystemAddress remoteSystemAddress, bool bIsError) override;
	// Makes RakNet call the notification above. Attach before the peer starts.
	bool UsesReliabilityLayer() const override { return true; }

	// Main thread: logs the reasons counted since their last line, when due.
	void Report();

	static const int REPORT_INTERVAL_MS = 10000;

private:
	enum eReason
	{
		REASON_HEADER,
		REASON_FRAME,
		REASON_SPLIT,
		REASON_ACK,
		REASON_HOLE,
		REASON_ORDERED,
		REASON_SEND_QUEUE,
		REASON_BACKLOG,
		REASON_WAITING,
		REASON_COUNT
	};

	struct SReason
	{
		unsigned int uiCount = 0;
		RakNet::SystemAddress lastAddress;
		bool bLogged = false;
		std::chrono::steady_clock::time_point lastLogged;
	};

	std::mutex m_mutex;
	SReason m_reasons[REASON_COUNT];
};
