#include "Scripting/Natives/CBlipNatives.h"

#include "CCore.h"
#include "Common.h"
#include "Entities/CBlipManager.h"
#include "Resources/CResourceManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"

static CBlipManager* GetBlipManager()
{
	return pCore ? pCore->GetBlipManager() : nullptr;
}

// "createBlip": x, y, library, icon. Every connected client has the blip by the time the
// id (0 to 255) comes back; INVALID_ENTITY_ID when 256 blips exist. It belongs to the
// calling script's resource and goes when that resource stops.
static SQInteger sq_createBlip(SQVM* pVM)
{
	CScriptNative native(pVM);
	float fX = 0.0f, fY = 0.0f;
	int iLibrary = 0, iIcon = 0;
	CBlipManager* pBlipManager = GetBlipManager();
	if(!native.Read(fX) || !native.Read(fY) || !native.Read(iLibrary) || !native.Read(iIcon) || !pBlipManager)
		return native.PushInteger(INVALID_ENTITY_ID);
	CResourceManager* pResourceManager = pCore->GetResourceManager();
	String strOwner = pResourceManager ? pResourceManager->GetResourceOf(native.GetScript()) : String();
	return native.PushUnsigned(pBlipManager->Add(fX, fY, iLibrary, iIcon, strOwner));
}

// "destroyBlip": false for an id that holds no blip.
static SQInteger sq_destroyBlip(SQVM* pVM)
{
	CScriptNative native(pVM);
	unsigned int uiBlipId = 0;
	CBlipManager* pBlipManager = GetBlipManager();
	if(!native.Read(uiBlipId) || !pBlipManager)
		return native.PushFalse();
	return native.PushBool(pBlipManager->Remove(uiBlipId));
}

void CBlipNatives::Register(CScriptingManager* pScriptingManager)
{
	pScriptingManager->RegisterFunction("createBlip", sq_createBlip, 4, "ffii");
	pScriptingManager->RegisterFunction("destroyBlip", sq_destroyBlip, 1, "i");
}
