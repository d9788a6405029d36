#include "Scripting/CScriptMemory.h"

#include <cstdlib>

#include <squirrel.h>

namespace
{

// Whether a request of sSize bytes (the machine growing by sGrowth) may go
// to the system. Only a running script can be stopped, so only then is a
// request refused.
void CheckRequest(size_t sSize)
{
	if (CScriptMemory::t_iScriptDepth > 0 && sSize > CScriptMemory::MAX_REQUEST)
		throw CScriptMemoryRefused{sSize};
}

void* Failed(size_t sSize)
{
	// The system itself had no memory left. A running script is stopped;
	// elsewhere null goes back, as from Squirrel's own allocator.
	if (CScriptMemory::t_iScriptDepth > 0)
		throw CScriptMemoryRefused{sSize};
	return nullptr;
}
} // namespace

std::atomic<size_t> CScriptMemory::s_sUsed(0);

// Squirrel's allocator entry points (declared by the Squirrel library itself;
// these definitions take the place of its own).
void* sq_vm_malloc(SQUnsignedInteger uiSize)
{
	CheckRequest((size_t)uiSize);
	void* pMemory = malloc((size_t)uiSize);
	if (!pMemory && uiSize > 0)
		return Failed((size_t)uiSize);
	CScriptMemory::s_sUsed.fetch_add((size_t)uiSize, std::memory_order_relaxed);
	return pMemory;
}

void* sq_vm_realloc(void* pMemory, SQUnsignedInteger uiOldSize, SQUnsignedInteger uiSize)
{
	if (uiSize > uiOldSize)
		CheckRequest((size_t)uiSize);
	void* pResized = realloc(pMemory, (size_t)uiSize);
	if (!pResized && uiSize > 0)
		return Failed((size_t)uiSize);
	CScriptMemory::s_sUsed.fetch_add((size_t)uiSize, std::memory_order_relaxed);
	CScriptMemory::s_sUsed.fetch_sub((size_t)uiOldSize, std::memory_order_relaxed);
	return pResized;
}

void sq_vm_free(void* pMemory, SQUnsignedInteger uiSize)
{
	free(pMemory);
	CScriptMemory::s_sUsed.fetch_sub((size_t)uiSize, std::memory_order_relaxed);
}
