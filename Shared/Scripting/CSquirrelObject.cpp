#include "Scripting/CSquirrelObject.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace
{
// Live references per machine. Guarded because a reference may be dropped by
// a worker thread's object (a finished web request) while the main thread works.
std::mutex& RegistryMutex()
{
	static std::mutex mutex;
	return mutex;
}

std::unordered_map<SQVM*, std::unordered_set<CSquirrelObjectRef*>>& Registry()
{
	static std::unordered_map<SQVM*, std::unordered_set<CSquirrelObjectRef*>> registry;
	return registry;
}
} // namespace

CSquirrelObjectRef::CSquirrelObjectRef() : m_pVM(nullptr)
{
	sq_resetobject(&m_object);
}

CSquirrelObjectRef::CSquirrelObjectRef(SQVM* pVM, const HSQOBJECT& object) : m_pVM(nullptr)
{
	sq_resetobject(&m_object);
	Take(pVM, object);
}

CSquirrelObjectRef::CSquirrelObjectRef(const CSquirrelObjectRef& other) : m_pVM(nullptr)
{
	sq_resetobject(&m_object);
	Take(other.m_pVM, other.m_object);
}

CSquirrelObjectRef::CSquirrelObjectRef(CSquirrelObjectRef&& other) noexcept : m_pVM(nullptr)
{
	sq_resetobject(&m_object);
	Take(other.m_pVM, other.m_object);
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
		CSquirrelObjectRef copy(other);
		Reset();
		Take(copy.m_pVM, copy.m_object);
	}
	return *this;
}

CSquirrelObjectRef& CSquirrelObjectRef::operator=(CSquirrelObjectRef&& other) noexcept
{
	if (this != &other)
	{
		Reset();
		Take(other.m_pVM, other.m_object);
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

void CSquirrelObjectRef::Take(SQVM* pVM, const HSQOBJECT& object)
{
	if (!pVM || object._type == OT_NULL)
		return;

	// A thread (coroutine) of a machine shares its state; CSquirrel records the
	// machine itself as the shared foreign pointer, so references are always kept
	// against the machine that CSquirrel::Unload closes.
	SQVM* pRoot = (SQVM*)sq_getsharedforeignptr(pVM);
	if (pRoot)
		pVM = pRoot;

	std::lock_guard<std::mutex> lock(RegistryMutex());
	m_pVM = pVM;
	m_object = object;
	sq_addref(m_pVM, &m_object);
	Registry()[m_pVM].insert(this);
}

void CSquirrelObjectRef::Reset()
{
	std::lock_guard<std::mutex> lock(RegistryMutex());
	if (m_pVM)
	{
		auto it = Registry().find(m_pVM);
		if (it != Registry().end())
		{
			it->second.erase(this);
			if (it->second.empty())
				Registry().erase(it);
		}
		sq_release(m_pVM, &m_object);
	}
	m_pVM = nullptr;
	sq_resetobject(&m_object);
}

bool CSquirrelObjectRef::IsNull() const
{
	return !m_pVM || m_object._type == OT_NULL;
}

bool CSquirrelObjectRef::BelongsTo(SQVM* pVM) const
{
	if (IsNull() || !pVM)
		return false;

	if (pVM == m_pVM)
		return true;

	// A thread (coroutine) of the machine records the machine as its shared foreign pointer.
	return sq_getsharedforeignptr(pVM) == (SQUserPointer)m_pVM;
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

void CSquirrelObjectRef::ReleaseAll(SQVM* pVM)
{
	if (!pVM)
		return;

	std::lock_guard<std::mutex> lock(RegistryMutex());
	auto it = Registry().find(pVM);
	if (it == Registry().end())
		return;

	for (CSquirrelObjectRef* pObject : it->second)
	{
		sq_release(pVM, &pObject->m_object);
		pObject->m_pVM = nullptr;
		sq_resetobject(&pObject->m_object);
	}
	Registry().erase(it);
}
