// Script machine work: raising an event into a real script handler through CEvents,
// pulsing the timer manager while its timers are idle, and running a plain loop
// (the interpreter's speed with the line events that bound a script's time).
//
// The event path needs the whole core (handlers find their script through the
// scripting manager), so this program starts one in-process core in a temporary
// directory on free loopback ports, loads one script into it, and removes it all
// at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "CCore.h"
#include "CEvents.h"
#include "Perf/CPerfMonitor.h"
#include "Perf/CScriptProfiler.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrel.h"
#include "Support/InProcessCore.h"
#include "Support/ScriptLookup.h"
#include "Timers/CTimerManager.h"

namespace
{
CSquirrel* g_pScript = nullptr;
CCore* g_pCore = nullptr;

const char* const BENCH_SCRIPT = "calls <- 0;\n"
                                 "function onBenchEvent(playerId, health, text) { calls++; return playerId; }\n"
                                 "addEventHandler(\"benchEvent\", onBenchEvent);\n"
                                 "function idle() { calls++; }\n"
                                 "function work(n)\n"
                                 "{\n"
                                 "	local s = 0;\n"
                                 "	for(local i = 0; i < n; i++)\n"
                                 "	{\n"
                                 "		s += i % 7;\n"
                                 "		if(s > 100)\n"
                                 "			s -= 50;\n"
                                 "	}\n"
                                 "	return s;\n"
                                 "}\n";

// The core in a temporary directory, with the benchmark script loaded.
class CBenchCore
{
public:
	bool Start()
	{
		if (!m_core.Start())
			return false;

		std::string strPath = m_core.Dir() + "/bench.nut";
		std::ofstream(strPath) << BENCH_SCRIPT;
		g_pCore = m_core.Core();
		g_pScript = g_pCore->GetScriptingManager()->Load("bench.nut", strPath.c_str());
		return g_pScript != nullptr;
	}

	~CBenchCore()
	{
		g_pScript = nullptr;
		g_pCore = nullptr;
	}

private:
	InProcessCore m_core{"qrvt-bench"};
};

SQObjectPtr ScriptFunction(const char* szName)
{
	return GetRootSlot(g_pScript->GetVM(), szName);
}

// One handler, three arguments, the handler's result read back. With the argument 0 the
// script's calls are not profiled (the server always profiles them): the difference is
// the profiler's cost per event.
void BM_EventCallIntoScript(benchmark::State& state)
{
	bool bProfiled = state.range(0) != 0;
	CScriptProfiler* pProfiler = g_pCore->GetPerfMonitor()->GetScriptProfiler();
	g_pScript->SetProfile(bProfiled ? pProfiler : nullptr,
	                      bProfiled ? pProfiler->ForOwner("script bench.nut") : nullptr);
	CSquirrelArguments arguments;
	arguments.push(42);
	arguments.push(75.5f);
	arguments.push("benchmark text");
	for (auto _ : state)
	{
		CSquirrelArgument result = g_pCore->GetEvents()->Call("benchEvent", &arguments, nullptr);
		if (result.GetType() != OT_INTEGER || result.GetInteger() != 42)
		{
			state.SkipWithError("the script handler did not answer 42");
			break;
		}
	}
	g_pScript->SetProfile(pProfiler, pProfiler->ForOwner("script bench.nut"));
}
BENCHMARK(BM_EventCallIntoScript)->ArgName("profiled")->Arg(1)->Arg(0);

// What profiling adds to every call into a script: the charge of one call to its resource
// (the call's start reuses the clock read of the running-time bound; only the end reads it).
void BM_ScriptProfilerCharge(benchmark::State& state)
{
	CScriptProfiler profiler;
	SScriptTimes* pTimes = profiler.ForOwner("bench");
	uint64_t uiStart = CScriptProfiler::Now();
	for (auto _ : state)
	{
		CScriptProfiler::SFrame frame;
		profiler.Enter(frame, uiStart);
		profiler.Leave(frame, pTimes);
		benchmark::DoNotOptimize(pTimes->uiNs);
	}
	if (pTimes->uiCalls != (uint64_t)state.iterations())
		state.SkipWithError("calls were not counted");
}
BENCHMARK(BM_ScriptProfilerCharge);

// The floor of BM_EventCallIntoScript: the same handler with the same three
// arguments called straight through the interpreter, its result read back, on
// the script's own machine (so with the same debug hook and line events the
// server compiles every script with). Only the bounds' per-call bookkeeping
// (clock, depth counters) is left out, which the event path pays.
void BM_RawCallIntoScript(benchmark::State& state)
{
	SQVM* pVM = g_pScript->GetVM();
	SQObjectPtr function = ScriptFunction("onBenchEvent");
	const char szText[] = "benchmark text";
	SQInteger iTop = sq_gettop(pVM);
	for (auto _ : state)
	{
		sq_pushobject(pVM, function.Get());
		sq_pushroottable(pVM);
		sq_pushinteger(pVM, 42);
		sq_pushfloat(pVM, 75.5f);
		sq_pushstring(pVM, szText, sizeof(szText) - 1);
		SQInteger iResult = 0;
		if (SQ_FAILED(sq_call(pVM, 4, SQTrue, SQTrue)) || SQ_FAILED(sq_getinteger(pVM, -1, &iResult)) || iResult != 42)
		{
			sq_settop(pVM, iTop);
			state.SkipWithError("the script handler did not answer 42");
			break;
		}
		sq_settop(pVM, iTop);
	}
}
BENCHMARK(BM_RawCallIntoScript);

// The same raise with no handler registered: the registry's own cost.
void BM_EventCallWithoutHandlers(benchmark::State& state)
{
	CSquirrelArguments arguments;
	arguments.push(42);
	arguments.push(75.5f);
	arguments.push("benchmark text");
	for (auto _ : state)
	{
		CSquirrelArgument result = g_pCore->GetEvents()->Call("benchNobodyListens", &arguments, nullptr);
		benchmark::DoNotOptimize(result.data.i);
	}
}
BENCHMARK(BM_EventCallWithoutHandlers);

// A loop of 10000 passes in script code; items are loop passes.
void BM_ScriptLoop(benchmark::State& state)
{
	SQObjectPtr function = ScriptFunction("work");
	CSquirrelArguments arguments;
	arguments.push(10000);
	for (auto _ : state)
	{
		CSquirrelArgument result;
		if (!g_pScript->Call(function, &arguments, &result))
		{
			state.SkipWithError("the loop failed");
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ScriptLoop);

// state.range(0) timers that are not due (one-hour interval): the cost every
// server pulse pays just for having them.
void BM_TimerPulseIdle(benchmark::State& state)
{
	CTimerManager timers;
	SQObjectPtr function = ScriptFunction("idle");
	for (int64_t i = 0; i < state.range(0); i++)
	{
		CSquirrelArguments* pArguments = new CSquirrelArguments();
		pArguments->push((int)i);
		timers.Add(new CTimer(g_pScript, function, 3600 * 1000, -1, pArguments));
	}
	for (auto _ : state)
		timers.Pulse();
	if (timers.size() != (size_t)state.range(0))
		state.SkipWithError("idle timers were removed");
	state.SetItemsProcessed(state.iterations() * state.range(0));
	timers.HandleScriptUnload(g_pScript);
}
BENCHMARK(BM_TimerPulseIdle)->Arg(10)->Arg(1000);
} // namespace

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;

	int iResult = 0;
	{
		CBenchCore core;
		if (!core.Start())
		{
			fprintf(stderr, "bench_script: the in-process core or its script could not be started\n");
			iResult = 1;
		}
		else
			benchmark::RunSpecifiedBenchmarks();
	}
	benchmark::Shutdown();
	return iResult;
}
