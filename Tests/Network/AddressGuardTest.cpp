// The per-address refusal schedule and its log, with the clock given by the test so the
// doubling and its ceiling are checked without waiting.
#include <gtest/gtest.h>

#include "Network/CAddressGuard.h"

namespace
{
CAddressGuard::SLimits Limits(unsigned int uiAttempts, unsigned int uiLockout, unsigned int uiLockoutMax)
{
	CAddressGuard::SLimits limits;
	limits.uiPasswordAttempts = uiAttempts;
	limits.uiLockoutSeconds = uiLockout;
	limits.uiLockoutMaxSeconds = uiLockoutMax;
	return limits;
}

// The first moment (in whole ms after ulFrom) at which the right password is admitted.
uint64_t AdmittedAfter(CAddressGuard& guard, const std::string& strAddress, uint64_t ulFrom)
{
	for (uint64_t ulMs = 0; ulMs < 1000000; ulMs += 250)
	{
		// Probe without clearing the record: a refused right password changes nothing,
		// and the first admitted one ends the probe.
		if (guard.Admit(strAddress, true, ulFrom + ulMs))
			return ulMs;
	}
	return UINT64_MAX;
}
} // namespace

TEST(AddressGuardTest, RefusalStartsAfterTheAttemptsAndDoublesUpToTheCeiling)
{
	struct SCase
	{
		unsigned int uiWrongInARow; // before probing with the right password
		uint64_t ulRefusedMs;       // how long the right password is refused afterwards
	};
	// Three attempts, 1 s first refusal, 8 s ceiling.
	const SCase cases[] = {{1, 0}, {2, 0}, {3, 1000}, {4, 2000}, {5, 4000}, {6, 8000}, {7, 8000}, {12, 8000}};
	for (const SCase& c : cases)
	{
		CAddressGuard guard;
		guard.SetLimits(Limits(3, 1, 8));
		uint64_t ulNow = 1000;
		for (unsigned int i = 0; i < c.uiWrongInARow; ++i)
		{
			// A patient guesser: each wrong password once any refusal (8 s at most) is over.
			if (i != 0)
				ulNow += 8000;
			EXPECT_FALSE(guard.Admit("10.0.0.1", false, ulNow));
		}
		EXPECT_EQ(c.ulRefusedMs, AdmittedAfter(guard, "10.0.0.1", ulNow)) << c.uiWrongInARow << " wrong in a row";
	}
}

TEST(AddressGuardTest, RefusedRequestsDoNotCountAndTheRightPasswordClearsTheRecord)
{
	CAddressGuard guard;
	guard.SetLimits(Limits(3, 10, 300));
	for (int i = 0; i < 3; ++i)
		EXPECT_FALSE(guard.Admit("10.0.0.1", false, 1000));
	// Refused: a flood of guesses during the refusal neither extends nor doubles it.
	for (int i = 0; i < 100; ++i)
		EXPECT_FALSE(guard.Admit("10.0.0.1", false, 2000 + i));
	EXPECT_FALSE(guard.Admit("10.0.0.1", true, 10999));
	EXPECT_TRUE(guard.Admit("10.0.0.1", true, 11000));
	EXPECT_EQ(0u, guard.TrackedAddresses());

	// A fresh count after the right password: two wrong ones are not yet a refusal.
	EXPECT_FALSE(guard.Admit("10.0.0.1", false, 12000));
	EXPECT_FALSE(guard.Admit("10.0.0.1", false, 12001));
	EXPECT_TRUE(guard.Admit("10.0.0.1", true, 12002));

	// Other addresses are never held responsible.
	for (int i = 0; i < 5; ++i)
		guard.Admit("10.0.0.2", false, 13000);
	EXPECT_TRUE(guard.Admit("10.0.0.3", true, 13000));
	EXPECT_TRUE(guard.Admit("10.0.0.1", true, 13000));
	EXPECT_FALSE(guard.Admit("10.0.0.2", true, 13000));
}

TEST(AddressGuardTest, ZeroAttemptsNeverRefuses)
{
	CAddressGuard guard;
	guard.SetLimits(Limits(0, 1, 300));
	for (int i = 0; i < 50; ++i)
		EXPECT_FALSE(guard.Admit("10.0.0.1", false, 1000 + i));
	EXPECT_TRUE(guard.Admit("10.0.0.1", true, 1100));
}

// However many addresses fail, the log gets at most ten lines per ten seconds and one line
// counting the rest.
TEST(AddressGuardTest, LogLinesAreRateLimitedAndTheRestCounted)
{
	CAddressGuard guard;
	guard.SetLimits(Limits(5, 1, 300));
	for (int i = 0; i < 30; ++i)
		guard.Admit("10.0.1." + std::to_string(i), false, 1000);
	for (int i = 0; i < 1000; ++i)
		guard.HalfOpenLimit("10.0.2.1", 4, 1000 + i);

	std::vector<std::string> lines = guard.TakeLogLines(20000);
	ASSERT_EQ(CAddressGuard::LOG_LINES_PER_INTERVAL, lines.size());
	EXPECT_EQ("[network] Wrong password from 10.0.1.0 (1 in a row).", lines[0]);
	EXPECT_TRUE(guard.TakeLogLines(25000).empty());

	lines = guard.TakeLogLines(30000);
	ASSERT_EQ(1u, lines.size());
	// 20 more wrong passwords and one half-open line (once a minute per address).
	EXPECT_EQ("[network] 21 more lines about refused connections were not logged.", lines[0]);

	// A player admitted from that address in between does not make the log repeat itself.
	guard.Admit("10.0.2.1", true, 40000);
	guard.HalfOpenLimit("10.0.2.1", 4, 40000);
	EXPECT_TRUE(guard.TakeLogLines(40000).empty());

	guard.HalfOpenLimit("10.0.2.1", 4, 62000);
	lines = guard.TakeLogLines(62000);
	ASSERT_EQ(1u, lines.size());
	EXPECT_EQ("[network] Open-connection requests from 10.0.2.1 dropped: 4 connections from it have not finished "
	          "connecting.",
	          lines[0]);
}

// Records are bounded: stale ones are forgotten after the longest refusal, and a table full
// of live ones makes room for a newcomer.
TEST(AddressGuardTest, RecordsAreForgottenAndBounded)
{
	CAddressGuard guard;
	guard.SetLimits(Limits(5, 1, 60));
	guard.Admit("10.0.0.1", false, 1000);
	guard.TakeLogLines(1000);
	EXPECT_EQ(1u, guard.TrackedAddresses());
	guard.TakeLogLines(61000);
	EXPECT_EQ(0u, guard.TrackedAddresses());

	for (size_t i = 0; i < CAddressGuard::MAX_TRACKED_ADDRESSES + 100; ++i)
		guard.Admit("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
		                std::to_string(i % 256),
		            false, 100000 + i);
	EXPECT_EQ(CAddressGuard::MAX_TRACKED_ADDRESSES, guard.TrackedAddresses());
	// The newest address is counted: four more wrong passwords refuse it.
	for (int i = 0; i < 4; ++i)
		guard.Admit("192.168.0.1", false, 200000);
	EXPECT_TRUE(guard.Admit("192.168.0.1", true, 200000));
	for (int i = 0; i < 5; ++i)
		guard.Admit("192.168.0.1", false, 200000);
	EXPECT_FALSE(guard.Admit("192.168.0.1", true, 200000));
}
