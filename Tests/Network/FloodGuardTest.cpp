// CFloodGuard, the per-player window behind the flood limits: what passes and what is dropped
// at the window's edges, also where the 32-bit millisecond clock wraps, and that the first
// drop of a window is the only one reported.
#include <gtest/gtest.h>

#include "Network/CFloodGuard.h"

namespace
{
struct SItem
{
	unsigned int uiAt; // milliseconds after the start
	CFloodGuard::eVerdict expected;
	unsigned int uiCount; // items in the window after this one
};
} // namespace

TEST(FloodGuardTest, WindowsOpenWithTheirFirstItemAndReportTheirFirstDropOnly)
{
	ASSERT_EQ(5000u, CFloodGuard::GetWindowMs());
	const SItem items[] = {
	    {0, CFloodGuard::FLOOD_ADMIT, 1},
	    {10, CFloodGuard::FLOOD_ADMIT, 2},
	    {20, CFloodGuard::FLOOD_ADMIT, 3},
	    {30, CFloodGuard::FLOOD_DROP_FIRST, 4},
	    {4999, CFloodGuard::FLOOD_DROP, 5},
	    // The window ends 5000 ms after its first item; the next item opens a new one.
	    {5000, CFloodGuard::FLOOD_ADMIT, 1},
	    {5001, CFloodGuard::FLOOD_ADMIT, 2},
	    {5002, CFloodGuard::FLOOD_ADMIT, 3},
	    {5003, CFloodGuard::FLOOD_DROP_FIRST, 4},
	    // A quiet spell longer than a window: the next item starts afresh.
	    {60000, CFloodGuard::FLOOD_ADMIT, 1},
	};
	// From well before the clock wraps, and from just before it, so windows span the wrap.
	for (unsigned int uiStart : {1000u, 0xFFFFFFFFu - 4000u})
	{
		SCOPED_TRACE(uiStart);
		CFloodGuard guard;
		guard.SetLimits({3, 0, 1});
		for (const SItem& item : items)
		{
			SCOPED_TRACE(item.uiAt);
			EXPECT_EQ(item.expected, guard.Admit(eFloodKind::Chat, uiStart + item.uiAt));
			EXPECT_EQ(item.uiCount, guard.GetCount(eFloodKind::Chat));
		}
		// Each kind has its own window; a limit of 0 admits everything.
		for (int i = 0; i < 1000; i++)
			EXPECT_EQ(CFloodGuard::FLOOD_ADMIT, guard.Admit(eFloodKind::Command, uiStart + 60000));
		EXPECT_EQ(CFloodGuard::FLOOD_ADMIT, guard.Admit(eFloodKind::Event, uiStart + 60000));
		EXPECT_EQ(CFloodGuard::FLOOD_DROP_FIRST, guard.Admit(eFloodKind::Event, uiStart + 60001));
	}
}
