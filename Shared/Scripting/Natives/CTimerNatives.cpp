#include "Scripting/Natives/CTimerNatives.h"

#include <cstdint>

#include "Scripting/CScriptHost.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptBinder.h"
#include "Timers/CTimerManager.h"

// The instance holds its timer's id; an id of a timer that ended (or none) fails the read.
template <> struct ScriptReceiver<CTimer>
{
	static constexpr bool bDeclared = true;
	static CTimer* Get(CScriptNative& native)
	{
		unsigned int uiId = (unsigned int)(uintptr_t)native.GetInstance<void>();
		CScriptHost* pHost = uiId != 0 ? native.GetHost() : nullptr;
		return pHost ? pHost->GetTimers().GetById(uiId) : nullptr;
	}
};

namespace
{
const char* TypeOf()
{
	return "timer";
}

// "constructor": function, interval, repetitions, then the function's arguments.
// A script always receives the object; a refused timer shows only as IsActive false.
SQInteger sq_timer_constructor(SQVM* pVM)
{
	CScriptNative native(pVM);
	native.SetInstance(nullptr);
	if (native.GetArgumentCount() < 3)
		return native.PushFalse();

	SQObjectPtr function;
	SQInteger iInterval = 0;
	SQInteger iRepetitions = 0;
	if (!native.ReadFunction(function) || !native.Read(iInterval) || !native.Read(iRepetitions))
		return native.PushFalse();

	if (iRepetitions != -1 && iRepetitions < 1)
		return native.PushFalse();

	CSquirrel* pScript = native.GetScript();
	if (!pScript)
		return native.PushFalse();

	CSquirrelArguments* pArguments = new CSquirrelArguments();
	native.ReadRest(*pArguments);

	// The interval and repetitions are 32-bit values; larger ones keep their low bits.
	int iRepeations = iRepetitions > INT32_MAX ? INT32_MAX : (int)iRepetitions;
	CTimer* pTimer = new CTimer(pScript, function, ScriptNarrowInt32(iInterval), iRepeations, pArguments);
	pScript->GetManager()->GetHost().GetTimers().Add(pTimer);
	native.SetInstance((void*)(uintptr_t)pTimer->GetId());
	return native.PushTrue();
}

// IsActive(): an ended timer lets go of its id.
bool IsActive(CScriptNative& native, CTimer* pTimer)
{
	if (pTimer->IsActive())
		return true;
	native.SetInstance(nullptr);
	return false;
}

bool Kill(CScriptNative& native, CTimer* pTimer)
{
	if (!pTimer->IsActive())
		return false;
	pTimer->Kill();
	native.SetInstance(nullptr);
	return true;
}

ScriptClassMemberDecl __timer_members[] = {ScriptMember<&TypeOf>("_typeof"),
                                           {"constructor", sq_timer_constructor, -1, nullptr},
                                           ScriptMember<&IsActive>("IsActive"),
                                           ScriptMember<&Kill>("Kill"),
                                           {nullptr, nullptr, 0, nullptr}};

SquirrelClassDecl __timer_decl = {"timer", nullptr, __timer_members};
} // namespace

void CTimerNatives::Register(CScriptingManager* pManager)
{
	pManager->NewClass(&__timer_decl);
}
