// CSquirrelObjectRef (also known as SQObjectPtr): a counted reference to one
// object of a script machine.
//
// The Squirrel library has an internal class of its own named SQObjectPtr; a class
// of ours with that name would interpose on the library's own symbols (the server
// exports its symbols for modules), so ours is CSquirrelObjectRef and SQObjectPtr
// is only a type alias of it.
//
// Handlers, timers, values and web requests keep script functions and instances
// alive through this class: it takes a Squirrel reference (sq_addref) and gives
// it back (sq_release) when it is reset or destroyed. Every live reference is
// recorded per machine; CSquirrel::Unload calls ReleaseAll before sq_close, which
// releases and nulls every reference into that machine, so a reference never
// outlives its machine and never touches a closed one.
//
// Thread-safety: the record is guarded, but the object itself may only be pushed
// on the thread that owns its machine (the main thread).
#pragma once

#include <squirrel.h>

class CSquirrelObjectRef
{
public:
	CSquirrelObjectRef();
	// References the object; nothing is taken when pVM is null or the object is null.
	CSquirrelObjectRef(SQVM* pVM, const HSQOBJECT& object);
	CSquirrelObjectRef(const CSquirrelObjectRef& other);
	CSquirrelObjectRef(CSquirrelObjectRef&& other) noexcept;
	~CSquirrelObjectRef();

	CSquirrelObjectRef& operator=(const CSquirrelObjectRef& other);
	CSquirrelObjectRef& operator=(CSquirrelObjectRef&& other) noexcept;

	// The object at stack index idx of pVM (null when the index is invalid).
	static CSquirrelObjectRef FromStack(SQVM* pVM, SQInteger idx);

	// Gives the reference back and becomes null.
	void Reset();

	// True when no object is held (also after its machine was closed).
	bool IsNull() const;
	SQObjectType GetType() const { return m_object._type; }
	const HSQOBJECT& Get() const { return m_object; }
	// The machine that holds the object; null when none.
	SQVM* GetVM() const { return m_pVM; }

	// Whether pVM may use the object: it is its own machine or a thread of it
	// (CSquirrel records the machine as the shared foreign pointer of its state).
	bool BelongsTo(SQVM* pVM) const;

	// Pushes the object onto pVM when it belongs there, otherwise pushes null and
	// returns false (an object of one machine is never handed to another one).
	bool Push(SQVM* pVM) const;

	// The very same object (not an equal one).
	bool operator==(const CSquirrelObjectRef& other) const;
	bool operator!=(const CSquirrelObjectRef& other) const { return !(*this == other); }

	// Releases and nulls every reference into pVM. Called right before sq_close.
	static void ReleaseAll(SQVM* pVM);

private:
	SQVM* m_pVM;
	HSQOBJECT m_object;

	void Take(SQVM* pVM, const HSQOBJECT& object);
};

typedef CSquirrelObjectRef SQObjectPtr;
