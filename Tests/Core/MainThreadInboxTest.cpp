// The hand-over from other threads to the main thread: what the console, the web server
// and the workers rely on beyond the bound and the wake-up (Tests/Admin/AdminRequestTest).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "Threading/CMainThreadInbox.h"

namespace
{
std::atomic<int> g_iWakes(0);
void CountWake()
{
	g_iWakes++;
}
} // namespace

// The console runs one line a pass: lines come out one at a time in the order typed.
TEST(MainThreadInbox, TakeOneGivesTheOldestItemFirst)
{
	CMainThreadInbox<std::string> inbox(4, nullptr);
	std::string strItem = "unchanged";
	EXPECT_FALSE(inbox.TakeOne(&strItem));
	EXPECT_EQ(strItem, "unchanged");
	for (const char* szLine : {"start race", "stop race", "say hi"})
		ASSERT_TRUE(inbox.Push(std::string(szLine)));
	for (const char* szLine : {"start race", "stop race", "say hi"})
	{
		ASSERT_TRUE(inbox.TakeOne(&strItem));
		EXPECT_EQ(strItem, szLine);
	}
	EXPECT_FALSE(inbox.TakeOne(&strItem));
}

// A worker whose finished job is refused keeps the job (it holds a script reference that
// only the main thread may release) and offers it again; a refused push wakes nobody.
TEST(MainThreadInbox, ARefusedItemStaysWithTheCaller)
{
	CMainThreadInbox<std::unique_ptr<int>> inbox(1, CountWake);
	g_iWakes = 0;
	std::unique_ptr<int> pFirst(new int(1));
	std::unique_ptr<int> pSecond(new int(2));
	EXPECT_TRUE(inbox.Push(std::move(pFirst)));
	EXPECT_EQ(pFirst, nullptr);
	EXPECT_FALSE(inbox.Push(std::move(pSecond)));
	ASSERT_NE(pSecond, nullptr);
	EXPECT_EQ(*pSecond, 2);
	EXPECT_EQ(g_iWakes, 1);

	std::unique_ptr<int> pTaken;
	ASSERT_TRUE(inbox.TakeOne(&pTaken));
	EXPECT_EQ(*pTaken, 1);
	EXPECT_TRUE(inbox.Push(std::move(pSecond)));
	EXPECT_EQ(g_iWakes, 2);
	EXPECT_EQ(*inbox.TakeAll().front(), 2);
}
