// CVehicleNatives: the two vehicle script functions that exist only on the server,
// "createVehicle" and "destroyVehicle". Main thread only.
#pragma once

class CScriptingManager;

class CVehicleNatives
{
public:
	static void Register(CScriptingManager* pScriptingManager);
};
