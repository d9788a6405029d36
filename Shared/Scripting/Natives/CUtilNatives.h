// CUtilNatives: "getPlayerIdFromName", "toRGBA", "fromRGB", "clamp".
#pragma once

class CScriptingManager;

class CUtilNatives
{
public:
	static void Register(CScriptingManager* pManager);
};
