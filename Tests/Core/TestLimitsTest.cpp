// The test-only shortening of fixed limits can only shorten: every other value keeps
// the limit a real server has.
#include <gtest/gtest.h>

#include "Support/ScopedEnv.h"
#include "TestLimits.h"

TEST(TestLimits, OnlyAWholeNumberFromOneToTheDefaultReplacesIt)
{
	struct SCase
	{
		const char* szValue; // null: not set
		unsigned long ulExpected;
	};
	const SCase cases[] = {
	    {nullptr, 5000}, {"1", 1},       {"250", 250},  {"5000", 5000},
	    {"5001", 5000}, // longer than the default: a server is never made more lenient
	    {"0", 5000},     {"", 5000},     {"-1", 5000},  {"+20", 5000},
	    {" 20", 5000},   {"20ms", 5000}, {"2.5", 5000}, {"99999999999999999999999", 5000},
	};
	for (const SCase& c : cases)
	{
		SCOPED_TRACE(c.szValue ? c.szValue : "(unset)");
		unsetenv("QRVT_TEST_SAMPLE_MS");
		ScopedEnv value("QRVT_TEST_SAMPLE_MS", c.szValue);
		EXPECT_EQ(TestLimit("SAMPLE_MS", 5000), c.ulExpected);
	}
	// Only its own variable counts.
	ScopedEnv other("QRVT_TEST_OTHER_MS", "10");
	EXPECT_EQ(TestLimit("SAMPLE_MS", 5000), 5000ul);
}

TEST(TestLimits, ALimitWithALongestValueAcceptsUpToThatAndNoMore)
{
	struct SCase
	{
		const char* szValue;
		unsigned long ulExpected;
	};
	const SCase cases[] = {
	    {"1", 1}, {"5", 5}, {"6", 6}, {"120", 120}, {"121", 5}, {"0", 5}, {"60s", 5},
	};
	for (const SCase& c : cases)
	{
		SCOPED_TRACE(c.szValue);
		ScopedEnv value("QRVT_TEST_SAMPLE_SECONDS", c.szValue);
		EXPECT_EQ(TestLimit("SAMPLE_SECONDS", 5, 120), c.ulExpected);
	}
	// A longest value below the default lengthens nothing.
	ScopedEnv value("QRVT_TEST_SAMPLE_SECONDS", "6");
	EXPECT_EQ(TestLimit("SAMPLE_SECONDS", 5, 2), 5ul);
}
