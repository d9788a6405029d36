// API tokens for bots and websites: limited to the rights chosen (and the role's), shown
// once, stored hashed, revocable, with their last use; never usable for account routes.
#include "Admin/AdminTestSupport.h"

class AdminTokenTest : public AdminTest
{
};

TEST_F(AdminTokenTest, ATokenHasOnlyItsRightsUntilItIsRevoked)
{
	AddAdmin("alice", "moderator");
	StartServer();
	std::unique_ptr<AdminHttp> pHttp = LoggedIn("alice");

	// Rights beyond the role and unknown rights are refused.
	EXPECT_EQ(pHttp->Post("/api/tokens", {{"name", "bot"}, {"rights", {"console.write"}}}).iStatus, 403);
	EXPECT_EQ(pHttp->Post("/api/tokens", {{"name", "bot"}, {"rights", {"fly"}}}).iStatus, 400);
	EXPECT_EQ(pHttp->Post("/api/tokens", {{"name", "bot"}, {"rights", "status.read"}}).iStatus, 400);

	AdminHttp::Response created =
	    pHttp->Post("/api/tokens", {{"name", "discord bot"}, {"rights", {"status.read", "metrics.read"}}});
	ASSERT_EQ(created.iStatus, 201) << created.strBody;
	std::string strToken = created.Json()["token"];
	std::string strId = created.Json()["id"];
	EXPECT_EQ(strToken.rfind("qrvt_", 0), 0u);
	EXPECT_EQ(m_server.ReadFile("admins-accounts.xml").find(strToken), std::string::npos);

	AdminHttp bot(m_server.AdminPort());
	bot.SetBearer(strToken);
	EXPECT_EQ(bot.Get("/api/status").iStatus, 200);
	EXPECT_EQ(bot.Get("/metrics").iStatus, 200);
	// The account may read players; the token may not.
	EXPECT_EQ(bot.Get("/api/players").iStatus, 403);
	EXPECT_EQ(pHttp->Get("/api/players").iStatus, 200);
	// Account routes take a login session only.
	AdminHttp::Response tokens = bot.Get("/api/tokens");
	EXPECT_EQ(tokens.iStatus, 403);
	EXPECT_EQ(tokens.Error(), "this route needs a login session, not an API token");
	EXPECT_EQ(bot.Post("/api/password", {{"old", "x"}, {"new", "yyyyyyyyyyyy"}}).iStatus, 403);
	// Bearer requests need no anti-forgery token.
	nlohmann::json me = bot.Get("/api/me").Json();
	EXPECT_EQ(me["rights"], nlohmann::json({"status.read", "metrics.read"}));

	nlohmann::json list = pHttp->Get("/api/tokens").Json()["tokens"];
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0]["id"], strId);
	EXPECT_EQ(list[0]["name"], "discord bot");
	EXPECT_FALSE(list[0].contains("token"));
	EXPECT_TRUE(list[0]["lastUsed"].is_number());

	// An unknown id is not found; its owner revokes it, and then it is dead.
	EXPECT_EQ(pHttp->Delete("/api/tokens/nosuch").iStatus, 404);
	ASSERT_EQ(pHttp->Delete("/api/tokens/" + strId).iStatus, 200);
	EXPECT_EQ(bot.Get("/api/status").iStatus, 401);
	EXPECT_TRUE(pHttp->Get("/api/tokens").Json()["tokens"].empty());
}

TEST_F(AdminTokenTest, ATokenLosesWhatItsAccountsRoleLoses)
{
	AddAdmin("owner1", "owner");
	AddAdmin("bob", "admin");
	StartServer();
	std::unique_ptr<AdminHttp> pOwner = LoggedIn("owner1");
	std::unique_ptr<AdminHttp> pBob = LoggedIn("bob");
	AdminHttp::Response created = pBob->Post("/api/tokens", {{"name", "ci"}, {"rights", {"resources.control"}}});
	ASSERT_EQ(created.iStatus, 201);
	AdminHttp ci(m_server.AdminPort());
	ci.SetBearer(created.Json()["token"]);
	EXPECT_EQ(ci.Post("/api/resources/nosuch/restart").iStatus, 404);

	ASSERT_EQ(pOwner->Post("/api/admins/bob/role", {{"role", "viewer"}}).iStatus, 200);
	EXPECT_EQ(ci.Post("/api/resources/nosuch/restart").iStatus, 403);
	// The last owner cannot be demoted or removed.
	EXPECT_EQ(pOwner->Post("/api/admins/owner1/role", {{"role", "viewer"}}).iStatus, 409);
	EXPECT_EQ(pOwner->Delete("/api/admins/owner1").iStatus, 409);
	// Removing the account ends its token and sessions.
	ASSERT_EQ(pOwner->Delete("/api/admins/bob").iStatus, 200);
	EXPECT_EQ(ci.Get("/api/status").iStatus, 401);
	EXPECT_EQ(pBob->Get("/api/me").iStatus, 401);
}
