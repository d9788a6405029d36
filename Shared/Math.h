// Math: distances and containment tests in the plane and in space, clamping
// and float validity.
#pragma once

#include <cmath>
#include <limits>

#include "CVector3.h"

namespace Math
{
// The value wrapped into [0, fHigh).
inline float WrapAround(float fValue, float fHigh)
{
	// The work is done in double, and floor makes negative values wrap upward. For example, -30
	// with fHigh 360 gives floor(-0.083) = -1, so -30 + 360 = 330.
	double dValue = fValue;
	double dHigh = fHigh;
	return (float)(dValue - floor(dValue / dHigh) * dHigh);
}

// Gives the fraction of the way fPos lies from fStart to fEnd, without clamping: start 10, end 20,
// pos 25 gives 1.5. When both ends are equal it returns 1 instead of dividing by zero.
inline float Unlerp(double fStart, double fPos, double fEnd)
{
	if (fStart == fEnd)
		return 1.0f;
	return (float)((fPos - fStart) / (fEnd - fStart));
}

// The arguments are in the order min, value, max. Only operator> is used, so T needs nothing else.
template <typename T> inline T Clamp(const T& min, const T& value, const T& max)
{
	if (min > value)
		return min;
	if (value > max)
		return max;
	return value;
}

// The same fraction limited to [0, 1]: pos 25 on 10..20 gives 1.5, which is clamped to 1.
inline float UnlerpClamped(double fStart, double fPos, double fEnd)
{
	return Clamp(0.0f, Unlerp(fStart, fPos, fEnd), 1.0f);
}

inline float GetDistanceBetweenPoints(float fX, float fY, float fXX, float fYY)
{
	float fDX = fX - fXX;
	float fDY = fY - fYY;
	return sqrtf(fDX * fDX + fDY * fDY);
}

inline float GetDistanceBetweenPoints(float fX, float fY, float fZ, float fXX, float fYY, float fZZ)
{
	float fDX = fX - fXX;
	float fDY = fY - fYY;
	float fDZ = fZ - fZZ;
	return sqrtf(fDX * fDX + fDY * fDY + fDZ * fDZ);
}

inline float GetDistanceBetweenPoints(const CVector3& vecPosition, const CVector3& vecPosition2)
{
	return GetDistanceBetweenPoints(vecPosition.fX, vecPosition.fY, vecPosition.fZ, vecPosition2.fX, vecPosition2.fY,
	                                vecPosition2.fZ);
}

// Inclusive; (fX, fY) must be the minimum corner.
inline bool IsPointInArea(float fX, float fY, float fXX, float fYY, float fPointX, float fPointY)
{
	return fPointX >= fX && fPointX <= fXX && fPointY >= fY && fPointY <= fYY;
}

// Inclusive; vecArea must hold the minimum corner.
inline bool IsPointInArea(const CVector3& vecArea, const CVector3& vecArea2, const CVector3& vecPoint)
{
	return vecPoint.fX >= vecArea.fX && vecPoint.fX <= vecArea2.fX && vecPoint.fY >= vecArea.fY &&
	       vecPoint.fY <= vecArea2.fY && vecPoint.fZ >= vecArea.fZ && vecPoint.fZ <= vecArea2.fZ;
}

// The test is strict, so a point exactly on the radius counts as outside, unlike IsPointInArea's
// inclusive edges.
inline bool IsPointInBall(float fX, float fY, float fRadius, float fPointX, float fPointY)
{
	return GetDistanceBetweenPoints(fX, fY, fPointX, fPointY) < fRadius;
}

inline bool IsPointInBall(const CVector3& vecCircle, float fRadius, const CVector3& vecPoint)
{
	return GetDistanceBetweenPoints(vecCircle, vecPoint) < fRadius;
}

// The distance in space counts the height above the base as well.
inline bool IsPointInTube(const CVector3& vecTube, float fTubeHeight, float fTubeRadius, const CVector3& vecPoint)
{
	// The base is inclusive and the top exclusive. With base z 0, radius 5 and height 10, a point
	// straight above the base at z 4 is inside, while one at z 6 is 6 away and therefore outside.
	return GetDistanceBetweenPoints(vecTube, vecPoint) < fTubeRadius && vecPoint.fZ >= vecTube.fZ &&
	       vecPoint.fZ < vecTube.fZ + fTubeHeight;
}

// True for both infinities and for NaN.
template <typename T> inline bool IsInifity(const T& value)
{
	// NaN fails both comparisons, so the negation is true for it, just as it is for a value beyond
	// ±max.
	return !(value >= -std::numeric_limits<T>::max() && value <= std::numeric_limits<T>::max());
}

template <typename T> inline bool IsNAN(const T& value)
{
	// Under IEEE floats, NaN is the only value that compares unequal to itself.
	return value != value;
}

inline bool IsValidFloat(float fValue)
{
	return !IsInifity(fValue) && !IsNAN(fValue);
}

inline bool IsValidVector(const CVector3& vecValue)
{
	return IsValidFloat(vecValue.fX) && IsValidFloat(vecValue.fY) && IsValidFloat(vecValue.fZ);
}
} // namespace Math
