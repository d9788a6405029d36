// Which sync records can be true. The server relays records as opaque bytes, but a few
// fields of one decide where other clients put a character or vehicle, and what scripts are
// told: a position that is not finite or lies outside the world, or a health that is not
// finite, never comes from a real game client. Such a record is dropped whole.
#pragma once

#include <cmath>
#include <initializer_list>

#include "SyncRecords.h"

namespace SyncRecordCheck
{
// No place of the host game's world lies more than a few thousand units from its origin, so
// a real client never reports a coordinate beyond 100 000 units, even a falling or glitched
// one. A bound this far out never refuses a real record; within it float positions keep
// better than a hundredth of a unit, and squared distances (streaming, the range for
// unoccupied vehicles) stay far from float overflow. Other clients handed a position out
// there, or a NaN, may fail to draw or place the character at all.
const float WORLD_EXTENT = 100000.0f;

inline bool IsInsideWorld(const CVector3& vecPosition)
{
	for (float fCoordinate : {vecPosition.fX, vecPosition.fY, vecPosition.fZ})
	{
		// Also false for NaN, which compares false with everything.
		if (!(std::fabs(fCoordinate) <= WORLD_EXTENT))
			return false;
	}
	return true;
}

inline bool CanBeTrue(const OnFootSync& sync)
{
	return IsInsideWorld(sync.m_vecPosition) && std::isfinite(sync.m_fHealth);
}

inline bool CanBeTrue(const InVehicleSync& sync)
{
	return IsInsideWorld(sync.m_vecPosition);
}

// The passenger record carries no position: the vehicle's comes from its driver.
inline bool CanBeTrue(const InPassengerSync& sync)
{
	return std::isfinite(sync.m_fHealth);
}

inline bool CanBeTrue(const UnoccupiedVehicleSync& sync)
{
	return IsInsideWorld(sync.m_vecPosition);
}
} // namespace SyncRecordCheck
