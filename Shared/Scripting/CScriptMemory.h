// CScriptMemory: the memory of every script machine, counted.
//
// Squirrel takes its memory through sq_vm_malloc, sq_vm_realloc and sq_vm_free;
// this file defines them for the whole process (the server exports them, so the
// Squirrel library calls these instead of its own). Squirrel writes to whatever
// its allocator returns, so a request that cannot be met (a script asking for
// array(0x7fffffffff)) would crash the server. Here such a request, made while a
// script runs, raises CScriptMemoryRefused instead, which unwinds to the guarded
// call that started the script; the script is then stopped. Only requests larger
// than MAX_REQUEST are refused on the spot: Squirrel takes large blocks only where
// a failure leaves its structures intact. When all machines together hold more
// than MAX_TOTAL, IsOverBudget turns true and the running script is stopped at
// its next line or call, where its machine is in a consistent state.
#pragma once

#include <atomic>
#include <cstddef>

struct CScriptMemoryRefused
{
	size_t sRequest;
};

class CScriptMemory
{
public:
	// Largest single block a running script may ask for (a 16-million-slot array).
	static const size_t MAX_REQUEST = (size_t)256 << 20;
	// Most memory all script machines together may hold.
	static const size_t MAX_TOTAL = (size_t)1 << 30;

	// Bytes held by script machines right now.
	static size_t GetUsed() { return s_sUsed.load(std::memory_order_relaxed); }
	// Read at nearly every script statement, hence inline and relaxed.
	static bool IsOverBudget() { return GetUsed() > MAX_TOTAL; }

	// While a script runs on this thread, requests that cannot be met raise
	// CScriptMemoryRefused; otherwise they return null as Squirrel's own would.
	static void EnterScript() { ++t_iScriptDepth; }
	static void LeaveScript() { --t_iScriptDepth; }

	static std::atomic<size_t> s_sUsed;
	// Scripts running on this thread (guarded calls into them).
	static inline thread_local int t_iScriptDepth = 0;
};
