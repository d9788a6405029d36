// The arithmetic of the profiler's pieces, with times given instead of measured: a nested
// call's time goes to its own resource only; windows add up the seconds they cover; pass
// time quantiles come from the right buckets.
#include <gtest/gtest.h>

#include "Perf/CPassHistogram.h"
#include "Perf/CScriptProfiler.h"

namespace
{
const uint64_t SECOND_NS = 1000000000ull;
}

TEST(ScriptProfilerTest, NestedCallTimeIsChargedToTheInnerResourceOnly)
{
	CScriptProfiler profiler;
	SScriptTimes* pOuter = profiler.ForOwner("outer");
	SScriptTimes* pInner = profiler.ForOwner("inner");
	EXPECT_EQ(pOuter, profiler.ForOwner("outer"));

	// The outer call began 10 s ago, the inner one (raised by it) 4 s ago.
	uint64_t uiNow = CScriptProfiler::Now();
	CScriptProfiler::SFrame outer, inner;
	profiler.Enter(outer, uiNow - 10 * SECOND_NS);
	profiler.Enter(inner, uiNow - 4 * SECOND_NS);
	profiler.Leave(inner, pInner);
	profiler.Leave(outer, pOuter);

	EXPECT_GE(pInner->uiNs, 4 * SECOND_NS);
	// Its own 6 s, without the inner 4 s it waited for.
	EXPECT_GE(pOuter->uiNs, 6 * SECOND_NS);
	EXPECT_LT(pOuter->uiNs, 10 * SECOND_NS);
	EXPECT_EQ(1u, pOuter->uiCalls);
	EXPECT_EQ(1u, pInner->uiCalls);
	// The slowest call counts what it called.
	EXPECT_GE(pOuter->uiSlowestNs + CScriptProfiler::Resolution(), 10 * SECOND_NS);

	// A later call of the outer resource is not charged with the inner one again.
	uint64_t uiBefore = pOuter->uiNs;
	CScriptProfiler::SFrame again;
	profiler.Enter(again, CScriptProfiler::Now() - 2 * SECOND_NS);
	profiler.Leave(again, pOuter);
	EXPECT_GE(pOuter->uiNs - uiBefore, 2 * SECOND_NS);
	EXPECT_LT(pOuter->uiNs - uiBefore, 4 * SECOND_NS);
}

TEST(ScriptProfilerTest, WindowsCoverTheirSecondsAndKeepTheSlowestCall)
{
	CScriptProfiler profiler;
	SScriptTimes* pTimes = profiler.ForOwner("race");

	// Closed seconds that each held half a second of script time: 0.5 s, then five idle ones.
	CScriptProfiler::SFrame frame;
	profiler.Enter(frame, CScriptProfiler::Now() - SECOND_NS / 2);
	profiler.Leave(frame, pTimes);
	std::vector<double> shares;
	profiler.CloseSecond(SECOND_NS, &shares);
	ASSERT_EQ(1u, shares.size());
	EXPECT_GE(shares[0], 0.5);
	for (int i = 0; i < 5; ++i)
	{
		profiler.CloseSecond(SECOND_NS, &shares);
		EXPECT_EQ(0.0, shares[0]);
	}

	// The 5 s window (four closed seconds and the open one) no longer holds the busy
	// second; the 60 s one does, with its call and its slowest call.
	SScriptWindow recent = profiler.Window(0, 5);
	EXPECT_EQ(0u, recent.uiCalls);
	EXPECT_EQ(0, recent.dShare);
	SScriptWindow minute = profiler.Window(0, 60);
	EXPECT_EQ(1u, minute.uiCalls);
	EXPECT_GT(minute.dShare, 0.5 / 7);
	EXPECT_LT(minute.dShare, 1.0);
	EXPECT_GE(minute.dSlowest + CScriptProfiler::Resolution() / 1e9, 0.5);
}

TEST(PassHistogramTest, QuantilesComeFromTheBucketsAndTheMaximumIsExact)
{
	CPassHistogram histogram;
	for (int i = 0; i < 990; ++i)
		histogram.Add(0.001);
	for (int i = 0; i < 9; ++i)
		histogram.Add(0.020);
	histogram.Add(0.750);

	SPassSummary second = histogram.CloseSecond();
	EXPECT_EQ(1000u, second.uiPasses);
	EXPECT_EQ(0.750, second.dMax);
	// Exact to within one fine bucket (a factor of 2^(1/4)).
	EXPECT_GT(second.dP50, 0.001 / 1.19);
	EXPECT_LT(second.dP50, 0.001 * 1.19);
	EXPECT_GT(second.dP99, 0.001 / 1.19);
	EXPECT_LT(second.dP99, 0.001 * 1.19);

	// The open second and the closed one together.
	histogram.Add(0.020);
	SPassSummary minute = histogram.Summary(60);
	EXPECT_EQ(1001u, minute.uiPasses);
	EXPECT_EQ(0.750, minute.dMax);

	// Prometheus buckets: cumulative, the last (+Inf) holding every pass.
	std::vector<uint64_t> counts = histogram.CumulativeCounts();
	ASSERT_EQ(CPassHistogram::Bounds().size(), counts.size());
	for (size_t i = 1; i < counts.size(); ++i)
		EXPECT_LE(counts[i - 1], counts[i]);
	EXPECT_EQ(histogram.GetCount(), counts.back());
	EXPECT_EQ(1001u, histogram.GetCount());
	EXPECT_NEAR(990 * 0.001 + 10 * 0.020 + 0.750, histogram.GetSum(), 1e-9);
}
