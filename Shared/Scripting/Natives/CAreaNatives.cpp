#include "Scripting/Natives/CAreaNatives.h"

#include "CVector3.h"
#include "Math.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"

namespace
{
	// Reads iCount floats in order; false when any is missing.
	bool ReadFloats(CScriptNative& native, float* pfValues, int iCount)
	{
		for(int i = 0; i < iCount; i++)
		{
			if(!native.Read(pfValues[i]))
				return false;
		}

		return true;
	}

	// "getDistanceBetweenPoints3D": x1, y1, z1, x2, y2, z2
	SQInteger sq_getDistanceBetweenPoints3D(SQVM* pVM)
	{
		CScriptNative native(pVM);
		float f[6];

		if(!ReadFloats(native, f, 6))
			return native.PushFalse();

		return native.PushFloat(Math::GetDistanceBetweenPoints(f[0], f[1], f[2], f[3], f[4], f[5]));
	}

	// "getDistanceBetweenPoints2D": x1, y1, x2, y2
	SQInteger sq_getDistanceBetweenPoints2D(SQVM* pVM)
	{
		CScriptNative native(pVM);
		float f[4];

		if(!ReadFloats(native, f, 4))
			return native.PushFalse();

		return native.PushFloat(Math::GetDistanceBetweenPoints(f[0], f[1], f[2], f[3]));
	}

	// "isPointInArea3D": point, minimum corner, maximum corner (inclusive)
	SQInteger sq_isPointInArea3D(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CVector3 vecPoint, vecMin, vecMax;

		if(!native.ReadVector(vecPoint) || !native.ReadVector(vecMin) || !native.ReadVector(vecMax))
			return native.PushFalse();

		return native.PushBool(Math::IsPointInArea(vecMin, vecMax, vecPoint));
	}

	// "isPointInArea2D": point x, y; minimum corner x, y; maximum corner x, y (inclusive)
	SQInteger sq_isPointInArea2D(SQVM* pVM)
	{
		CScriptNative native(pVM);
		float f[6];

		if(!ReadFloats(native, f, 6))
			return native.PushFalse();

		return native.PushBool(Math::IsPointInArea(f[2], f[3], f[4], f[5], f[0], f[1]));
	}

	// "isPointInCircle3D": point, centre, radius (strictly inside)
	SQInteger sq_isPointInCircle3D(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CVector3 vecPoint, vecCentre;
		float fRadius = 0.0f;

		if(!native.ReadVector(vecPoint) || !native.ReadVector(vecCentre) || !native.Read(fRadius))
			return native.PushFalse();

		return native.PushBool(Math::IsPointInBall(vecCentre, fRadius, vecPoint));
	}

	// "isPointInCircle2D": point x, y; centre x, y; radius (strictly inside)
	SQInteger sq_isPointInCircle2D(SQVM* pVM)
	{
		CScriptNative native(pVM);
		float f[5];

		if(!ReadFloats(native, f, 5))
			return native.PushFalse();

		return native.PushBool(Math::IsPointInBall(f[2], f[3], f[4], f[0], f[1]));
	}

	// "isPointInTube": point, tube base, height, radius
	SQInteger sq_isPointInTube(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CVector3 vecPoint, vecBase;
		float fHeight = 0.0f, fRadius = 0.0f;

		if(!native.ReadVector(vecPoint) || !native.ReadVector(vecBase) || !native.Read(fHeight) || !native.Read(fRadius))
			return native.PushFalse();

		return native.PushBool(Math::IsPointInTube(vecBase, fHeight, fRadius, vecPoint));
	}
}

void CAreaNatives::Register(CScriptingManager* pManager)
{
	pManager->RegisterFunction("getDistanceBetweenPoints3D", sq_getDistanceBetweenPoints3D, 6, "ffffff");
	pManager->RegisterFunction("getDistanceBetweenPoints2D", sq_getDistanceBetweenPoints2D, 4, "ffff");
	pManager->RegisterFunction("isPointInArea3D", sq_isPointInArea3D, 9, "fffffffff");
	pManager->RegisterFunction("isPointInArea2D", sq_isPointInArea2D, 6, "ffffff");
	pManager->RegisterFunction("isPointInCircle3D", sq_isPointInCircle3D, 7, "fffffff");
	pManager->RegisterFunction("isPointInCircle2D", sq_isPointInCircle2D, 5, "fffff");
	pManager->RegisterFunction("isPointInTube", sq_isPointInTube, 8, "ffffffff");
}
