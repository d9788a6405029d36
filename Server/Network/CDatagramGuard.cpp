/*
 * Maps the exact texts RakNet's reliability layer reports to a small set of reasons, counting each
 * reason with its last sender under a mutex on the update thread. Report, on the main thread,
 * turns each reason's count into one log line and resets it, waiting REPORT_INTERVAL_MS after a
 * reason's line before that reason's next one.
 */
#include "Network/CDatagramGuard.h"

#include <cstring>

#include "CLogFile.h"

namespace
{
// The layer's own texts (RakNet's and the patches'), and what the log says instead.
struct SKnownMessage
{
	const char* szMessage;
	// An index into kReasonTexts and m_reasons; both follow the order of eReason.
	int iReason;
};

// Several texts share a reason, such as the six acknowledgement texts under reason 3.
const SKnownMessage kKnownMessages[] = {
    {"dhf.isValid==false", 0},
    {"CreateInternalPacketFromBitStream failed", 1},
    {"internalPacket->orderingChannel >= NUMBER_OF_ORDERED_STREAMS", 1},
    {"split message over the limits", 2},
    {"incomingAcks.Deserialize failed", 3},
    {"incomingNAKs.Deserialize failed", 3},
    {"incomingAcks minIndex > maxIndex or maxIndex is max value", 3},
    {"incomingNAKs minIndex>maxIndex", 3},
    {"ACK ranges name datagrams never sent", 3},
    {"NAK ranges name datagrams never sent", 3},
    {"reliable message number too far ahead", 4},
    {"ordered messages waiting over the limits", 5},
    {"unreliable message over the send queue limit", 6},
    {"reliable backlog over the limits", 7},
    {"messages waiting for the application over the limit", 8},
};

// One entry per eReason value, in the same order; Report indexes this array with the reason
// number.
const char* const kReasonTexts[] = {
    "a datagram with an invalid header",
    "a malformed or oversized message frame",
    "a split message beyond the size limits (session closed)",
    "acknowledgements naming datagrams never sent",
    "a reliable message numbered too far ahead",
    "more ordered messages waiting for an earlier one than a peer can have (session closed)",
    "unreliable records for a peer that takes less than it is sent (send queue full)",
    "a peer that leaves too many reliable messages unacknowledged (session closed)",
    "messages of a peer that sends faster than the server takes them (session closed)",
};
} // namespace

void CDatagramGuard::OnReliabilityLayerNotification(const char* szMessage, const RakNet::BitSize_t bitsUsed,
                                                    RakNet::SystemAddress remoteSystemAddress, bool bIsError)
{
	(void)bitsUsed;
	// Notices that are not errors are ignored, as are null texts.
	if (!bIsError || !szMessage)
		return;
	for (const SKnownMessage& known : kKnownMessages)
	{
		// Texts must match exactly; any other text, or a known one with different wording, is
		// neither counted nor logged.
		if (strcmp(szMessage, known.szMessage) == 0)
		{
			// The lock is taken only for a known text, so the unknown texts cost the update thread
			// no waiting.
			std::lock_guard<std::mutex> lock(m_mutex);
			SReason& reason = m_reasons[known.iReason];
			reason.uiCount++;
			reason.lastAddress = remoteSystemAddress;
			return;
		}
	}
}

void CDatagramGuard::Report()
{
	auto now = std::chrono::steady_clock::now();
	std::lock_guard<std::mutex> lock(m_mutex);
	for (int i = 0; i < REASON_COUNT; i++)
	{
		SReason& reason = m_reasons[i];
		if (reason.uiCount == 0)
			continue;
		// A reason's first line is written at the first Report; after that, drops keep adding to
		// the count until its interval has passed.
		if (reason.bLogged && now - reason.lastLogged < std::chrono::milliseconds(REPORT_INTERVAL_MS))
			continue;
		// Only the last sender is kept, so a line about many drops names one address (with its
		// port) out of possibly many.
		if (reason.uiCount == 1)
			CLogFile::Printf("[network] Dropped %s from %s.", kReasonTexts[i], reason.lastAddress.ToString(true, ':'));
		else
			CLogFile::Printf("[network] Dropped %s %u times, the last from %s.", kReasonTexts[i], reason.uiCount,
			                 reason.lastAddress.ToString(true, ':'));
		reason.uiCount = 0;
		reason.bLogged = true;
		reason.lastLogged = now;
	}
}
