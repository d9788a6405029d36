// CPassHistogram: the time of each main-loop pass. Two views of the same passes:
// - fixed Prometheus buckets counted since start (with their sum and count);
// - fine logarithmic buckets (a factor of 2^(1/4), about 19 % apart, from 1 us) per
//   second, kept for 60 s, from which the quantiles are read: a quantile is exact to
//   within one fine bucket, the maximum exactly.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#define PERF_PASS_SECONDS_KEPT 60

// Quantiles of the pass time over some seconds, in seconds.
struct SPassSummary
{
	double dP50 = 0;
	double dP99 = 0;
	double dMax = 0;
	uint64_t uiPasses = 0;
};

class CPassHistogram
{
public:
	CPassHistogram();

	void Add(double dSeconds);
	// Closes the open second; returns its summary.
	SPassSummary CloseSecond();
	// The last uiSeconds closed seconds and the open one (at most PERF_PASS_SECONDS_KEPT).
	SPassSummary Summary(unsigned int uiSeconds) const;

	// The Prometheus buckets: upper bounds (seconds, the last +Inf) and cumulative counts.
	static const std::vector<double>& Bounds();
	std::vector<uint64_t> CumulativeCounts() const;
	double GetSum() const { return m_dSum; }
	uint64_t GetCount() const { return m_uiCount; }

private:
	static constexpr size_t FINE_BUCKETS = 96;
	struct SSecond
	{
		std::array<uint32_t, FINE_BUCKETS> counts{};
		uint64_t uiPasses = 0;
		double dMax = 0;
	};

	std::vector<uint64_t> m_bucketCounts; // per bound, not cumulative
	double m_dSum;
	uint64_t m_uiCount;
	SSecond m_open;
	std::array<SSecond, PERF_PASS_SECONDS_KEPT> m_seconds;
	size_t m_sNext;
	size_t m_sClosed;

	static size_t FineBucket(double dSeconds);
	static double FineValue(size_t sBucket);
	static SPassSummary Summarise(const std::vector<const SSecond*>& seconds);
};
