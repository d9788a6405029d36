// The one hand-over of player data from the main thread to the query responder and the
// master-list announcer threads.
//
// The main thread (CPlayerManager) publishes a fresh copy after every change of the
// player table or of a nickname; readers on any thread take a consistent copy under a
// mutex. Readers never touch CPlayerManager or CNetworkPlayer, so a player that is being
// removed can never be seen half-deleted.
//
// The core's world owns the one instance (SWorld::playerSnapshot); the readers are handed it.
//
//   Reader side (any thread):
//     unsigned int count = snapshot.GetCount();
//     std::vector<String> nicks = snapshot.GetNicks(); // slot order 0..999
//   or both at once, guaranteed consistent with each other:
//     SPlayerSnapshot snap; snapshot.Get(&snap);
#pragma once

#include <mutex>
#include <vector>
#include "CString.h"
#include "Common.h"

struct SPlayerSnapshot
{
	unsigned int uiCount = 0;
	std::vector<EntityId> ids; // ascending slot order, one per connected player
	std::vector<String> nicks; // same order as ids
};

class CPlayerSnapshot
{
public:
	// Main thread: replace the published data.
	void Publish(const SPlayerSnapshot& snapshot);
	// Main thread: publish an empty table (shutdown, tests).
	void Clear();

	// Any thread: a consistent copy of the last published data.
	void Get(SPlayerSnapshot* pSnapshot) const;
	unsigned int GetCount() const;
	std::vector<String> GetNicks() const;

private:
	mutable std::mutex m_mutex;
	SPlayerSnapshot m_snapshot;
};
