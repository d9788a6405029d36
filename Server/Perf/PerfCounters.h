// The events the server counts for its metrics, and the one call that counts one from
// anywhere (any thread), without pulling the monitor's header in: CountPerf reaches the
// core's monitor and does nothing while there is none (before start-up, after shutdown,
// in tests without a core).
#pragma once

#include <cstdint>

// Events counted for the metrics; each is a monotonic "_total" counter.
enum class ePerfCounter
{
	Relays,                    // sync records relayed to other clients
	ScriptErrors,              // runtime and compile errors of server scripts
	WebDownloads,              // requests for files of the web root (client scripts and files)
	QueryReplies,              // replies of the query responder
	RefusedPlayersPerAddress,  // joins refused by "maxplayersperaddress"
	RefusedHalfOpenPerAddress, // connection attempts refused by "halfopenperaddress"
	RefusedPasswordAttempts,   // connection requests refused after "passwordattempts" wrong passwords
	RefusedWebConnections,     // web connections refused by "webconnectionlimit"
	RefusedQueries,            // queries left unanswered by "queryratelimit"
	RefusedChatFlood,          // chat lines dropped by "chatfloodlimit"
	RefusedCommandFlood,       // commands dropped by "commandfloodlimit"
	RefusedEventFlood,         // client events dropped by "eventfloodlimit"
	ImpossibleSyncRecords,     // sync records dropped for a position or health that cannot be true
	Count
};

void CountPerf(ePerfCounter counter, uint64_t uiAmount = 1);
