// CAreaNatives: distances and containment tests: "getDistanceBetweenPoints3D/2D",
// "isPointInArea3D/2D", "isPointInCircle3D/2D", "isPointInTube". Every argument is a float.
#pragma once

class CScriptingManager;

class CAreaNatives
{
public:
	static void Register(CScriptingManager* pManager);
};
