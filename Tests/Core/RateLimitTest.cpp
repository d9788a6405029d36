// CRateLimit, the token bucket behind the per-player caps (sync records, relayed requests,
// log lines): a full bucket at once, then the rate, and nothing saved up beyond the bucket.
// Times are handed in, so nothing here depends on the machine's speed.
#include <gtest/gtest.h>

#include "CRateLimit.h"

namespace
{
typedef CRateLimit::Clock Clock;

unsigned int AdmitMany(CRateLimit& limit, Clock::time_point when, unsigned int uiTries)
{
	unsigned int uiAdmitted = 0;
	for (unsigned int i = 0; i < uiTries; i++)
		uiAdmitted += limit.Admit(when) ? 1 : 0;
	return uiAdmitted;
}
} // namespace

TEST(RateLimit, BurstThenRateAndNoMoreThanTheBucketSavedUp)
{
	CRateLimit limit(20, 40);
	Clock::time_point start = Clock::now();
	EXPECT_EQ(40u, AdmitMany(limit, start, 1000));
	EXPECT_EQ(960u, limit.TakeRefused());
	EXPECT_EQ(0u, limit.TakeRefused());
	// Half a second refills ten.
	EXPECT_EQ(10u, AdmitMany(limit, start + std::chrono::milliseconds(500), 1000));
	// A long pause refills the bucket, not more.
	EXPECT_EQ(40u, AdmitMany(limit, start + std::chrono::hours(1), 1000));
	// A clock that seems to go back refills nothing.
	EXPECT_EQ(0u, AdmitMany(limit, start, 10));
}

TEST(RateLimit, ZeroRateAdmitsEverythingAndBurstDefaultsToOneSecond)
{
	CRateLimit open(0, 0);
	EXPECT_EQ(100000u, AdmitMany(open, Clock::now(), 100000));
	EXPECT_EQ(0u, open.TakeRefused());

	CRateLimit oneSecond(100, 0);
	EXPECT_EQ(100u, AdmitMany(oneSecond, Clock::now(), 1000));
}
