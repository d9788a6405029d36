// CBlipNatives: "createBlip" and "destroyBlip". Main thread only.
#pragma once

class CScriptingManager;

class CBlipNatives
{
public:
	static void Register(CScriptingManager* pScriptingManager);
};
