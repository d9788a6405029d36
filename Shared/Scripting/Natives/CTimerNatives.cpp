#include "Scripting/Natives/CTimerNatives.h"

#include <cstdint>

#include "CCore.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"
#include "Timers/CTimerManager.h"

namespace
{
	CTimer* GetTimer(CScriptNative& native)
	{
		unsigned int uiId = (unsigned int)(uintptr_t)native.GetInstance<void>();
		if(uiId == 0 || !pCore || !pCore->GetTimerManager())
			return nullptr;
		return pCore->GetTimerManager()->GetById(uiId);
	}

	SQInteger sq_timer_typeof(SQVM* pVM)
	{
		return CScriptNative(pVM).PushString("timer");
	}

	// "constructor": function, interval, repetitions, then the function's arguments.
	// A script always receives the object; a refused timer shows only as IsActive false.
	SQInteger sq_timer_constructor(SQVM* pVM)
	{
		CScriptNative native(pVM);
		native.SetInstance(nullptr);
		if(native.GetArgumentCount() < 3)
			return native.PushFalse();

		SQObjectPtr function;
		SQInteger iInterval = 0;
		SQInteger iRepetitions = 0;
		if(!native.ReadFunction(function) || !native.Read(iInterval) || !native.Read(iRepetitions))
			return native.PushFalse();

		if(iRepetitions != -1 && iRepetitions < 1)
			return native.PushFalse();

		CSquirrel* pScript = native.GetScript();
		if(!pScript || !pCore || !pCore->GetTimerManager())
			return native.PushFalse();

		CSquirrelArguments* pArguments = new CSquirrelArguments();
		native.ReadRest(*pArguments);

		// The interval and repetitions are 32-bit values; larger ones keep their low bits.
		int iRepeations = iRepetitions > INT32_MAX ? INT32_MAX : (int)iRepetitions;
		CTimer* pTimer = new CTimer(pScript, function, ScriptNarrowInt32(iInterval), iRepeations, pArguments);
		pCore->GetTimerManager()->Add(pTimer);
		native.SetInstance((void*)(uintptr_t)pTimer->GetId());
		return native.PushTrue();
	}

	SQInteger sq_timer_isactive(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CTimer* pTimer = GetTimer(native);
		if(!pTimer)
			return native.PushFalse();
		if(pTimer->IsActive())
			return native.PushTrue();
		native.SetInstance(nullptr);
		return native.PushFalse();
	}

	SQInteger sq_timer_kill(SQVM* pVM)
	{
		CScriptNative native(pVM);
		CTimer* pTimer = GetTimer(native);
		if(!pTimer || !pTimer->IsActive())
			return native.PushFalse();
		pTimer->Kill();
		native.SetInstance(nullptr);
		return native.PushTrue();
	}

	ScriptClassMemberDecl __timer_members[] =
	{
		{"_typeof", sq_timer_typeof, 0, nullptr},
		{"constructor", sq_timer_constructor, -1, nullptr},
		{"IsActive", sq_timer_isactive, 0, nullptr},
		{"Kill", sq_timer_kill, 0, nullptr},
		{nullptr, nullptr, 0, nullptr}
	};

	SquirrelClassDecl __timer_decl = {"timer", nullptr, __timer_members};
}

void CTimerNatives::Register(CScriptingManager* pManager)
{
	pManager->NewClass(&__timer_decl);
}
