// What the admin service reads from a request before any handler runs (route paths,
// query, cookie, bearer token, JSON body), and the bounded hand-over to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Admin/CAdminRequest.h"
#include "Admin/CAdminRoutes.h"
#include "Threading/CMainThreadInbox.h"

// Each case pairs a route pattern with a request path. A match must also yield the decoded "{...}"
// values in order: "%20" becomes a space, while "+" stays literal in a path. A bad or short
// escape, "%00", an escaped slash, an empty or extra segment, a trailing or doubled slash and a
// missing leading slash are all refused.
TEST(AdminRequestTest, PathsMatchTheirRouteSegmentBySegment)
{
	const struct
	{
		const char* szPattern;
		const char* szPath;
		bool bMatch;
		std::vector<std::string> params;
	} cases[] = {
	    {"/api/players/{id}/kick", "/api/players/3/kick", true, {"3"}},
	    {"/api/bans/{serial}", "/api/bans/AB%20CD", true, {"AB CD"}},
	    {"/api/bans/{serial}", "/api/bans/AB+CD", true, {"AB+CD"}},
	    {"/api/bans/{serial}", "/api/bans/a%2Fb", false, {}}, // a parameter never holds '/'
	    {"/api/bans/{serial}", "/api/bans/", false, {}},
	    {"/api/bans/{serial}", "/api/bans/%00", false, {}},
	    {"/api/bans/{serial}", "/api/bans/%zz", false, {}},
	    {"/api/bans/{serial}", "/api/bans/%4", false, {}},
	    {"/api/bans/{serial}", "/api/bans/x/y", false, {}},
	    {"/api/status", "/api/status/", false, {}},
	    {"/api/status", "/api//status", false, {}},
	    {"/api/status", "api/status", false, {}},
	    {"/api/status", "", false, {}},
	};
	for (const auto& c : cases)
	{
		std::vector<std::string> params;
		// The path is streamed into the failure message, so a failing case names itself.
		EXPECT_EQ(CAdminRequest::MatchPath(c.szPattern, c.szPath, &params), c.bMatch) << c.szPath;
		// Captured values are checked only for matches; for refused paths the test asserts nothing
		// about what params holds.
		if (c.bMatch)
		{
			EXPECT_EQ(params, c.params) << c.szPath;
		}
	}
}

TEST(AdminRequestTest, TheRouteTableTellsUnknownPathsFromOtherMethods)
{
	std::vector<std::string> params;
	bool bKnown = false;
	// DELETE of a token is a route whose right is empty, that is, open to every logged-in account,
	// and its "{id}" segment comes back as "abc".
	const SAdminRoute* pRoute = CAdminRoutes::Find("DELETE", "/api/tokens/abc", &params, &bKnown);
	ASSERT_NE(pRoute, nullptr);
	EXPECT_EQ(std::string(pRoute->szRight), "");
	EXPECT_EQ(params, std::vector<std::string>{"abc"});
	// The wrong method on an existing path finds no route but still sets bKnown, so a caller can
	// tell it apart from a path no route has.
	EXPECT_EQ(CAdminRoutes::Find("PUT", "/api/tokens/abc", &params, &bKnown), nullptr);
	EXPECT_TRUE(bKnown);
	EXPECT_EQ(CAdminRoutes::Find("GET", "/api/nothing", &params, &bKnown), nullptr);
	EXPECT_FALSE(bKnown);
	// HEAD finds a route on "/api/status", a path that the rights probes only reach with GET.
	EXPECT_NE(CAdminRoutes::Find("HEAD", "/api/status", &params, &bKnown), nullptr);
}

TEST(AdminRequestTest, QueryCookieAndBearerToken)
{
	// "+" and "%21" decode to a space and "!". "bad=%zz" is dropped whole because its escape is
	// invalid, and "y" without "=" maps to an empty value.
	std::map<std::string, std::string> query = CAdminRequest::ParseQuery("seconds=60&x=a+b%21&&=skip&bad=%zz&y");
	EXPECT_EQ(query["seconds"], "60");
	EXPECT_EQ(query["x"], "a b!");
	EXPECT_EQ(query.count("bad"), 0u);
	EXPECT_EQ(query["y"], "");
	// The arguments are key, default 5, minimum 1 and maximum 3600. "99999" is clamped to 3600,
	// but "-1" and a number too long to read fall back to the default 5 rather than to a bound.
	EXPECT_EQ(CAdminRequest::QueryNumber(query, "seconds", 5, 1, 3600), 60u);
	EXPECT_EQ(CAdminRequest::QueryNumber({{"n", "99999"}}, "n", 5, 1, 3600), 3600u);
	EXPECT_EQ(CAdminRequest::QueryNumber({{"n", "-1"}}, "n", 5, 1, 3600), 5u);
	EXPECT_EQ(CAdminRequest::QueryNumber({{"n", "12345678901234"}}, "n", 5, 1, 3600), 5u);

	// Blanks around the value are trimmed, and the name must match whole, so "xqrvt_admin" does
	// not count as "qrvt_admin".
	EXPECT_EQ(CAdminRequest::CookieValue("a=1; qrvt_admin=abc ; b=2", "qrvt_admin"), "abc");
	EXPECT_EQ(CAdminRequest::CookieValue("xqrvt_admin=abc", "qrvt_admin"), "");
	EXPECT_EQ(CAdminRequest::CookieValue("", "qrvt_admin"), "");
	// The scheme word is matched in any case and extra blanks are skipped; another scheme or a
	// missing token gives "".
	EXPECT_EQ(CAdminRequest::BearerToken("Bearer qrvt_123"), "qrvt_123");
	EXPECT_EQ(CAdminRequest::BearerToken("bearer   qrvt_123 "), "qrvt_123");
	EXPECT_EQ(CAdminRequest::BearerToken("Basic YWxhZGRpbjpvcGVuc2VzYW1l"), "");
	EXPECT_EQ(CAdminRequest::BearerToken("Bearer"), "");
}

TEST(AdminRequestTest, BodiesAreOneJsonObjectOfLimitedDepth)
{
	nlohmann::json body;
	std::string strError;
	// An empty body parses as an empty object, so routes sent without a body see the same shape as
	// "{}".
	EXPECT_TRUE(CAdminRequest::ParseBody("", &body, &strError));
	EXPECT_TRUE(body.is_object() && body.empty());
	EXPECT_TRUE(CAdminRequest::ParseBody("{\"line\":\"say hi\"}", &body, &strError));
	EXPECT_EQ(body["line"], "say hi");
	// The 200,000-byte case is also nested far too deep, yet it reports size: the size limit is
	// checked first. The 50-level case is small, so it is the one that reaches the depth check.
	const struct
	{
		std::string strBody;
		const char* szError;
	} refused[] = {
	    {"[1,2]", "the body must be a JSON object"},
	    {"\"text\"", "the body must be a JSON object"},
	    {"{\"a\":", "the body is not valid JSON"},
	    {"{\"a\":1}garbage", "the body is not valid JSON"},
	    {std::string(100000, '[') + std::string(100000, ']'), "the body is too large"},
	    {"{\"a\":" + std::string(50, '[') + std::string(50, ']') + "}", "the JSON body is nested too deep"},
	};
	for (const auto& c : refused)
	{
		EXPECT_FALSE(CAdminRequest::ParseBody(c.strBody, &body, &strError)) << c.strBody.substr(0, 40);
		EXPECT_EQ(strError, c.szError) << c.strBody.substr(0, 40);
	}
}

namespace
{
// This is atomic because Push runs the wake callback, and pushes may come from any thread.
std::atomic<int> g_iWakes(0);
void CountWake()
{
	g_iWakes++;
}
} // namespace

TEST(MainThreadInboxTest, HoldsAtMostItsCapacityAndWakesOnEveryPush)
{
	// The capacity is 3, and CountWake runs once per accepted push.
	CMainThreadInbox<int> inbox(3, CountWake);
	g_iWakes = 0;
	EXPECT_TRUE(inbox.Push(1));
	EXPECT_TRUE(inbox.Push(2));
	EXPECT_TRUE(inbox.Push(3));
	// A push to a full inbox is refused and does not wake, so the count stays at 3.
	EXPECT_FALSE(inbox.Push(4));
	EXPECT_EQ(g_iWakes, 3);
	// TakeAll hands back the items in push order and leaves the inbox empty.
	EXPECT_EQ(inbox.TakeAll(), (std::deque<int>{1, 2, 3}));
	EXPECT_EQ(inbox.Size(), 0u);

	// Many threads at once: every accepted item arrives once.
	CMainThreadInbox<int> shared(100000, nullptr);
	// A capacity of 100000 is far above the 4000 pushes, so no push is refused and the total must
	// be exact. Passing nullptr for the wake callback is accepted.
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back(
		    [&shared, t]
		    {
			    // Each thread pushes its own range, t*1000 to t*1000+999, so the values never
			    // overlap between threads.
			    for (int i = 0; i < 1000; i++)
				    shared.Push(t * 1000 + i);
		    });
	for (std::thread& thread : threads)
		thread.join();
	size_t sTaken = shared.TakeAll().size();
	// Only the count is checked: a lost or doubled push under contention would change it.
	EXPECT_EQ(sTaken, 4000u);
}
