#include "Scripting/Natives/CUtilNatives.h"

#include <cstdint>
#include <cstring>

#include "Common.h"
#include "Math.h"
#include "Scripting/CScriptHost.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptBinder.h"

namespace
{
// "getPlayerIdFromName": exact, case-sensitive; INVALID_ENTITY_ID when nobody has it.
unsigned int GetPlayerIdFromName(CScriptNative& native, const String& strName)
{
	CScriptHost* pHost = native.GetHost();
	return pHost ? pHost->FindPlayerByName(strName) : INVALID_ENTITY_ID;
}

// "toRGBA": 0xAARRGGBB -> [r, g, b, a].
CSquirrelArgument ToRGBA(SQInteger iColour)
{
	uint32_t uiColour = (uint32_t)(uint64_t)iColour;
	CSquirrelArguments* pComponents = new CSquirrelArguments();
	CSquirrelArgument components(pComponents, true);

	for (int iShift : {16, 8, 0, 24})
		pComponents->push((int)((uiColour >> iShift) & 0xFF));

	return components;
}

// "fromRGB": (r, g, b [, a = 255]) -> 0xAARRGGBB as a signed 32-bit value. The
// engine checks nothing here, so the native takes exactly 3 or 4 integers itself.
SQInteger sq_fromRGB(SQVM* pVM)
{
	CScriptNative native(pVM);
	int iCount = native.GetArgumentCount();

	if (iCount != 3 && iCount != 4)
		return native.PushFalse();

	uint32_t uiComponent[4] = {0, 0, 0, 255};

	for (int i = 0; i < iCount; i++)
	{
		SQInteger iValue = 0;

		if (!native.Read(iValue))
			return native.PushFalse();

		uiComponent[i] = (uint32_t)(uint64_t)iValue & 0xFF;
	}

	return native.PushUnsigned((uiComponent[3] << 24) | (uiComponent[0] << 16) | (uiComponent[1] << 8) |
	                           uiComponent[2]);
}

// "clamp": (min, value, max)
float Clamp(float fMin, float fValue, float fMax)
{
	return Math::Clamp(fMin, fValue, fMax);
}
} // namespace

void CUtilNatives::Register(CScriptingManager* pManager)
{
	ScriptBind<&GetPlayerIdFromName, ScriptFailsWith<INVALID_ENTITY_ID>>(pManager, "getPlayerIdFromName");
	ScriptBind<&ToRGBA>(pManager, "toRGBA");
	pManager->RegisterFunction("fromRGB", sq_fromRGB, -1, "");
	ScriptBind<&Clamp>(pManager, "clamp");
}
