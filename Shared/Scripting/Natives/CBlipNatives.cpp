#include "Scripting/Natives/CBlipNatives.h"

#include "Common.h"
#include "Entities/CBlipManager.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CServerScriptHost.h"
#include "Scripting/ScriptBinder.h"

namespace
{
// "createBlip": x, y, library, icon. Every connected client has the blip by the time the
// id (0 to 255) comes back; INVALID_ENTITY_ID when 256 blips exist. It belongs to the
// calling script's resource and goes when that resource stops.
std::optional<unsigned int> CreateBlip(CScriptNative& native, float fX, float fY, int iLibrary, int iIcon)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	if (!pHost)
		return std::nullopt;
	String strOwner = pHost->GetResourceOf(*native.GetScript());
	return pHost->GetBlips().Add(fX, fY, iLibrary, iIcon, strOwner);
}

// "destroyBlip": false for an id that holds no blip.
bool DestroyBlip(CScriptNative& native, unsigned int uiBlipId)
{
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	return pHost && pHost->GetBlips().Remove(uiBlipId);
}
} // namespace

void CBlipNatives::Register(CScriptingManager* pManager)
{
	ScriptBind<&CreateBlip, ScriptFailsWith<INVALID_ENTITY_ID>>(pManager, "createBlip");
	ScriptBind<&DestroyBlip>(pManager, "destroyBlip");
}
