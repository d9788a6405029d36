/*
 * Keeps each main-loop pass time in two forms: counts since start in the fixed Prometheus bounds
 * (with sum and count), and counts in fine logarithmic buckets for the open second. CloseSecond
 * moves the open second into a ring of PERF_PASS_SECONDS_KEPT slots. Both CloseSecond and Summary
 * get their quantiles from Summarise, which merges the fine buckets of the seconds it is given.
 */
#include "Perf/CPassHistogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

CPassHistogram::CPassHistogram() : m_bucketCounts(Bounds().size(), 0), m_dSum(0), m_uiCount(0), m_sNext(0), m_sClosed(0)
{
}

const std::vector<double>& CPassHistogram::Bounds()
{
	// From a pass with nothing to do to one a script stalled for seconds.
	static const std::vector<double> s_bounds = []
	{
		std::vector<double> bounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
		                              0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};
		bounds.push_back(std::numeric_limits<double>::infinity());
		return bounds;
	}();
	return s_bounds;
}

size_t CPassHistogram::FineBucket(double dSeconds)
{
	double dMicroseconds = dSeconds * 1e6;
	// The negated test also sends NaN, and anything up to 1 us, to bucket 0.
	if (!(dMicroseconds > 1))
		return 0;
	// Each bucket is a quarter octave: 1 ms is 1000 us, log2 is about 9.97, times 4 is 39.86, so
	// bucket 40. Everything from about 11.9 s up lands in the last bucket, 95.
	size_t sBucket = (size_t)(std::log2(dMicroseconds) * 4) + 1;
	return std::min(sBucket, FINE_BUCKETS - 1);
}

double CPassHistogram::FineValue(size_t sBucket)
{
	// The middle (geometric) of the bucket's range.
	if (sBucket == 0)
		return 1e-6;
	// Bucket s holds log2(us) in [(s-1)/4, s/4), so its geometric middle is at (s-0.5)/4. Bucket
	// 40 gives about 939 us.
	return std::exp2(((double)sBucket - 0.5) / 4) * 1e-6;
}

void CPassHistogram::Add(double dSeconds)
{
	if (dSeconds < 0)
		dSeconds = 0;
	const std::vector<double>& bounds = Bounds();
	// lower_bound puts a time equal to a bound into that bound's bucket, as Prometheus "le"
	// buckets count. The +Inf bound catches every larger finite time.
	size_t sBound = std::lower_bound(bounds.begin(), bounds.end(), dSeconds) - bounds.begin();
	++m_bucketCounts[std::min(sBound, bounds.size() - 1)];
	m_dSum += dSeconds;
	++m_uiCount;

	++m_open.counts[FineBucket(dSeconds)];
	++m_open.uiPasses;
	m_open.dMax = std::max(m_open.dMax, dSeconds);
}

SPassSummary CPassHistogram::CloseSecond()
{
	SPassSummary summary = Summarise({&m_open});
	// Overwrites the oldest slot once the ring has filled.
	m_seconds[m_sNext] = m_open;
	m_sNext = (m_sNext + 1) % PERF_PASS_SECONDS_KEPT;
	m_sClosed = std::min(m_sClosed + 1, (size_t)PERF_PASS_SECONDS_KEPT);
	m_open = SSecond();
	return summary;
}

SPassSummary CPassHistogram::Summary(unsigned int uiSeconds) const
{
	std::vector<const SSecond*> seconds = {&m_open};
	// Zero is treated as 1, which means the open second alone. A request for 5 seconds takes the
	// open second plus up to 4 closed ones, no more than have been closed.
	size_t sClosed = std::min((size_t)std::max(uiSeconds, 1u) - 1, m_sClosed);
	size_t sSlot = m_sNext;
	for (size_t i = 0; i < sClosed; ++i)
	{
		// Walks back from the newest closed slot, just before m_sNext.
		sSlot = (sSlot + PERF_PASS_SECONDS_KEPT - 1) % PERF_PASS_SECONDS_KEPT;
		seconds.push_back(&m_seconds[sSlot]);
	}
	return Summarise(seconds);
}

SPassSummary CPassHistogram::Summarise(const std::vector<const SSecond*>& seconds)
{
	SPassSummary summary;
	std::array<uint64_t, FINE_BUCKETS> counts{};
	for (const SSecond* pSecond : seconds)
	{
		for (size_t i = 0; i < FINE_BUCKETS; ++i)
			counts[i] += pSecond->counts[i];
		summary.uiPasses += pSecond->uiPasses;
		summary.dMax = std::max(summary.dMax, pSecond->dMax);
	}
	if (summary.uiPasses == 0)
		return summary;

	// The smallest bucket holding the rank; no quantile is above the measured maximum.
	auto quantile = [&](double dQuantile)
	{
		// With 200 passes, p99 is rank ceil(198) = 198. The floor of 1 keeps a tiny quantile from
		// matching an empty leading bucket.
		uint64_t uiRank = (uint64_t)std::ceil(dQuantile * (double)summary.uiPasses);
		uint64_t uiSeen = 0;
		for (size_t i = 0; i < FINE_BUCKETS; ++i)
		{
			uiSeen += counts[i];
			if (uiSeen >= std::max<uint64_t>(uiRank, 1))
				return std::min(FineValue(i), summary.dMax);
		}
		return summary.dMax;
	};
	summary.dP50 = quantile(0.50);
	summary.dP99 = quantile(0.99);
	return summary;
}

std::vector<uint64_t> CPassHistogram::CumulativeCounts() const
{
	// Prometheus wants each bound to count every pass at or below it, so the last entry equals
	// m_uiCount.
	std::vector<uint64_t> cumulative(m_bucketCounts.size());
	uint64_t uiRunning = 0;
	for (size_t i = 0; i < m_bucketCounts.size(); ++i)
	{
		uiRunning += m_bucketCounts[i];
		cumulative[i] = uiRunning;
	}
	return cumulative;
}
