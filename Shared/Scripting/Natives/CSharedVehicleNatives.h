// CSharedVehicleNatives: the 27 vehicle script functions the client modification offers
// under the same names. Each looks the vehicle up and calls the vehicle object, which
// sends the RPCs; an id that holds no vehicle answers false. Main thread only.
#pragma once

class CScriptingManager;

class CSharedVehicleNatives
{
public:
	static void Register(CScriptingManager* pScriptingManager);
};
