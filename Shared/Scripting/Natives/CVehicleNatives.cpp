#include "Scripting/Natives/CVehicleNatives.h"

#include "CCore.h"
#include "Common.h"
#include "CVector3.h"
#include "Entities/CVehicleManager.h"
#include "Resources/CResourceManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptBinder.h"

namespace
{
// "createVehicle": model, position, rotation. The vehicle is announced and spawned for
// every connected client and "onVehicleSpawn" is raised before the id comes back;
// INVALID_ENTITY_ID when all slots are taken. It belongs to the calling script's resource
// and goes when that resource stops.
std::optional<unsigned int> CreateVehicle(CScriptNative& native, int iModel, CVector3 vecPosition, CVector3 vecRotation)
{
	CVehicleManager* pVehicleManager = Core::Vehicles();
	if (!pVehicleManager)
		return std::nullopt;
	String strOwner = CResourceManager::OwnerOf(native.GetScript());
	return pVehicleManager->Add(iModel, vecPosition, vecRotation, strOwner);
}

// "destroyVehicle": false for an id that holds no vehicle.
bool DestroyVehicle(unsigned int uiVehicleId)
{
	CVehicleManager* pVehicleManager = Core::Vehicles();
	return pVehicleManager && pVehicleManager->Remove(uiVehicleId);
}
} // namespace

void CVehicleNatives::Register(CScriptingManager* pManager)
{
	ScriptBind<&CreateVehicle, ScriptFailsWith<INVALID_ENTITY_ID>>(pManager, "createVehicle");
	ScriptBind<&DestroyVehicle>(pManager, "destroyVehicle");
}
