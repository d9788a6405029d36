#include "Scripting/Natives/CAreaNatives.h"

#include "CVector3.h"
#include "Math.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptBinder.h"

namespace
{
// "getDistanceBetweenPoints3D": x1, y1, z1, x2, y2, z2
float GetDistanceBetweenPoints3D(CVector3 vecA, CVector3 vecB)
{
	return Math::GetDistanceBetweenPoints(vecA.fX, vecA.fY, vecA.fZ, vecB.fX, vecB.fY, vecB.fZ);
}

// "getDistanceBetweenPoints2D": x1, y1, x2, y2
float GetDistanceBetweenPoints2D(float fX1, float fY1, float fX2, float fY2)
{
	return Math::GetDistanceBetweenPoints(fX1, fY1, fX2, fY2);
}

// "isPointInArea3D": point, minimum corner, maximum corner (inclusive)
bool IsPointInArea3D(CVector3 vecPoint, CVector3 vecMin, CVector3 vecMax)
{
	return Math::IsPointInArea(vecMin, vecMax, vecPoint);
}

// "isPointInArea2D": point x, y; minimum corner x, y; maximum corner x, y (inclusive)
bool IsPointInArea2D(float fX, float fY, float fMinX, float fMinY, float fMaxX, float fMaxY)
{
	return Math::IsPointInArea(fMinX, fMinY, fMaxX, fMaxY, fX, fY);
}

// "isPointInCircle3D": point, centre, radius (strictly inside)
bool IsPointInCircle3D(CVector3 vecPoint, CVector3 vecCentre, float fRadius)
{
	return Math::IsPointInBall(vecCentre, fRadius, vecPoint);
}

// "isPointInCircle2D": point x, y; centre x, y; radius (strictly inside)
bool IsPointInCircle2D(float fX, float fY, float fCentreX, float fCentreY, float fRadius)
{
	return Math::IsPointInBall(fCentreX, fCentreY, fRadius, fX, fY);
}

// "isPointInTube": point, tube base, height, radius
bool IsPointInTube(CVector3 vecPoint, CVector3 vecBase, float fHeight, float fRadius)
{
	return Math::IsPointInTube(vecBase, fHeight, fRadius, vecPoint);
}
} // namespace

void CAreaNatives::Register(CScriptingManager* pManager)
{
	ScriptBind<&GetDistanceBetweenPoints3D>(pManager, "getDistanceBetweenPoints3D");
	ScriptBind<&GetDistanceBetweenPoints2D>(pManager, "getDistanceBetweenPoints2D");
	ScriptBind<&IsPointInArea3D>(pManager, "isPointInArea3D");
	ScriptBind<&IsPointInArea2D>(pManager, "isPointInArea2D");
	ScriptBind<&IsPointInCircle3D>(pManager, "isPointInCircle3D");
	ScriptBind<&IsPointInCircle2D>(pManager, "isPointInCircle2D");
	ScriptBind<&IsPointInTube>(pManager, "isPointInTube");
}
