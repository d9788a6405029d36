// CColor: a colour as four components and the same colour packed 0xAARRGGBB.
#pragma once

#include <cstdint>

class CColor
{
public:
	int32_t R;
	int32_t G;
	int32_t B;
	int32_t A;
	uint32_t dwHexColor;

	// Opaque white.
	CColor() : R(255), G(255), B(255), A(255), dwHexColor(0xFFFFFFFF) {}

	CColor(int r, int g, int b, int a = 255) : R(r), G(g), B(b), A(a) { dwHexColor = Pack(r, g, b, a); }

	// bAlphaInverse false: value is 0xAARRGGBB and is stored as it is.
	// bAlphaInverse true: value is 0xRRGGBBAA.
	CColor(unsigned long value, bool bAlphaInverse)
	{
		uint32_t ulValue = (uint32_t)value;
		if (bAlphaInverse)
		{
			R = (ulValue >> 24) & 0xFF;
			G = (ulValue >> 16) & 0xFF;
			B = (ulValue >> 8) & 0xFF;
			A = ulValue & 0xFF;
			dwHexColor = Pack(R, G, B, A);
		}
		else
		{
			A = (ulValue >> 24) & 0xFF;
			R = (ulValue >> 16) & 0xFF;
			G = (ulValue >> 8) & 0xFF;
			B = ulValue & 0xFF;
			dwHexColor = ulValue;
		}
	}

	bool operator==(const CColor& c) const
	{
		return R == c.R && G == c.G && B == c.B && A == c.A && dwHexColor == c.dwHexColor;
	}
	bool operator!=(const CColor& c) const { return !(*this == c); }

private:
	static uint32_t Pack(int r, int g, int b, int a)
	{
		return ((uint32_t)(a & 0xFF) << 24) | ((uint32_t)(r & 0xFF) << 16) | ((uint32_t)(g & 0xFF) << 8) |
		       (uint32_t)(b & 0xFF);
	}
};
