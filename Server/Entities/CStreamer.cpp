/*
 * Divides the plane into square cells whose side is the stream distance and files each player by
 * the cell of its last position, so FindNear only needs to search the 3×3 block of cells around a
 * point. For each player it keeps a bit set of the players counted as near. SetPair mirrors every
 * change into the other player's set, and UpdatePairs reports the pairs that have just formed. Far
 * relays are spaced per key through m_farRelays. Configure discards all of this state, and a
 * distance of 0 disables the grid.
 */
#include "Entities/CStreamer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "CLogFile.h"
#include "CSettings.h"

const char* const CStreamer::DISTANCE_KEY = "streamdistance";
const char* const CStreamer::FAR_INTERVAL_KEY = "farsyncinterval";

namespace
{
// The near sets are arrays of 64-bit words, one bit for each player id.
const size_t BITS_PER_WORD = 64;

// Cell coordinates stay far inside int32 so neighbours (+-1) never overflow; a
// position beyond this many cells from the origin is not a place in the world.
const double MAX_CELL = 1.0e9;

} // namespace

CStreamer::CStreamer() : m_fDistance(0.0f), m_uiFarIntervalMs(DEFAULT_FAR_INTERVAL_MS) {}

void CStreamer::ReadSettings()
{
	// Both ranges are checked where settings are read (an invalid value stops the start-up).
	unsigned int uiDistance = (unsigned int)CSettings::GetInteger(DISTANCE_KEY, 0);
	// Far interval values are in milliseconds.
	unsigned int uiInterval = (unsigned int)CSettings::GetInteger(FAR_INTERVAL_KEY, DEFAULT_FAR_INTERVAL_MS);
	Configure((float)uiDistance, uiInterval);
	if (IsEnabled())
		CLogFile::Printf("[network] Sync streaming: full rate within %u units, %u ms between far updates.", uiDistance,
		                 uiInterval);
}

void CStreamer::Configure(float fDistance, unsigned int uiFarIntervalMs)
{
	// NaN, infinity, 0 and negative distances are all stored as 0, which turns streaming off.
	m_fDistance = (std::isfinite(fDistance) && fDistance > 0.0f) ? fDistance : 0.0f;
	m_uiFarIntervalMs = uiFarIntervalMs;
	// Cells and near sets depend on the distance, so any state built with the old distance is
	// discarded.
	Clear();
}

void CStreamer::Clear()
{
	m_entries.clear();
	m_cells.clear();
	m_farRelays.clear();
}

bool CStreamer::CellOf(const CVector3& vecPosition, int32_t* piX, int32_t* piY) const
{
	// A non-finite position has no cell; SetPosition then takes the player out of the grid.
	if (!std::isfinite(vecPosition.fX) || !std::isfinite(vecPosition.fY) || !std::isfinite(vecPosition.fZ))
		return false;
	// floor sends negative values to the cell below. With a distance of 100, x = -1 falls in cell
	// -1, x = 99 in cell 0 and x = 100 in cell 1. Z plays no part in the cell.
	double dX = std::floor((double)vecPosition.fX / m_fDistance);
	double dY = std::floor((double)vecPosition.fY / m_fDistance);
	if (std::fabs(dX) > MAX_CELL || std::fabs(dY) > MAX_CELL)
		return false;
	*piX = (int32_t)dX;
	*piY = (int32_t)dY;
	return true;
}

CStreamer::SEntry& CStreamer::Entry(EntityId playerId)
{
	// Grows on demand, and growth can move existing entries, so references taken before a call to
	// Entry may be left dangling.
	if (m_entries.size() <= playerId)
		m_entries.resize(playerId + 1);
	return m_entries[playerId];
}

void CStreamer::LeaveCell(EntityId playerId, SEntry& entry)
{
	if (!entry.bInGrid)
		return;
	entry.bInGrid = false;
	auto it = m_cells.find(entry.iCell);
	if (it == m_cells.end())
		return;
	std::vector<EntityId>& cell = it->second;
	// Swap-with-last removal does not keep the order inside the cell; FindNear sorts its results.
	auto pos = std::find(cell.begin(), cell.end(), playerId);
	if (pos != cell.end())
	{
		*pos = cell.back();
		cell.pop_back();
	}
	// Empty cells are erased, so m_cells only holds occupied ones.
	if (cell.empty())
		m_cells.erase(it);
}

void CStreamer::SetPosition(EntityId playerId, const CVector3& vecPosition)
{
	if (!IsEnabled() || playerId >= MAX_PLAYERS)
		return;
	SEntry& entry = Entry(playerId);
	// The position is stored even when it has no cell.
	entry.vecPosition = vecPosition;
	int32_t iX = 0, iY = 0;
	if (!CellOf(vecPosition, &iX, &iY))
	{
		LeaveCell(playerId, entry);
		return;
	}
	int64_t iCell = CellKey(iX, iY);
	// Nothing else changes within the same cell, because FindNear reads positions from the
	// entries.
	if (entry.bInGrid && entry.iCell == iCell)
		return;
	LeaveCell(playerId, entry);
	m_cells[iCell].push_back(playerId);
	entry.bInGrid = true;
	entry.iCell = iCell;
}

void CStreamer::Remove(EntityId playerId)
{
	if (playerId >= m_entries.size())
	{
		// An id that has no entry has no cell or near bits, so only its far-relay state is
		// cleared.
		ResetFarRelay(PlayerKey(playerId));
		return;
	}
	SEntry& entry = m_entries[playerId];
	LeaveCell(playerId, entry);
	for (size_t word = 0; word < entry.nearBits.size(); word++)
	{
		// `bits &= bits - 1` clears the lowest set bit and ctzll gives its index. This removes the
		// leaving player from every set that holds it.
		for (uint64_t bits = entry.nearBits[word]; bits; bits &= bits - 1)
			SetPair((EntityId)(word * BITS_PER_WORD + __builtin_ctzll(bits)), playerId, false);
	}
	m_entries[playerId].nearBits.clear();
	ResetFarRelay(PlayerKey(playerId));
}

void CStreamer::FindNear(const CVector3& vecPosition, EntityId skipId, std::vector<EntityId>* pNear)
{
	int32_t iX = 0, iY = 0;
	if (!IsEnabled() || !CellOf(vecPosition, &iX, &iY))
		return;
	// Results are appended; only the newly added part is sorted.
	size_t sFirst = pNear->size();
	const float fLimit = m_fDistance * m_fDistance;
	// A point within the distance lies at most one cell away on each axis, because the cell side
	// equals the distance.
	for (int32_t dX = -1; dX <= 1; dX++)
	{
		for (int32_t dY = -1; dY <= 1; dY++)
		{
			auto it = m_cells.find(CellKey(iX + dX, iY + dY));
			if (it == m_cells.end())
				continue;
			for (EntityId id : it->second)
			{
				if (id == skipId)
					continue;
				CVector3 vecDelta = m_entries[id].vecPosition - vecPosition;
				// Squared lengths are compared, so no square root is needed; a point exactly at
				// the distance still counts as near.
				if (vecDelta.fX * vecDelta.fX + vecDelta.fY * vecDelta.fY + vecDelta.fZ * vecDelta.fZ <= fLimit)
					pNear->push_back(id);
			}
		}
	}
	std::sort(pNear->begin() + sFirst, pNear->end());
}

void CStreamer::SetPair(EntityId a, EntityId b, bool bNear)
{
	std::vector<uint64_t>& bits = Entry(a).nearBits;
	size_t word = b / BITS_PER_WORD;
	uint64_t mask = (uint64_t)1 << (b % BITS_PER_WORD);
	if (bits.size() <= word)
	{
		// Clearing a bit in a set that is too short is already done, so no memory is allocated.
		if (!bNear)
			return;
		bits.resize(MAX_PLAYERS / BITS_PER_WORD + 1, 0);
	}
	if (bNear)
		bits[word] |= mask;
	else
		bits[word] &= ~mask;
}

void CStreamer::UpdatePairs(EntityId playerId, const std::vector<EntityId>& near, std::vector<EntityId>* pEntered)
{
	if (!IsEnabled() || playerId >= MAX_PLAYERS)
		return;
	// Copied: SetPair on the other player may grow m_entries and move this entry.
	std::vector<uint64_t> before = Entry(playerId).nearBits;
	std::vector<uint64_t> after(MAX_PLAYERS / BITS_PER_WORD + 1, 0);
	for (EntityId id : near)
	{
		if (id >= MAX_PLAYERS)
			continue;
		size_t word = id / BITS_PER_WORD;
		uint64_t mask = (uint64_t)1 << (id % BITS_PER_WORD);
		after[word] |= mask;
		// A pair that has just formed is reported and mirrored into the other player's set.
		if (word >= before.size() || !(before[word] & mask))
		{
			pEntered->push_back(id);
			SetPair(id, playerId, true);
		}
	}
	for (size_t word = 0; word < before.size(); word++)
	{
		// Bits that were set before but not now are pairs that ended; each is cleared on the other
		// side.
		for (uint64_t bits = before[word] & ~after[word]; bits; bits &= bits - 1)
			SetPair((EntityId)(word * BITS_PER_WORD + __builtin_ctzll(bits)), playerId, false);
	}
	// Entry is looked up again, because the SetPair calls may have moved the entry.
	Entry(playerId).nearBits.swap(after);
}

bool CStreamer::IsNear(EntityId a, EntityId b) const
{
	if (a >= m_entries.size())
		return false;
	const std::vector<uint64_t>& bits = m_entries[a].nearBits;
	size_t word = b / BITS_PER_WORD;
	return word < bits.size() && (bits[word] & ((uint64_t)1 << (b % BITS_PER_WORD))) != 0;
}

bool CStreamer::TakeFarRelay(uint32_t uiKey, unsigned int ulNow)
{
	SFarState& state = m_farRelays[uiKey];
	// The first call for a key always succeeds; later calls succeed once the interval has passed.
	// Example with 500: last 1000, now 1400 gives 400 < 500, so false. The signed difference keeps
	// this right across the 32-bit clock wrap.
	if (state.bSent && (int32_t)(uint32_t)(ulNow - state.ulLast) < (int32_t)m_uiFarIntervalMs)
		return false;
	state.ulLast = ulNow;
	state.bSent = true;
	return true;
}

void CStreamer::ResetFarRelay(uint32_t uiKey)
{
	// With the key forgotten, the next TakeFarRelay for it succeeds at once.
	m_farRelays.erase(uiKey);
}
