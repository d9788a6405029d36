// CScriptNative: the typed argument reader and result pusher every script
// function (native) uses, so that each native is "read arguments, look up, act,
// push one result" in a few lines.
//
// A native whose arguments are fixed in number and kind is a plain C++ function
// registered with ScriptBind (ScriptBinder.h), which derives the count, the type
// letters, the reads and the entity lookup from its signature:
//	const char* GetPlayerName(CNetworkPlayer* pPlayer) { return pPlayer->GetNick(); }
//	ScriptBind<&GetPlayerName>(pManager, "getPlayerName");
//
// Hand-written natives are for varying or optional arguments. Read the arguments
// in order with Read(...), which returns false when the argument is missing or of
// the wrong kind; answer with exactly one Push...() and return what it returns
// (1: one result on the stack):
//
//	// "removePlayerWeapon": player id, weapon [, ammunition]
//	SQInteger sq_removePlayerWeapon(SQVM* pVM)
//	{
//		CScriptNative native(pVM);
//		int iCount = native.GetArgumentCount();
//		unsigned int uiPlayerId = 0;
//		int iWeapon = 0, iAmmo = 0;
//		if(iCount < 2 || iCount > 3 || !native.Read(uiPlayerId) || !native.Read(iWeapon) ||
//			(iCount == 3 && !native.Read(iAmmo)))
//			return native.PushFalse();
//		...
//		return native.PushTrue();
//	}
//
// registered with the parameter count and type letters (CScriptingManager.h
// explains both; -1 and "": the native checks everything itself):
//	pManager->RegisterFunction("removePlayerWeapon", sq_removePlayerWeapon, -1, "");
//
// The natives of a file live in an anonymous namespace; only the group's
// Register is visible.
//
// What can pass through a native: the script bounds are C++ exceptions, not
// script errors. CScriptStopped is thrown from the debug hook when a script runs
// out of time or calls too deep, so from any script code a native calls (an
// event it raises, a callback); CScriptMemoryRefused is thrown by the allocator
// when the scripts are over their memory bound, so from anything that allocates
// in the machine: every Push (a string, an array, a table), sq_new*, a
// CSquirrelArgument pushed. Both unwind through the native to the guarded call
// in CSquirrel (no catch in a native, no "catch(...)" that swallows them). A
// native must therefore hold what it owns in objects that free themselves (no
// raw new held across a push or a call into script) and leave the server's state
// whole at every point where it pushes or calls: finish its own change first,
// then push the result. The machine itself needs no care: every machine the
// exception passes through is stopped and closed once it is off the stack.
//
// Integers: script integers are 64-bit here, the server's values 32-bit. Read(int&)
// and Read(unsigned int&) accept -2147483648 to 4294967295 and keep the low 32 bits
// (0xFFFFFFFF reads as -1 or 4294967295), anything else fails the read. When
// pushing, PushInteger(int) gives the value, PushUnsigned(unsigned int) the same
// 32 bits as a signed value (as a 32-bit script machine sees them: 0xFFFFFFFF -> -1),
// PushInteger64 the full 64-bit value for the few results that need it.
//
// Script classes ("xml", "sqlite", "timer"): the instance is argument 0 (the
// receiver); GetInstance/SetInstance reach its user pointer.
//
// Main thread only (a native runs inside its machine's call).
#pragma once

#include <cstdint>
#include <string>

#include <squirrel.h>

#include "CString.h"
#include "Scripting/CSquirrelArguments.h"
#include "Scripting/CSquirrelObject.h"

class CScriptHost;
class CSquirrel;

// The low 32 bits of a script integer, as a signed value.
inline int ScriptNarrowInt32(SQInteger iValue)
{
	return (int)(uint32_t)(uint64_t)iValue;
}

// Whether a script integer is a 32-bit value, signed or unsigned.
inline bool ScriptFitsInt32(SQInteger iValue)
{
	return iValue >= (SQInteger)INT32_MIN && iValue <= (SQInteger)UINT32_MAX;
}

// An unsigned 32-bit value as a 32-bit script machine holds it (bit for bit, signed).
inline SQInteger ScriptFromUInt32(uint32_t uiValue)
{
	return (SQInteger)(int32_t)uiValue;
}

// The owning script of a running machine (also for a thread of it); null when
// the machine belongs to no script a scripting manager lists (CSquirrel::Owner).
CSquirrel* ScriptNativeGetScript(SQVM* pVM);
// The host of the manager that lists the script of the running machine; null when none.
CScriptHost* ScriptNativeGetHost(SQVM* pVM);

class CScriptNative
{
public:
	// iFirstIndex: the stack index of argument 1 (2: index 1 is the receiver).
	explicit CScriptNative(SQVM* pVM, int iFirstIndex = 2)
	    : m_pVM(pVM), m_iFirstIndex(iFirstIndex), m_iNext(iFirstIndex), m_bOk(true)
	{
	}

	SQVM* GetVM() const { return m_pVM; }
	// The script this machine belongs to (null when none).
	CSquirrel* GetScript() const { return ScriptNativeGetScript(m_pVM); }
	// The host of the program running that script (null when none): what script
	// functions reach the program through.
	CScriptHost* GetHost() const { return ScriptNativeGetHost(m_pVM); }

	// Number of script arguments (the receiver not counted).
	int GetArgumentCount() const
	{
		int iCount = (int)sq_gettop(m_pVM) - m_iFirstIndex + 1;
		return iCount > 0 ? iCount : 0;
	}
	// Kind of argument iArgument (1-based); OT_NULL when it is missing.
	SQObjectType GetType(int iArgument) const
	{
		if (iArgument < 1 || iArgument > GetArgumentCount())
			return OT_NULL;
		return sq_gettype(m_pVM, m_iFirstIndex + iArgument - 1);
	}
	// Whether argument iArgument (1-based) is present.
	bool Has(int iArgument) const { return iArgument >= 1 && iArgument <= GetArgumentCount(); }

	// The next Read reads argument iArgument (1-based).
	void SetPosition(int iArgument) { m_iNext = m_iFirstIndex + iArgument - 1; }
	// 1-based number of the argument the next Read reads.
	int GetPosition() const { return m_iNext - m_iFirstIndex + 1; }
	void Skip(int iCount = 1) { m_iNext += iCount; }
	// False once any read has failed.
	bool IsOk() const { return m_bOk; }

	// Each Read takes the next argument; false (and IsOk false) when it is missing
	// or not of the kind named. The position advances either way.
	bool Read(SQInteger& iValue)
	{
		SQInteger idx = Next();
		if (!Present(idx) || sq_gettype(m_pVM, idx) != OT_INTEGER)
			return Fail();
		sq_getinteger(m_pVM, idx, &iValue);
		return true;
	}

	bool Read(int& iValue)
	{
		SQInteger iRaw = 0;
		if (!Read(iRaw) || !ScriptFitsInt32(iRaw))
			return Fail();
		iValue = ScriptNarrowInt32(iRaw);
		return true;
	}

	bool Read(unsigned int& uiValue)
	{
		SQInteger iRaw = 0;
		if (!Read(iRaw) || !ScriptFitsInt32(iRaw))
			return Fail();
		uiValue = (unsigned int)(uint32_t)(uint64_t)iRaw;
		return true;
	}

	// A bool only (an integer is not taken as a bool).
	bool Read(bool& bValue)
	{
		SQInteger idx = Next();
		if (!Present(idx) || sq_gettype(m_pVM, idx) != OT_BOOL)
			return Fail();
		SQBool bRaw = SQFalse;
		sq_getbool(m_pVM, idx, &bRaw);
		bValue = bRaw != SQFalse;
		return true;
	}

	// A float, or an integer converted to float.
	bool Read(float& fValue)
	{
		SQInteger idx = Next();
		SQObjectType type = Present(idx) ? sq_gettype(m_pVM, idx) : OT_NULL;
		if (type != OT_FLOAT && type != OT_INTEGER)
			return Fail();
		SQFloat fRaw = 0;
		sq_getfloat(m_pVM, idx, &fRaw);
		fValue = (float)fRaw;
		return true;
	}

	// A string, all its bytes (NUL bytes included).
	bool Read(String& strValue)
	{
		SQInteger idx = Next();
		if (!Present(idx) || sq_gettype(m_pVM, idx) != OT_STRING)
			return Fail();
		const SQChar* szValue = nullptr;
		sq_getstring(m_pVM, idx, &szValue);
		SQInteger iLength = sq_getsize(m_pVM, idx);
		strValue = String(std::string(szValue ? szValue : "", (szValue && iLength > 0) ? (size_t)iLength : 0));
		return true;
	}

	// A string as the machine holds it; valid while the argument is on the stack.
	bool Read(const char*& szValue)
	{
		SQInteger idx = Next();
		if (!Present(idx) || sq_gettype(m_pVM, idx) != OT_STRING)
			return Fail();
		const SQChar* szRaw = nullptr;
		sq_getstring(m_pVM, idx, &szRaw);
		szValue = szRaw ? szRaw : "";
		return true;
	}

	// A user pointer (a handle the server gave the script earlier).
	bool ReadUserPointer(SQUserPointer& pValue)
	{
		SQInteger idx = Next();
		if (!Present(idx) || sq_gettype(m_pVM, idx) != OT_USERPOINTER ||
		    SQ_FAILED(sq_getuserpointer(m_pVM, idx, &pValue)))
			return Fail();
		return true;
	}

	// A script function or native function, by counted reference.
	bool ReadFunction(SQObjectPtr& function)
	{
		SQInteger idx = Next();
		SQObjectType type = Present(idx) ? sq_gettype(m_pVM, idx) : OT_NULL;
		if (type != OT_CLOSURE && type != OT_NATIVECLOSURE)
			return Fail();
		function = SQObjectPtr::FromStack(m_pVM, idx);
		return !function.IsNull() || Fail();
	}

	// Any object, by counted reference (null is accepted as a null reference).
	bool ReadObject(SQObjectPtr& object)
	{
		SQInteger idx = Next();
		if (!Present(idx))
			return Fail();
		object = SQObjectPtr::FromStack(m_pVM, idx);
		return true;
	}

	// Any capturable value (see CSquirrelArgument::captureFromStack).
	bool ReadValue(CSquirrelArgument& value)
	{
		SQInteger idx = Next();
		if (!Present(idx) || !value.captureFromStack(m_pVM, (int)idx))
			return Fail();
		return true;
	}

	// Every remaining argument; values that cannot be captured are left out.
	void ReadRest(CSquirrelArguments& list)
	{
		SQInteger iTop = sq_gettop(m_pVM);
		for (SQInteger idx = m_iNext; idx <= iTop; ++idx)
			list.captureFromStack(m_pVM, (int)idx);
		m_iNext = (int)iTop + 1;
	}

	// Three numbers into a vector type with fX, fY, fZ (CVector3).
	template <class TVector> bool ReadVector(TVector& vecValue)
	{
		float fX = 0.0f, fY = 0.0f, fZ = 0.0f;
		if (!Read(fX) || !Read(fY) || !Read(fZ))
			return false;
		vecValue.fX = fX;
		vecValue.fY = fY;
		vecValue.fZ = fZ;
		return true;
	}

	// The receiver's instance user pointer (class natives); null when none.
	template <class T> T* GetInstance() const
	{
		SQUserPointer pUserPointer = nullptr;
		if (sq_gettype(m_pVM, 1) != OT_INSTANCE || SQ_FAILED(sq_getinstanceup(m_pVM, 1, &pUserPointer, 0)))
			return nullptr;
		return (T*)pUserPointer;
	}

	// Stores the receiver's instance user pointer, and the hook run when the
	// instance is released (the script drops it or its machine closes).
	bool SetInstance(void* pUserPointer, SQRELEASEHOOK pfnReleaseHook = nullptr)
	{
		if (sq_gettype(m_pVM, 1) != OT_INSTANCE || SQ_FAILED(sq_setinstanceup(m_pVM, 1, (SQUserPointer)pUserPointer)))
			return false;
		sq_setreleasehook(m_pVM, 1, pfnReleaseHook);
		return true;
	}

	// Each Push puts exactly one value on the stack and returns 1, the value a
	// native returns to say "one result".
	SQInteger PushNull()
	{
		sq_pushnull(m_pVM);
		return 1;
	}
	SQInteger PushBool(bool bValue)
	{
		sq_pushbool(m_pVM, bValue ? SQTrue : SQFalse);
		return 1;
	}
	SQInteger PushTrue() { return PushBool(true); }
	SQInteger PushFalse() { return PushBool(false); }
	SQInteger PushInteger(int iValue)
	{
		sq_pushinteger(m_pVM, (SQInteger)iValue);
		return 1;
	}
	SQInteger PushUnsigned(unsigned int uiValue)
	{
		sq_pushinteger(m_pVM, ScriptFromUInt32(uiValue));
		return 1;
	}
	SQInteger PushInteger64(SQInteger iValue)
	{
		sq_pushinteger(m_pVM, iValue);
		return 1;
	}
	SQInteger PushFloat(float fValue)
	{
		sq_pushfloat(m_pVM, (SQFloat)fValue);
		return 1;
	}
	SQInteger PushString(const char* szValue)
	{
		sq_pushstring(m_pVM, szValue ? szValue : "", -1);
		return 1;
	}
	// All bytes of the text, NUL bytes included.
	SQInteger PushString(const String& strValue)
	{
		sq_pushstring(m_pVM, strValue.Get(), (SQInteger)strValue.GetLength());
		return 1;
	}
	SQInteger PushValue(const CSquirrelArgument& value)
	{
		value.push(m_pVM);
		return 1;
	}
	// An array of three floats [x, y, z] from a vector type with fX, fY, fZ.
	template <class TVector> SQInteger PushVector(const TVector& vecValue)
	{
		sq_newarray(m_pVM, 0);
		sq_pushfloat(m_pVM, vecValue.fX);
		sq_arrayappend(m_pVM, -2);
		sq_pushfloat(m_pVM, vecValue.fY);
		sq_arrayappend(m_pVM, -2);
		sq_pushfloat(m_pVM, vecValue.fZ);
		sq_arrayappend(m_pVM, -2);
		return 1;
	}
	// Raises a script error with the message (the call is abandoned); only for
	// what the machine's own checks would refuse. Returns the value to return.
	SQInteger ThrowError(const char* szMessage) { return sq_throwerror(m_pVM, szMessage); }

private:
	SQVM* m_pVM;
	int m_iFirstIndex;
	int m_iNext;
	bool m_bOk;

	SQInteger Next() { return m_iNext++; }
	bool Present(SQInteger idx) const { return idx >= m_iFirstIndex && idx <= sq_gettop(m_pVM); }
	bool Fail()
	{
		m_bOk = false;
		return false;
	}
};
