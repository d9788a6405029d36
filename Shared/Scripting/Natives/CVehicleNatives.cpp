#include "Scripting/Natives/CVehicleNatives.h"

#include "Common.h"
#include "CVector3.h"
#include "Entities/CVehicleManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CServerScriptHost.h"
#include "Scripting/ScriptBinder.h"

namespace
{
// "createVehicle": model, position, rotation. The vehicle is announced and spawned for
// every connected client and "onVehicleSpawn" is raised before the id comes back;
// INVALID_ENTITY_ID when all slots are taken. It belongs to the calling script's resource
// and goes when that resource stops.
std::optional<unsigned int> CreateVehicle(CScriptNative& native, int iModel, CVector3 vecPosition, CVector3 vecRotation)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (!pHost)
		return std::nullopt;
	String strOwner = pHost->GetResourceOf(*native.GetScript());
	return pHost->GetVehicles().Add(iModel, vecPosition, vecRotation, strOwner);
}

// "destroyVehicle": false for an id that holds no vehicle.
bool DestroyVehicle(CScriptNative& native, unsigned int uiVehicleId)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	return pHost && pHost->GetVehicles().Remove(uiVehicleId);
}
} // namespace

void CVehicleNatives::Register(CScriptingManager* pManager)
{
	ScriptBind<&CreateVehicle, ScriptFailsWith<INVALID_ENTITY_ID>>(pManager, "createVehicle");
	ScriptBind<&DestroyVehicle>(pManager, "destroyVehicle");
}
