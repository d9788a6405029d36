/*
 * Holds counted references to script objects and records each one in its machine's shared
 * CSquirrelReferences, so that closing a machine can release them first. Take adds a reference and
 * Reset gives it back. Copies, moves and assignments are built from those two, while ReleaseAll
 * releases and nulls the recorded references from outside, under the same mutex.
 */
#include "Scripting/CSquirrelObject.h"

#include "Scripting/CSquirrel.h"

CSquirrelObjectRef::CSquirrelObjectRef() : m_pVM(nullptr)
{
	sq_resetobject(&m_object);
}

CSquirrelObjectRef::CSquirrelObjectRef(SQVM* pVM, const HSQOBJECT& object) : m_pVM(nullptr)
{
	sq_resetobject(&m_object);
	CSquirrel* pScript = CSquirrel::FromVM(pVM);
	// A machine with no CSquirrel behind it gives an unrecorded reference.
	Take(pVM, object, pScript ? pScript->GetReferences() : nullptr);
}

CSquirrelObjectRef::CSquirrelObjectRef(const CSquirrelObjectRef& other) : m_pVM(nullptr)
{
	sq_resetobject(&m_object);
	// A copy takes a reference of its own and joins the same record as other.
	Take(other.m_pVM, other.m_object, other.m_pReferences);
}

CSquirrelObjectRef::CSquirrelObjectRef(CSquirrelObjectRef&& other) noexcept : m_pVM(nullptr)
{
	sq_resetobject(&m_object);
	Take(other.m_pVM, other.m_object, other.m_pReferences);
	other.Reset();
}

CSquirrelObjectRef::~CSquirrelObjectRef()
{
	Reset();
}

CSquirrelObjectRef& CSquirrelObjectRef::operator=(const CSquirrelObjectRef& other)
{
	if (this != &other)
	{
		// The copy takes the new reference before this one is given back, which keeps the object
		// alive when both already hold it.
		CSquirrelObjectRef copy(other);
		Reset();
		Take(copy.m_pVM, copy.m_object, copy.m_pReferences);
	}
	return *this;
}

CSquirrelObjectRef& CSquirrelObjectRef::operator=(CSquirrelObjectRef&& other) noexcept
{
	if (this != &other)
	{
		Reset();
		Take(other.m_pVM, other.m_object, other.m_pReferences);
		other.Reset();
	}
	return *this;
}

CSquirrelObjectRef CSquirrelObjectRef::FromStack(SQVM* pVM, SQInteger idx)
{
	if (!pVM)
		return CSquirrelObjectRef();

	HSQOBJECT object;
	sq_resetobject(&object);
	if (SQ_FAILED(sq_getstackobj(pVM, idx, &object)))
		return CSquirrelObjectRef();

	return CSquirrelObjectRef(pVM, object);
}

void CSquirrelObjectRef::Take(SQVM* pVM, const HSQOBJECT& object, std::shared_ptr<CSquirrelReferences> pReferences)
{
	// Nothing is taken here, so IsNull reports true afterwards.
	if (!pVM || object._type == OT_NULL)
		return;

	// A thread (coroutine) of a machine shares its state; references are always kept
	// against the machine that CSquirrel closes.
	pVM = CSquirrel::RootOf(pVM);
	if (!pReferences)
	{
		m_pVM = pVM;
		m_object = object;
		sq_addref(m_pVM, &m_object);
		return;
	}

	// The lock keeps ReleaseAll from walking the set while this reference joins it.
	std::lock_guard<std::mutex> lock(pReferences->m_mutex);
	m_pReferences = std::move(pReferences);
	m_pVM = pVM;
	m_object = object;
	sq_addref(m_pVM, &m_object);
	m_pReferences->m_references.insert(this);
}

void CSquirrelObjectRef::Reset()
{
	if (!m_pReferences)
	{
		if (m_pVM)
			sq_release(m_pVM, &m_object);
		m_pVM = nullptr;
		sq_resetobject(&m_object);
		return;
	}

	{
		std::lock_guard<std::mutex> lock(m_pReferences->m_mutex);
		// A null m_pVM means ReleaseAll already released the object, so it is not released a
		// second time.
		if (m_pVM)
		{
			m_pReferences->m_references.erase(this);
			sq_release(m_pVM, &m_object);
		}
		m_pVM = nullptr;
		sq_resetobject(&m_object);
	}
	// This happens outside the lock: as the last holder, dropping the record inside would destroy
	// its mutex while it is still locked.
	m_pReferences.reset();
}

bool CSquirrelObjectRef::IsThreadOfMachine(SQVM* pVM) const
{
	// A thread (coroutine) of the machine shares the machine's script.
	return CSquirrel::RootOf(pVM) == m_pVM;
}

bool CSquirrelObjectRef::Push(SQVM* pVM) const
{
	if (!BelongsTo(pVM))
	{
		sq_pushnull(pVM);
		return false;
	}

	sq_pushobject(pVM, m_object);
	return true;
}

bool CSquirrelObjectRef::operator==(const CSquirrelObjectRef& other) const
{
	if (IsNull() || other.IsNull())
		return IsNull() && other.IsNull();

	return m_object._type == other.m_object._type && m_object._unVal.pRefCounted == other.m_object._unVal.pRefCounted;
}

void CSquirrelReferences::ReleaseAll()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Each reference keeps its m_pReferences, so a later Reset still locks the record but finds
	// m_pVM null.
	for (CSquirrelObjectRef* pObject : m_references)
	{
		sq_release(pObject->m_pVM, &pObject->m_object);
		pObject->m_pVM = nullptr;
		sq_resetobject(&pObject->m_object);
	}
	m_references.clear();
}
