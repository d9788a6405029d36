// Streaming of sync relays by distance. With "streamdistance" above 0 a sync record goes
// at once only to the players within that distance of where it was made, and to the
// others at most once per "farsyncinterval" per sender; with 0 (the default) nothing
// here is used and every record goes to every other client.
//
// Positions live in a uniform grid of square cells one stream distance wide on the
// ground plane (x, y), so the players near a point are in the 3 x 3 cells around it and
// a look-up costs the players of those cells, not all players. A player moves between
// cells only when its record crosses a cell border. Distances are measured in 3D.
//
// The streamer also remembers which pairs of players were near each other at their last
// look-up, so the relay can send the other player's latest record as soon as a pair
// comes into range instead of waiting for its next record.
//
// One instance in the core's world (SWorld); main thread only, like every entity.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>
#include "Common.h"
#include "CVector3.h"

class CStreamer
{
public:
	static const char* const DISTANCE_KEY;
	static const char* const FAR_INTERVAL_KEY;
	// The world is a few thousand units across; a larger distance is a mistake.
	static const unsigned int MAX_DISTANCE = 100000;
	static const unsigned int DEFAULT_FAR_INTERVAL_MS = 1000;
	static const unsigned int MIN_FAR_INTERVAL_MS = 10;
	static const unsigned int MAX_FAR_INTERVAL_MS = 60000;

	CStreamer();

	// Reads both settings (out-of-range values are logged and replaced) and forgets every
	// position. Called when the network starts; until then streaming is off.
	void ReadSettings();
	// Sets the values directly (tests and benchmarks); also forgets every position.
	void Configure(float fDistance, unsigned int uiFarIntervalMs);

	bool IsEnabled() const { return m_fDistance > 0.0f; }

	// Records where the player is now. A position that is not finite or lies outside the
	// grid's range takes the player out of the grid: nobody is near it until it sends a
	// usable position again, so a client cannot make itself near everybody.
	void SetPosition(EntityId playerId, const CVector3& vecPosition);
	// Forgets the player: its position and every pair it is part of.
	void Remove(EntityId playerId);

	// Appends to pNear, ascending, the players within the distance of vecPosition, skipping
	// skipId. A position outside the grid has nobody near it.
	void FindNear(const CVector3& vecPosition, EntityId skipId, std::vector<EntityId>* pNear);

	// Makes pNear (ascending, as FindNear gives it) the player's set of near pairs and
	// appends to pEntered the players that were not near it before. Pairs are symmetric:
	// the other player then counts this one as near too, so the pair is reported once.
	void UpdatePairs(EntityId playerId, const std::vector<EntityId>& near, std::vector<EntityId>* pEntered);

	// Whether the pair was near at the last look-up of either player.
	bool IsNear(EntityId a, EntityId b) const;

	// Whether a far relay of the sender keyed by uiKey is due at ulNow (32-bit millisecond
	// clock, wraps safely); when it is, ulNow becomes the key's last far relay.
	bool TakeFarRelay(uint32_t uiKey, unsigned int ulNow);
	// Makes the next TakeFarRelay of the key due at once (a new sender in the slot).
	void ResetFarRelay(uint32_t uiKey);

	// Far relay keys: a player's records by player id, an unoccupied vehicle's by vehicle id.
	static uint32_t PlayerKey(EntityId playerId) { return (uint32_t)playerId; }
	static uint32_t VehicleKey(EntityId vehicleId) { return 0x80000000u | (uint32_t)vehicleId; }

private:
	struct SEntry
	{
		bool bInGrid = false;
		int64_t iCell = 0;
		CVector3 vecPosition;
		std::vector<uint64_t> nearBits;
	};

	// False when the position cannot be put in a cell.
	bool CellOf(const CVector3& vecPosition, int32_t* piX, int32_t* piY) const;
	static int64_t CellKey(int32_t iX, int32_t iY) { return ((int64_t)iX << 32) | (uint32_t)iY; }
	SEntry& Entry(EntityId playerId);
	void LeaveCell(EntityId playerId, SEntry& entry);
	void SetPair(EntityId a, EntityId b, bool bNear);
	void Clear();

	float m_fDistance;
	unsigned int m_uiFarIntervalMs;
	std::vector<SEntry> m_entries;
	std::unordered_map<int64_t, std::vector<EntityId>> m_cells;
	struct SFarState
	{
		unsigned int ulLast = 0;
		bool bSent = false;
	};
	std::unordered_map<uint32_t, SFarState> m_farRelays;
};
