// ScriptBind: registers a script function from the C++ signature of the function
// that does its work, so that the parameter count, the type letters, the argument
// reads, the entity lookup and the answer to a failed read all come from one place
// and cannot disagree.
//
//	// "getVehicleModel": vehicle id -> model, or false
//	int GetVehicleModel(CNetworkVehicle* pVehicle) { return pVehicle->GetModel(); }
//	...
//	ScriptBind<&GetVehicleModel>(pManager, "getVehicleModel"); // 1, "i"
//	ScriptMember<&Save>("save") // a member of a class declaration
//
// Parameters, in script order (each adds its letters to the type mask):
//   int, unsigned int    "i", a 32-bit value (ScriptNative.h: Read(int&))
//   SQInteger            "i", the script's full 64-bit integer
//   bool "b"; float "f"; const char* / String (by value or const&) "s"
//   CVector3             "fff", three numbers
//   T* (an entity class) "i", the id, looked up with ScriptEntity<T>::Find; an id
//                        that names no entity is a failed read
//   CScriptNative&       no letter: the call itself (the calling script, the VM),
//                        allowed as the first parameter only
//   T* (a ScriptReceiver) no letter: the object of a class member's receiver
//   any other type       with its own ScriptBinding::Argument (letters, count,
//                        read), as the node handles ("p") of CXMLNatives.cpp
// Result (one value is pushed):
//   bool, int (PushInteger), unsigned int (PushUnsigned), SQInteger (PushInteger64),
//   float, String, const char*, CVector3 (an array [x, y, z]), CSquirrelArgument
//   void                 true once the function has run
//   std::optional<T>     empty: the failure answer, else T as above
// Failure answer (a read failed, or an empty optional): false, unless the second
// template argument names another (ScriptFailsWith<INVALID_ENTITY_ID>).
//
// Every argument is read and every entity looked up before the function runs, so
// a failed read has no side effect. The script bounds may still end the call by
// exception while the function runs or its result is pushed: ScriptNative.h says
// which and what the function must leave consistent. Functions that take a varying number of
// arguments, optional ones or values of any kind keep a hand-written native and
// register with RegisterFunction (see ScriptNative.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "CString.h"
#include "CVector3.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"

// The entity a script names by id; specialised beside the natives of each entity
// kind with a static T* Find(CScriptNative& native, unsigned int uiId), null when the
// id names none (the native's host holds the entities).
template <class T> struct ScriptEntity;

// The object of a script class its members work on (argument 0, the receiver);
// specialised beside the class's members with bDeclared true and a static
// T* Get(CScriptNative&), null when the receiver holds none (a failed read).
template <class T> struct ScriptReceiver
{
	static constexpr bool bDeclared = false;
};

// The failure answer false (the default).
struct ScriptFailsFalse
{
	static SQInteger Push(CScriptNative& native) { return native.PushFalse(); }
};

// The failure answer: the integer iValue.
template <int iValue> struct ScriptFailsWith
{
	static SQInteger Push(CScriptNative& native) { return native.PushInteger(iValue); }
};

namespace ScriptBinding
{
// How one parameter type is read: its type letters, how many script arguments
// it takes (iCount, one per letter), what holds it while the call is prepared
// and how the function gets it.
template <class T, class = void> struct Argument;

template <class T> struct Plain
{
	static constexpr int iCount = 1;
	using Storage = T;
	static const T& Get(Storage& value) { return value; }
	static bool Read(CScriptNative& native, Storage& value) { return native.Read(value); }
};

template <> struct Argument<int> : Plain<int>
{
	static constexpr const char* szMask = "i";
};
template <> struct Argument<unsigned int> : Plain<unsigned int>
{
	static constexpr const char* szMask = "i";
};
template <> struct Argument<SQInteger> : Plain<SQInteger>
{
	static constexpr const char* szMask = "i";
};
template <> struct Argument<bool> : Plain<bool>
{
	static constexpr const char* szMask = "b";
};
template <> struct Argument<float> : Plain<float>
{
	static constexpr const char* szMask = "f";
};
template <> struct Argument<const char*> : Plain<const char*>
{
	static constexpr const char* szMask = "s";
};

template <> struct Argument<String> : Plain<String>
{
	static constexpr const char* szMask = "s";
};

template <> struct Argument<CVector3>
{
	static constexpr const char* szMask = "fff";
	static constexpr int iCount = 3;
	using Storage = CVector3;
	static const CVector3& Get(Storage& value) { return value; }
	static bool Read(CScriptNative& native, Storage& value) { return native.ReadVector(value); }
};

template <> struct Argument<CScriptNative>
{
	static constexpr const char* szMask = "";
	static constexpr int iCount = 0;
	using Storage = CScriptNative*;
	static CScriptNative& Get(Storage& pNative) { return *pNative; }
	static bool Read(CScriptNative& native, Storage& pNative)
	{
		pNative = &native;
		return true;
	}
};

template <class T> struct Argument<T*, std::enable_if_t<ScriptReceiver<T>::bDeclared>>
{
	static constexpr const char* szMask = "";
	static constexpr int iCount = 0;
	using Storage = T*;
	static T* Get(Storage& pObject) { return pObject; }
	static bool Read(CScriptNative& native, Storage& pObject)
	{
		pObject = ScriptReceiver<T>::Get(native);
		return pObject != nullptr;
	}
};

template <class T> struct Argument<T*, std::enable_if_t<std::is_class_v<T> && !ScriptReceiver<T>::bDeclared>>
{
	static constexpr const char* szMask = "i";
	static constexpr int iCount = 1;
	using Storage = T*;
	static T* Get(Storage& pEntity) { return pEntity; }
	static bool Read(CScriptNative& native, Storage& pEntity)
	{
		unsigned int uiId = 0;
		if (!native.Read(uiId))
			return false;
		pEntity = ScriptEntity<T>::Find(native, uiId);
		return pEntity != nullptr;
	}
};

template <class T> using ArgumentOf = Argument<std::remove_cv_t<std::remove_reference_t<T>>>;

inline SQInteger Push(CScriptNative& native, bool bValue)
{
	return native.PushBool(bValue);
}
inline SQInteger Push(CScriptNative& native, int iValue)
{
	return native.PushInteger(iValue);
}
inline SQInteger Push(CScriptNative& native, unsigned int uiValue)
{
	return native.PushUnsigned(uiValue);
}
inline SQInteger Push(CScriptNative& native, SQInteger iValue)
{
	return native.PushInteger64(iValue);
}
inline SQInteger Push(CScriptNative& native, float fValue)
{
	return native.PushFloat(fValue);
}
inline SQInteger Push(CScriptNative& native, const char* szValue)
{
	return native.PushString(szValue);
}
inline SQInteger Push(CScriptNative& native, const String& strValue)
{
	return native.PushString(strValue);
}
inline SQInteger Push(CScriptNative& native, const CVector3& vecValue)
{
	return native.PushVector(vecValue);
}
inline SQInteger Push(CScriptNative& native, const CSquirrelArgument& value)
{
	return native.PushValue(value);
}

template <class TFail, class TResult> SQInteger PushResult(CScriptNative& native, const std::optional<TResult>& result)
{
	if (!result)
		return TFail::Push(native);
	return Push(native, *result);
}

template <class TFail, class TResult> SQInteger PushResult(CScriptNative& native, const TResult& result)
{
	return Push(native, result);
}

template <class TSignature> struct Signature;

template <class TResult, class... TArguments> struct Signature<TResult (*)(TArguments...)>
{
	static constexpr int iCount = (0 + ... + ArgumentOf<TArguments>::iCount);

	static String Mask()
	{
		std::string strMask;
		(strMask.append(ArgumentOf<TArguments>::szMask), ...);
		return String(strMask);
	}

	template <auto pfnFunction, class TFail> static SQInteger Call(SQVM* pVM)
	{
		return CallWith<pfnFunction, TFail>(pVM, std::index_sequence_for<TArguments...>());
	}

	template <auto pfnFunction, class TFail, std::size_t... iIndex>
	static SQInteger CallWith(SQVM* pVM, std::index_sequence<iIndex...>)
	{
		CScriptNative native(pVM);
		std::tuple<typename ArgumentOf<TArguments>::Storage...> values{};
		// In order, stopping at the first failed read.
		bool bRead = (true && ... && ArgumentOf<TArguments>::Read(native, std::get<iIndex>(values)));
		if (!bRead)
			return TFail::Push(native);
		if constexpr (std::is_void_v<TResult>)
		{
			pfnFunction(ArgumentOf<TArguments>::Get(std::get<iIndex>(values))...);
			return native.PushTrue();
		}
		else
			return PushResult<TFail>(native, pfnFunction(ArgumentOf<TArguments>::Get(std::get<iIndex>(values))...));
	}
};
} // namespace ScriptBinding

// The machine's native for pfnFunction (what ScriptBind registers).
template <auto pfnFunction, class TFail = ScriptFailsFalse> SQInteger ScriptBound(SQVM* pVM)
{
	return ScriptBinding::Signature<decltype(pfnFunction)>::template Call<pfnFunction, TFail>(pVM);
}

// The parameter count and type letters ScriptBind registers for pfnFunction.
template <auto pfnFunction> int ScriptBoundCount()
{
	return ScriptBinding::Signature<decltype(pfnFunction)>::iCount;
}
template <auto pfnFunction> String ScriptBoundMask()
{
	return ScriptBinding::Signature<decltype(pfnFunction)>::Mask();
}

template <auto pfnFunction, class TFail = ScriptFailsFalse>
void ScriptBind(CScriptingManager* pManager, const char* szName)
{
	pManager->RegisterFunction(szName, &ScriptBound<pfnFunction, TFail>, ScriptBoundCount<pfnFunction>(),
	                           ScriptBoundMask<pfnFunction>());
}

// The member of a script class (SquirrelClassDecl) for pfnFunction, its count and
// letters derived as ScriptBind derives them; the receiver is a T* parameter of a
// type with a ScriptReceiver.
template <auto pfnFunction, class TFail = ScriptFailsFalse> ScriptClassMemberDecl ScriptMember(const char* szName)
{
	static const std::string strMask = ScriptBoundMask<pfnFunction>().Get();
	return {szName, &ScriptBound<pfnFunction, TFail>, ScriptBoundCount<pfnFunction>(),
	        strMask.empty() ? nullptr : strMask.c_str()};
}
