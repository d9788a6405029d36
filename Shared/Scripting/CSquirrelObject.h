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
// it back (sq_release) when it is reset or destroyed. Every live reference into a
// script's machine is recorded in that machine's CSquirrelReferences; CSquirrel
// calls its ReleaseAll before sq_close, which releases and nulls every reference
// into that machine, so a reference never outlives its machine and never touches a
// closed one. A reference into a machine no script opened (a test's own) is not
// recorded: whoever opened that machine keeps it open while references exist.
//
// Thread-safety: the record is guarded, but the object itself may only be pushed
// on the thread that owns its machine (the main thread).
#pragma once

#include <memory>
#include <mutex>
#include <unordered_set>

#include <squirrel.h>

class CSquirrelObjectRef;

// The live references into one machine. CSquirrel holds it while the machine is open;
// every reference recorded in it shares it, so a reference dropped later (by a worker
// thread's object) still finds its record.
class CSquirrelReferences
{
public:
	// Releases and nulls every reference recorded. Called right before sq_close.
	void ReleaseAll();

private:
	std::mutex m_mutex;
	std::unordered_set<CSquirrelObjectRef*> m_references;

	friend class CSquirrelObjectRef;
};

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
	bool IsNull() const { return !m_pVM || m_object._type == OT_NULL; }
	SQObjectType GetType() const { return m_object._type; }
	const HSQOBJECT& Get() const { return m_object; }
	// The machine that holds the object; null when none.
	SQVM* GetVM() const { return m_pVM; }

	// Whether pVM may use the object: it is its own machine or a thread of it
	// (CSquirrel records the machine as the shared foreign pointer of its state).
	bool BelongsTo(SQVM* pVM) const
	{
		if (IsNull() || !pVM)
			return false;
		return pVM == m_pVM || IsThreadOfMachine(pVM);
	}

	// Pushes the object onto pVM when it belongs there, otherwise pushes null and
	// returns false (an object of one machine is never handed to another one).
	bool Push(SQVM* pVM) const;

	// The very same object (not an equal one).
	bool operator==(const CSquirrelObjectRef& other) const;
	bool operator!=(const CSquirrelObjectRef& other) const { return !(*this == other); }

private:
	SQVM* m_pVM;
	HSQOBJECT m_object;
	// The record of the machine's references; null when not recorded.
	std::shared_ptr<CSquirrelReferences> m_pReferences;

	void Take(SQVM* pVM, const HSQOBJECT& object, std::shared_ptr<CSquirrelReferences> pReferences);
	// Whether pVM is a thread (coroutine) of the object's machine.
	bool IsThreadOfMachine(SQVM* pVM) const;

	friend class CSquirrelReferences;
};

typedef CSquirrelObjectRef SQObjectPtr;
