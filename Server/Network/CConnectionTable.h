// CConnectionTable: every open connection of the game port, joined or not.
//
// A connection holds one of the peer's slots from the moment it finishes connecting, so
// the table bounds what connections that never join may hold: at most so many from one
// IP address (the same bound as players per address, counting connections), and each one
// that has not joined within the join time is named for closing. Main thread only; the
// clock is given (milliseconds, any fixed origin) so the decisions can be checked alone.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Common.h"

class CConnectionTable
{
public:
	// A new connection in that slot (any old record of the slot is replaced). Answers how
	// many other connections from the same IP address are open.
	unsigned int Open(EntityId connection, const std::string& strAddress, uint64_t ulNowMs);
	void Close(EntityId connection);

	// The connection's refusal is on its way; it is closed once the client has it, and is
	// not named again by Expired.
	void MarkClosing(EntityId connection);

	// Connections open for at least ulJoinTimeoutMs that are neither joined (bJoined
	// answers for a slot) nor already closing. Each is named once: it is marked closing.
	template <typename F> std::vector<EntityId> Expired(uint64_t ulNowMs, uint64_t ulJoinTimeoutMs, F bJoined)
	{
		std::vector<EntityId> expired;
		for (auto& entry : m_connections)
		{
			SConnection& connection = entry.second;
			if (connection.bClosing || ulNowMs - connection.ulOpenedMs < ulJoinTimeoutMs || bJoined(entry.first))
				continue;
			connection.bClosing = true;
			expired.push_back(entry.first);
		}
		return expired;
	}

	bool IsClosing(EntityId connection) const;
	size_t GetCount() const { return m_connections.size(); }
	unsigned int CountFrom(const std::string& strAddress) const;

private:
	struct SConnection
	{
		std::string strAddress;
		uint64_t ulOpenedMs = 0;
		bool bClosing = false;
	};

	std::unordered_map<EntityId, SConnection> m_connections;
};
