#include "Scripting/Natives/CUtilNatives.h"

#include <cstdint>
#include <cstring>

#include "CCore.h"
#include "Common.h"
#include "Entities/CPlayerManager.h"
#include "Math.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"

namespace
{
	// "getPlayerIdFromName": exact, case-sensitive; INVALID_ENTITY_ID when nobody has it.
	SQInteger sq_getPlayerIdFromName(SQVM* pVM)
	{
		CScriptNative native(pVM);
		String strName;
		CPlayerManager* pPlayerManager = pCore ? pCore->GetPlayerManager() : nullptr;

		if(native.Read(strName) && pPlayerManager)
		{
			for(EntityId playerId = 0; playerId < MAX_PLAYERS; playerId++)
			{
				CNetworkPlayer* pPlayer = pPlayerManager->Get(playerId);

				if(pPlayer && pPlayer->GetNick() && strName == pPlayer->GetNick())
					return native.PushUnsigned(playerId);
			}
		}

		return native.PushUnsigned(INVALID_ENTITY_ID);
	}

	// "toRGBA": 0xAARRGGBB -> [r, g, b, a].
	SQInteger sq_toRGBA(SQVM* pVM)
	{
		CScriptNative native(pVM);
		SQInteger iColour = 0;

		if(!native.Read(iColour))
			return native.PushFalse();

		uint32_t uiColour = (uint32_t)(uint64_t)iColour;
		sq_newarray(pVM, 0);

		for(int iShift : { 16, 8, 0, 24 })
		{
			sq_pushinteger(pVM, (SQInteger)((uiColour >> iShift) & 0xFF));
			sq_arrayappend(pVM, -2);
		}

		return 1;
	}

	// "fromRGB": (r, g, b [, a = 255]) -> 0xAARRGGBB as a signed 32-bit value. The
	// engine checks nothing here, so the native takes exactly 3 or 4 integers itself.
	SQInteger sq_fromRGB(SQVM* pVM)
	{
		CScriptNative native(pVM);
		int iCount = native.GetArgumentCount();

		if(iCount != 3 && iCount != 4)
			return native.PushFalse();

		uint32_t uiComponent[4] = { 0, 0, 0, 255 };

		for(int i = 0; i < iCount; i++)
		{
			SQInteger iValue = 0;

			if(!native.Read(iValue))
				return native.PushFalse();

			uiComponent[i] = (uint32_t)(uint64_t)iValue & 0xFF;
		}

		return native.PushUnsigned((uiComponent[3] << 24) | (uiComponent[0] << 16) | (uiComponent[1] << 8) | uiComponent[2]);
	}

	// "clamp": (min, value, max)
	SQInteger sq_clamp(SQVM* pVM)
	{
		CScriptNative native(pVM);
		float fMin = 0.0f, fValue = 0.0f, fMax = 0.0f;

		if(!native.Read(fMin) || !native.Read(fValue) || !native.Read(fMax))
			return native.PushFalse();

		return native.PushFloat(Math::Clamp(fMin, fValue, fMax));
	}
}

void CUtilNatives::Register(CScriptingManager* pManager)
{
	pManager->RegisterFunction("getPlayerIdFromName", sq_getPlayerIdFromName, 1, "s");
	pManager->RegisterFunction("toRGBA", sq_toRGBA, 1, "i");
	pManager->RegisterFunction("fromRGB", sq_fromRGB, -1, "");
	pManager->RegisterFunction("clamp", sq_clamp, 3, "fff");
}
