// CScriptInstances<T>: the native objects of one script class (an "xml"
// document, an "sqlite" connection) that are alive now, one per instance.
//
// A receiver's user pointer is used only after it was found in the set, so an
// instance of another class passed as "this" is never taken for a T. The set is
// never destroyed: release hooks may still run while the process exits.
//
// Main thread only.
#pragma once

#include <unordered_set>

#include "Scripting/ScriptNative.h"

template <class T> class CScriptInstances
{
public:
	// The receiver's T; null when the receiver holds none of this class.
	static T* Get(CScriptNative& native)
	{
		T* pObject = native.GetInstance<T>();

		if (!pObject || !Live().count(pObject))
			return nullptr;

		return pObject;
	}

	// Binds pObject (ownership passes here) to the receiver, to be destroyed
	// when the instance is released. Calling a constructor again on a live
	// instance replaces its object and destroys the old one. On false pObject
	// has been destroyed and the receiver keeps what it had.
	static bool Attach(CScriptNative& native, T* pObject)
	{
		T* pOld = Get(native);
		Live().insert(pObject);

		if (!native.SetInstance(pObject, Release))
		{
			Live().erase(pObject);
			delete pObject;
			return false;
		}

		if (pOld && Live().erase(pOld))
			delete pOld;

		return true;
	}

private:
	static std::unordered_set<T*>& Live()
	{
		static std::unordered_set<T*>& live = *new std::unordered_set<T*>();
		return live;
	}

	static SQInteger Release(SQUserPointer pUserPointer, SQInteger)
	{
		T* pObject = (T*)pUserPointer;

		if (Live().erase(pObject))
			delete pObject;

		return 1;
	}
};
