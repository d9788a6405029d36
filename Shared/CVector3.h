// CVector3: three 32-bit floats; positions in world units, rotations as the game reports them.
#pragma once

#include <cmath>

class CVector3
{
public:
	float fX;
	float fY;
	float fZ;

	CVector3() : fX(0.0f), fY(0.0f), fZ(0.0f) {}
	CVector3(float x, float y, float z) : fX(x), fY(y), fZ(z) {}

	// Exact comparison: -0.0f counts as zero, but any tiny nonzero leftover from arithmetic makes
	// the vector non-empty.
	bool IsEmpty() const { return fX == 0.0f && fY == 0.0f && fZ == 0.0f; }
	// Euclidean length, e.g. (3, 4, 0) gives sqrtf(9 + 16 + 0) = 5.
	float Length() const { return sqrtf(fX * fX + fY * fY + fZ * fZ); }

	CVector3 operator+(const CVector3& v) const { return CVector3(fX + v.fX, fY + v.fY, fZ + v.fZ); }
	CVector3 operator-(const CVector3& v) const { return CVector3(fX - v.fX, fY - v.fY, fZ - v.fZ); }
	// Scales every component; with f = 0.5, (2, 4, 6) becomes (1, 2, 3).
	CVector3 operator*(float f) const { return CVector3(fX * f, fY * f, fZ * f); }
	CVector3 operator/(float f) const { return CVector3(fX / f, fY / f, fZ / f); }
	CVector3& operator+=(const CVector3& v)
	{
		fX += v.fX;
		fY += v.fY;
		fZ += v.fZ;
		return *this;
	}
	CVector3& operator-=(const CVector3& v)
	{
		fX -= v.fX;
		fY -= v.fY;
		fZ -= v.fZ;
		return *this;
	}
	// Component-wise exact equality with no tolerance; a vector holding NaN never equals anything,
	// itself included, so != is then true.
	bool operator==(const CVector3& v) const { return fX == v.fX && fY == v.fY && fZ == v.fZ; }
	bool operator!=(const CVector3& v) const { return !(*this == v); }
};

// Vector2: the map position of a blip.
class Vector2
{
public:
	float fX;
	float fY;

	Vector2() : fX(0.0f), fY(0.0f) {}
	Vector2(float x, float y) : fX(x), fY(y) {}

	// The same exact comparison as CVector3, over two components.
	bool operator==(const Vector2& v) const { return fX == v.fX && fY == v.fY; }
	bool operator!=(const Vector2& v) const { return !(*this == v); }
};
