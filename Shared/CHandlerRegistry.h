// CHandlerRegistry: the name-to-handlers map behind CEvents and CCommands, from
// name (case-sensitive) to the handlers in the order they were added. It owns
// the handlers.
//
// A handler removed while a dispatch runs (by itself, by another handler, or
// because its script was unloaded) is marked removed, so it is never called
// again, and destroyed after the outermost dispatch: a handler may be the one
// running when it is removed, and a dispatch may nest inside another.
//
// THandler provides GetScript(), Equals(const THandler*), IsRemoved() and
// MarkRemoved(). Main thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <squirrel.h>

#include "CString.h"

// The handlers of one name in the order they were added, with a mark the registry's
// owner keeps for the name as long as it has handlers (CEvents: its raise is remembered).
template <class THandler> struct CHandlerList : public std::list<THandler*>
{
	bool bNoted = false;
};

// The order of the names: shorter first, names of one length by their bytes read as
// 8-byte numbers (the last 8 bytes read last, overlapping what came before). Nothing
// lists the names in order; most comparisons in a look-up end at the lengths, and a name
// of a few words compares in a few steps.
struct SHandlerNameOrder
{
	typedef void is_transparent;

	bool operator()(std::string_view strA, std::string_view strB) const
	{
		if (strA.size() != strB.size())
			return strA.size() < strB.size();
		const char* pA = strA.data();
		const char* pB = strB.data();
		size_t sLength = strA.size();
		if (sLength < 8)
			return Short(pA, sLength) < Short(pB, sLength);
		for (size_t i = 0; i + 8 < sLength; i += 8)
		{
			uint64_t uiA = Word(pA + i);
			uint64_t uiB = Word(pB + i);
			if (uiA != uiB)
				return uiA < uiB;
		}
		return Word(pA + sLength - 8) < Word(pB + sLength - 8);
	}

private:
	static uint64_t Word(const char* p)
	{
		uint64_t uiWord;
		memcpy(&uiWord, p, 8);
		return uiWord;
	}

	// A name shorter than 8 bytes as one number (every byte counts).
	static uint64_t Short(const char* p, size_t sLength)
	{
		if (sLength >= 4)
		{
			uint32_t uiHead, uiTail;
			memcpy(&uiHead, p, 4);
			memcpy(&uiTail, p + sLength - 4, 4);
			return ((uint64_t)uiHead << 32) | uiTail;
		}
		uint64_t uiValue = 0;
		for (size_t i = 0; i < sLength; i++)
			uiValue = (uiValue << 8) | (unsigned char)p[i];
		return uiValue;
	}
};

// Names are looked up without building a std::string (the comparator is
// transparent), since events are raised by name many times a second.
template <class THandler>
class CHandlerRegistry : public std::map<std::string, CHandlerList<THandler>, SHandlerNameOrder>
{
public:
	typedef std::map<std::string, CHandlerList<THandler>, SHandlerNameOrder> Map;

	CHandlerRegistry() : m_iDispatchDepth(0) {}

	~CHandlerRegistry()
	{
		for (auto& entry : *this)
		{
			for (THandler* pHandler : entry.second)
				delete pHandler;
		}
		Map::clear();
		for (THandler* pHandler : m_removedHandlers)
			delete pHandler;
		m_removedHandlers.clear();
	}

	CHandlerRegistry(const CHandlerRegistry&) = delete;
	CHandlerRegistry& operator=(const CHandlerRegistry&) = delete;

	// Takes ownership of pHandler when it returns true; on false (null, or the
	// same registration already exists) the caller still owns it.
	bool Add(String strName, THandler* pHandler)
	{
		if (!pHandler)
			return false;

		std::string strKey = strName.GetStdString();
		auto it = Map::find(strKey);
		if (it != Map::end())
		{
			for (THandler* pExisting : it->second)
			{
				if (pHandler->Equals(pExisting))
					return false;
			}
		}

		(*this)[strKey].push_back(pHandler);
		return true;
	}

	// Removes every handler of the machine; true.
	bool HandleScriptUnload(SQVM* pVM)
	{
		for (auto it = Map::begin(); it != Map::end();)
		{
			for (auto handlerIt = it->second.begin(); handlerIt != it->second.end();)
			{
				if ((*handlerIt)->GetScript() == pVM)
				{
					THandler* pRemoved = *handlerIt;
					handlerIt = it->second.erase(handlerIt);
					Discard(pRemoved);
				}
				else
				{
					++handlerIt;
				}
			}

			if (it->second.empty())
				it = Map::erase(it);
			else
				++it;
		}
		return true;
	}

protected:
	// Counts one dispatch; the outermost one destroys the handlers removed
	// meanwhile. Also runs when a runaway script unwinds through the dispatch.
	class CDispatchGuard
	{
	public:
		explicit CDispatchGuard(CHandlerRegistry* pRegistry) : m_pRegistry(pRegistry)
		{
			++m_pRegistry->m_iDispatchDepth;
		}

		~CDispatchGuard()
		{
			if (--m_pRegistry->m_iDispatchDepth == 0 && !m_pRegistry->m_removedHandlers.empty())
			{
				std::vector<THandler*> removed;
				removed.swap(m_pRegistry->m_removedHandlers);
				for (THandler* pHandler : removed)
					delete pHandler;
			}
		}

		CDispatchGuard(const CDispatchGuard&) = delete;
		CDispatchGuard& operator=(const CDispatchGuard&) = delete;

	private:
		CHandlerRegistry* m_pRegistry;
	};

	int GetDispatchDepth() const { return m_iDispatchDepth; }

	// Calls fnCall for each handler of strName still registered when its turn
	// comes, in the order they were added; bFiltered: only those of machine pVM.
	// Walks a snapshot, so handlers added meanwhile run from the next dispatch on.
	template <class TCall> void Dispatch(std::string_view strName, bool bFiltered, SQVM* pVM, TCall fnCall)
	{
		auto it = Map::find(strName);
		if (it != Map::end())
			DispatchList(it->second, bFiltered, pVM, fnCall);
	}

	// The same for the handler list of a name the caller has looked up. The list itself
	// is read only before the first call (a handler may remove the last of them, and the
	// list with it).
	template <class TCall>
	void DispatchList(const std::list<THandler*>& handlers, bool bFiltered, SQVM* pVM, TCall fnCall)
	{
		CDispatchGuard guard(this);
		// Most names have a handler or two: their snapshot stays on the stack.
		size_t sCount = handlers.size();
		if (sCount > DISPATCH_LOCAL_HANDLERS)
		{
			std::vector<THandler*> snapshot(handlers.begin(), handlers.end());
			CallEach(snapshot.data(), sCount, bFiltered, pVM, fnCall);
			return;
		}
		THandler* localHandlers[DISPATCH_LOCAL_HANDLERS];
		size_t i = 0;
		for (THandler* pHandler : handlers)
			localHandlers[i++] = pHandler;
		CallEach(localHandlers, sCount, bFiltered, pVM, fnCall);
	}

	// Marks the handler removed; destroys it now, or after the outermost
	// dispatch when one is running.
	void Discard(THandler* pHandler)
	{
		pHandler->MarkRemoved();
		if (m_iDispatchDepth > 0)
			m_removedHandlers.push_back(pHandler);
		else
			delete pHandler;
	}

private:
	static const size_t DISPATCH_LOCAL_HANDLERS = 8;

	// Calls fnCall for each handler of the snapshot still registered (and of pVM when
	// bFiltered).
	template <class TCall>
	static void CallEach(THandler* const* ppHandlers, size_t sCount, bool bFiltered, SQVM* pVM, TCall& fnCall)
	{
		for (size_t i = 0; i < sCount; i++)
		{
			THandler* pHandler = ppHandlers[i];
			if (pHandler->IsRemoved())
				continue;
			if (bFiltered && pHandler->GetScript() != pVM)
				continue;
			fnCall(pHandler);
		}
	}

	int m_iDispatchDepth;
	std::vector<THandler*> m_removedHandlers;
};
