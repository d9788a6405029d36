/*
 * Holds the admin API route table and its lookup. Find scans the table in order and returns the
 * first route whose pattern and method both match, together with the decoded path parameters. It
 * also reports whether the path exists under another method, so the caller can choose between 405
 * and 404. SAdminCall::ReadText and SAdminReply::Error build the 400 replies that handlers return
 * for bad body fields.
 */
#include "Admin/CAdminRoutes.h"

#include "Admin/CAdminAccountHandlers.h"
#include "Admin/CAdminWorldHandlers.h"

namespace
{
// Short aliases keep each row of the route table on one line.
const unsigned int PUBLIC = ADMIN_ROUTE_PUBLIC;
const unsigned int SESSION = ADMIN_ROUTE_SESSION_ONLY;
const unsigned int EARLY = ADMIN_ROUTE_BEFORE_PASSWORD;
const unsigned int MAIN = ADMIN_ROUTE_MAIN_THREAD;
const unsigned int STREAM = ADMIN_ROUTE_STREAM;

// Every route of the admin listener. docs/admin-api.md has a section for each (a test
// compares the two).
const std::vector<SAdminRoute> ROUTES = {
    {"POST", "/api/login", "", PUBLIC, AdminAccount::Login},
    {"POST", "/api/logout", "", SESSION | EARLY, AdminAccount::Logout},
    {"POST", "/api/password", "", SESSION | EARLY, AdminAccount::Password},
    {"GET", "/api/me", "", EARLY, AdminAccount::Me},
    {"POST", "/api/totp/enrol", "", SESSION, AdminAccount::TotpEnrol},
    {"POST", "/api/totp/confirm", "", SESSION, AdminAccount::TotpConfirm},
    {"DELETE", "/api/totp", "", SESSION, AdminAccount::TotpDisable},
    {"GET", "/api/status", "status.read", MAIN, AdminWorld::Status},
    {"GET", "/api/perf", "status.read", MAIN, AdminWorld::Perf},
    {"GET", "/api/history", "status.read", MAIN, AdminWorld::History},
    {"GET", "/api/players", "players.read", MAIN, AdminWorld::Players},
    {"POST", "/api/players/{id}/kick", "players.kick", MAIN, AdminWorld::Kick},
    {"POST", "/api/players/{id}/ban", "players.ban", MAIN, AdminWorld::Ban},
    {"POST", "/api/players/{id}/warn", "players.warn", MAIN, AdminWorld::Warn},
    {"GET", "/api/bans", "bans.read", MAIN, AdminWorld::Bans},
    {"DELETE", "/api/bans/{serial}", "bans.manage", MAIN, AdminWorld::Unban},
    {"GET", "/api/resources", "status.read", MAIN, AdminWorld::Resources},
    {"POST", "/api/resources/{name}/start", "resources.control", MAIN, AdminWorld::StartResource},
    {"POST", "/api/resources/{name}/stop", "resources.control", MAIN, AdminWorld::StopResource},
    {"POST", "/api/resources/{name}/restart", "resources.control", MAIN, AdminWorld::RestartResource},
    {"POST", "/api/console", "console.write", MAIN, AdminWorld::Console},
    {"GET", "/api/console/stream", "console.read", STREAM, AdminWorld::ConsoleStream},
    {"GET", "/api/audit", "audit.read", 0, AdminAccount::Audit},
    {"GET", "/api/admins", "admins.manage", 0, AdminAccount::ListAdmins},
    {"POST", "/api/admins", "admins.manage", SESSION, AdminAccount::AddAdmin},
    {"DELETE", "/api/admins/{name}", "admins.manage", SESSION, AdminAccount::RemoveAdmin},
    {"POST", "/api/admins/{name}/role", "admins.manage", SESSION, AdminAccount::SetAdminRole},
    {"POST", "/api/admins/{name}/reset", "admins.manage", SESSION, AdminAccount::ResetAdmin},
    {"GET", "/api/tokens", "", SESSION, AdminAccount::ListTokens},
    {"POST", "/api/tokens", "", SESSION, AdminAccount::CreateToken},
    {"DELETE", "/api/tokens/{id}", "", SESSION, AdminAccount::RevokeToken},
    {"GET", "/metrics", "metrics.read", MAIN, AdminWorld::Metrics},
};
} // namespace

SAdminReply SAdminReply::Error(int iStatus, const std::string& strMessage)
{
	SAdminReply reply;
	reply.iStatus = iStatus;
	// Every error reply has the body {"error": message} with the given status.
	reply.body = {{"error", strMessage}};
	return reply;
}

bool SAdminCall::ReadText(const char* szField, size_t sMax, bool bRequired, std::string* pstrValue,
                          SAdminReply* pError) const
{
	auto it = body.find(szField);
	// JSON null counts as absent. An absent optional field returns true and leaves *pstrValue
	// unchanged, so the caller's default stays.
	if (it == body.end() || it->is_null())
	{
		if (bRequired)
			*pError = SAdminReply::Error(400, std::string("'") + szField + "' is missing");
		return !bRequired;
	}
	if (!it->is_string())
	{
		*pError = SAdminReply::Error(400, std::string("'") + szField + "' must be a string");
		return false;
	}
	*pstrValue = it->get<std::string>();
	// The limit is in bytes of the stored UTF-8 text. On this failure *pstrValue already holds the
	// overlong value.
	if (pstrValue->size() > sMax)
	{
		*pError =
		    SAdminReply::Error(400, std::string("'") + szField + "' is longer than " + std::to_string(sMax) + " bytes");
		return false;
	}
	return true;
}

const std::vector<SAdminRoute>& CAdminRoutes::All()
{
	return ROUTES;
}

const SAdminRoute* CAdminRoutes::Find(const std::string& strMethod, const std::string& strPath,
                                      std::vector<std::string>* pParams, bool* pbPathKnown)
{
	*pbPathKnown = false;
	// MatchPath clears params on each call, so only the matching route's values are copied into
	// pParams.
	std::vector<std::string> params;
	for (const SAdminRoute& route : ROUTES)
	{
		// For example, GET /api/admins/bob matches "/api/admins/{name}" but only under DELETE, so
		// it returns null with pbPathKnown true.
		if (!CAdminRequest::MatchPath(route.szPath, strPath, &params))
			continue;
		*pbPathKnown = true;
		// HEAD is answered as GET without the body.
		if (strMethod == route.szMethod || (strMethod == "HEAD" && std::string(route.szMethod) == "GET"))
		{
			*pParams = params;
			// The pointer points into the static table, so it stays valid for the program's
			// lifetime.
			return &route;
		}
	}
	return nullptr;
}
