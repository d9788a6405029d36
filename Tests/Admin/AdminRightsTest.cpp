// Every route of the admin API refuses a request without a session or token, and every
// role gets exactly its rights: a table of role x route, checked against the real server.
#include <set>

#include "Admin/AdminTestSupport.h"
#include "Admin/CAdminRoutes.h"

namespace
{
// A probe is one request per route. Method plus pattern tie it to the route table, the path is
// what is actually sent, and the body is just enough to get past parsing. The right is the one the
// route must demand.
struct SProbe
{
	const char* szMethod;
	const char* szPattern; // the route as the table names it
	const char* szPath;    // a request of it that changes nothing
	const char* szBody;
	const char* szRight; // "" : every logged-in account
};

// One harmless request per route; unknown ids answer 404 behind the rights check.
const SProbe PROBES[] = {
    {"POST", "/api/password", "/api/password", "{}", ""},
    {"GET", "/api/me", "/api/me", "", ""},
    {"POST", "/api/totp/enrol", "/api/totp/enrol", "", ""},
    {"POST", "/api/totp/confirm", "/api/totp/confirm", "{}", ""},
    {"DELETE", "/api/totp", "/api/totp", "", ""},
    {"GET", "/api/status", "/api/status", "", "status.read"},
    {"GET", "/api/perf", "/api/perf", "", "status.read"},
    {"GET", "/api/history", "/api/history?seconds=60", "", "status.read"},
    {"GET", "/api/players", "/api/players", "", "players.read"},
    {"POST", "/api/players/{id}/kick", "/api/players/999/kick", "{}", "players.kick"},
    {"POST", "/api/players/{id}/ban", "/api/players/999/ban", "{}", "players.ban"},
    {"POST", "/api/players/{id}/warn", "/api/players/999/warn", "{\"message\":\"x\"}", "players.warn"},
    {"GET", "/api/bans", "/api/bans", "", "bans.read"},
    {"DELETE", "/api/bans/{serial}", "/api/bans/NOSUCHSERIAL", "", "bans.manage"},
    {"GET", "/api/resources", "/api/resources", "", "status.read"},
    {"POST", "/api/resources/{name}/start", "/api/resources/nosuch/start", "", "resources.control"},
    {"POST", "/api/resources/{name}/stop", "/api/resources/nosuch/stop", "", "resources.control"},
    {"POST", "/api/resources/{name}/restart", "/api/resources/nosuch/restart", "", "resources.control"},
    {"POST", "/api/console", "/api/console", "{\"line\":\"uptime\"}", "console.write"},
    {"GET", "/api/console/stream", "/api/console/stream", "", "console.read"},
    {"GET", "/api/audit", "/api/audit", "", "audit.read"},
    {"GET", "/api/admins", "/api/admins", "", "admins.manage"},
    {"POST", "/api/admins", "/api/admins", "{\"name\":\"!bad\",\"role\":\"viewer\"}", "admins.manage"},
    {"DELETE", "/api/admins/{name}", "/api/admins/nobody", "", "admins.manage"},
    {"POST", "/api/admins/{name}/role", "/api/admins/nobody/role", "{\"role\":\"viewer\"}", "admins.manage"},
    {"POST", "/api/admins/{name}/reset", "/api/admins/nobody/reset", "", "admins.manage"},
    {"GET", "/api/tokens", "/api/tokens", "", ""},
    {"POST", "/api/tokens", "/api/tokens", "{}", ""},
    {"DELETE", "/api/tokens/{id}", "/api/tokens/none", "", ""},
    {"GET", "/metrics", "/metrics", "", "metrics.read"},
};

// The rights of each role, written out here on their own: a change of the server's table
// shows up as a failure.
const std::map<std::string, std::set<std::string>> ROLE_RIGHTS = {
    {"viewer", {"status.read", "players.read", "bans.read", "metrics.read"}},
    {"moderator",
     {"status.read", "players.read", "bans.read", "metrics.read", "players.warn", "players.kick", "players.ban",
      "bans.manage", "console.read"}},
    {"admin",
     {"status.read", "players.read", "bans.read", "metrics.read", "players.warn", "players.kick", "players.ban",
      "bans.manage", "console.read", "players.addresses", "resources.control", "console.write", "audit.read"}},
    {"owner",
     {"status.read", "players.read", "bans.read", "metrics.read", "players.warn", "players.kick", "players.ban",
      "bans.manage", "console.read", "players.addresses", "resources.control", "console.write", "audit.read",
      "admins.manage"}},
};

// A request of the route with every "{...}" filled in.
std::string SamplePath(const std::string& strPattern)
{
	// Literal text is copied and each "{...}" becomes "1", so "/api/players/{id}/kick" gives
	// "/api/players/1/kick".
	std::string strPath;
	size_t sAt = 0;
	while (sAt < strPattern.size())
	{
		size_t sOpen = strPattern.find('{', sAt);
		// With no brace left, the rest of the pattern is literal and ends the path.
		if (sOpen == std::string::npos)
			return strPath + strPattern.substr(sAt);
		strPath += strPattern.substr(sAt, sOpen - sAt) + "1";
		// Scanning resumes just past the closing brace of the parameter.
		sAt = strPattern.find('}', sOpen) + 1;
	}
	// This return is reached when the pattern ends in a parameter, as "/api/bans/{serial}" gives
	// "/api/bans/1".
	return strPath;
}

// The console stream is opened, its response head read and the stream closed again, instead of
// being sent as a plain request. A stream that fails to open gives 0.
int Status(AdminHttp& http, const SProbe& probe)
{
	if (std::string(probe.szPath) == "/api/console/stream")
	{
		AdminHttp::Response head;
		int iStatus = http.OpenStream(probe.szPath, &head) ? head.iStatus : 0;
		http.CloseStream();
		return iStatus;
	}
	// Every other probe is one plain request with its method, path and body.
	return http.Request(probe.szMethod, probe.szPath, probe.szBody).iStatus;
}
} // namespace

class AdminRightsTest : public AdminTest
{
};

// Every route except login and logout needs a probe under "METHOD pattern". Any right a route
// names must be one the owner holds, so ROLE_RIGHTS cannot leave out a right the server uses.
TEST_F(AdminRightsTest, TheProbesCoverEveryRoute)
{
	std::set<std::string> probed;
	for (const SProbe& probe : PROBES)
		probed.insert(std::string(probe.szMethod) + " " + probe.szPattern);
	for (const SAdminRoute& route : CAdminRoutes::All())
	{
		std::string strRoute = std::string(route.szMethod) + " " + route.szPath;
		// Login and logout are excused from both checks.
		bool bSpecial = strRoute == "POST /api/login" || strRoute == "POST /api/logout";
		EXPECT_TRUE(bSpecial || probed.count(strRoute)) << strRoute << " has no probe";
		EXPECT_TRUE(bSpecial || std::string(route.szRight).empty() || ROLE_RIGHTS.at("owner").count(route.szRight))
		    << strRoute;
	}
}

// Every non-public route, with its parameters filled in, is sent three ways: with no credentials,
// with a made-up 64-character session cookie plus anti-forgery value, and with a well-formed but
// unknown bearer token. All three must get the same 401, message and no-store header.
TEST_F(AdminRightsTest, EveryRouteRefusesARequestWithoutASessionOrToken)
{
	// An account exists, but none of the three clients logs in as it.
	AddAdmin("alice", "owner");
	StartServer();
	AdminHttp anonymous(m_server.AdminPort());
	AdminHttp forged(m_server.AdminPort());
	forged.SetCookie(std::string(64, 'a'));
	forged.SetCsrf("x");
	AdminHttp badToken(m_server.AdminPort());
	badToken.SetBearer("qrvt_" + std::string(64, '0'));
	for (const SAdminRoute& route : CAdminRoutes::All())
	{
		// Public routes answer without credentials, so they are left out of this check.
		if (route.uiFlags & ADMIN_ROUTE_PUBLIC)
			continue;
		std::string strPath = SamplePath(route.szPath);
		SCOPED_TRACE(std::string(route.szMethod) + " " + strPath);
		for (AdminHttp* pHttp : {&anonymous, &forged, &badToken})
		{
			AdminHttp::Response response = pHttp->Request(route.szMethod, strPath, "");
			EXPECT_EQ(response.iStatus, 401);
			EXPECT_EQ(response.Error(), "a valid login session or API token is needed");
			EXPECT_EQ(response.Header("cache-control"), "no-store");
		}
	}
	// Nothing refused was an action: the audit trail holds no entry.
	EXPECT_TRUE(AuditEntries().empty());
}

// Each role gets its own account, logged in with the password changed. "/api/me" must report that
// role and exactly its rights. Then every probe must pass or be refused with 403 as that role's
// rights say.
TEST_F(AdminRightsTest, EveryRoleGetsExactlyItsRights)
{
	m_server.AddScript("idle", "");
	for (const auto& role : ROLE_RIGHTS)
		AddAdmin("as_" + role.first, role.first);
	StartServer();
	for (const auto& role : ROLE_RIGHTS)
	{
		std::unique_ptr<AdminHttp> pHttp = LoggedIn("as_" + role.first);
		nlohmann::json me = pHttp->Get("/api/me").Json();
		EXPECT_EQ(me["role"], role.first);
		EXPECT_EQ(me["rights"].get<std::set<std::string>>(), role.second);
		for (const SProbe& probe : PROBES)
		{
			SCOPED_TRACE(role.first + ": " + probe.szMethod + " " + probe.szPath);
			// An empty right means any logged-in account, so the probe is granted for every role.
			bool bGranted = !*probe.szRight || role.second.count(probe.szRight);
			int iStatus = Status(*pHttp, probe);
			if (bGranted)
			{
				// A granted probe may still answer 404 or 400 for its unknown id or body. Only
				// 403, 401 and 0 (a stream that failed to open) count as refusal.
				EXPECT_NE(iStatus, 403);
				EXPECT_NE(iStatus, 401);
				EXPECT_NE(iStatus, 0);
			}
			else
				EXPECT_EQ(iStatus, 403);
		}
	}
}
