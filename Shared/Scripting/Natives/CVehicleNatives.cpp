#include "Scripting/Natives/CVehicleNatives.h"

#include "CCore.h"
#include "Common.h"
#include "CVector3.h"
#include "Entities/CVehicleManager.h"
#include "Resources/CResourceManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"

static CVehicleManager* GetVehicleManager()
{
	return pCore ? pCore->GetVehicleManager() : nullptr;
}

// "createVehicle": model, position, rotation. The vehicle is announced and spawned for
// every connected client and "onVehicleSpawn" is raised before the id comes back;
// INVALID_ENTITY_ID when all slots are taken. It belongs to the calling script's resource
// and goes when that resource stops.
static SQInteger sq_createVehicle(SQVM* pVM)
{
	CScriptNative native(pVM);
	int iModel = 0;
	CVector3 vecPosition, vecRotation;
	CVehicleManager* pVehicleManager = GetVehicleManager();
	if(!native.Read(iModel) || !native.ReadVector(vecPosition) || !native.ReadVector(vecRotation) || !pVehicleManager)
		return native.PushInteger(INVALID_ENTITY_ID);
	CResourceManager* pResourceManager = pCore->GetResourceManager();
	String strOwner = pResourceManager ? pResourceManager->GetResourceOf(native.GetScript()) : String();
	return native.PushUnsigned(pVehicleManager->Add(iModel, vecPosition, vecRotation, strOwner));
}

// "destroyVehicle": false for an id that holds no vehicle.
static SQInteger sq_destroyVehicle(SQVM* pVM)
{
	CScriptNative native(pVM);
	unsigned int uiVehicleId = 0;
	CVehicleManager* pVehicleManager = GetVehicleManager();
	if(!native.Read(uiVehicleId) || !pVehicleManager)
		return native.PushFalse();
	return native.PushBool(pVehicleManager->Remove(uiVehicleId));
}

void CVehicleNatives::Register(CScriptingManager* pScriptingManager)
{
	pScriptingManager->RegisterFunction("createVehicle", sq_createVehicle, 7, "iffffff");
	pScriptingManager->RegisterFunction("destroyVehicle", sq_destroyVehicle, 1, "i");
}
