// CAdminRoutes: the one table of the admin API, {method, path, right, flags, handler}.
// Every route and the right it needs is found here with one grep. The rights, the login
// and the anti-forgery check are applied by the service's one dispatch path
// (CAdminService::Dispatch) before a handler runs, never inside handlers.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Admin/CAdminRequest.h"
#include "Admin/CAdminRoles.h"

class CAdminService;
struct mg_connection;

// Route flags.
enum : unsigned int
{
	// No login needed (POST /api/login only).
	ADMIN_ROUTE_PUBLIC = 1,
	// Only a login session, never a bearer token (passwords, second factor, tokens).
	ADMIN_ROUTE_SESSION_ONLY = 2,
	// Answers while the account must still change its password.
	ADMIN_ROUTE_BEFORE_PASSWORD = 4,
	// Runs on the main thread (it reads or changes the world).
	ADMIN_ROUTE_MAIN_THREAD = 8,
	// Writes its answer to the connection itself (a stream).
	ADMIN_ROUTE_STREAM = 16,
};

struct SAdminReply
{
	int iStatus = 200;
	nlohmann::json body = nlohmann::json::object();
	// A body of another type than JSON (/metrics); sent when strContentType is set.
	std::string strText;
	std::string strContentType;
	std::vector<std::string> headers; // whole header lines without the line break
	bool bStreamed = false;           // the handler answered on the connection itself
	// What the audit trail records as the result ("ok" for a 2xx reply when empty).
	std::string strAuditResult;
	std::string strAuditTarget;

	static SAdminReply Error(int iStatus, const std::string& strMessage);
};

struct SAdminCall
{
	SAdminRequest request;
	std::vector<std::string> params;
	std::map<std::string, std::string> query;
	nlohmann::json body;
	std::string strAccount; // empty on public routes
	AdminRights rights;
	bool bSession = false;
	std::string strSessionToken;
	std::string strTokenId; // the bearer token used, or empty
	CAdminService* pService = nullptr;
	mg_connection* pConnection = nullptr; // stream routes only

	bool Has(const std::string& strRight) const { return rights.count(strRight) > 0; }
	// A string field of the body into pstrValue. False with the 400 reply in pError when it
	// has another type, is longer than sMax bytes or (bRequired) is missing.
	bool ReadText(const char* szField, size_t sMax, bool bRequired, std::string* pstrValue, SAdminReply* pError) const;
};

typedef SAdminReply (*AdminHandler)(SAdminCall& call);

struct SAdminRoute
{
	const char* szMethod;
	const char* szPath;
	const char* szRight; // "" : any account that is logged in
	unsigned int uiFlags;
	AdminHandler pfnHandler;
};

class CAdminRoutes
{
public:
	static const std::vector<SAdminRoute>& All();
	// The route of a method and path, its parameters in pParams; null when none. pbPathKnown
	// tells a path some route has under another method (405) from an unknown one (404).
	static const SAdminRoute* Find(const std::string& strMethod, const std::string& strPath,
	                               std::vector<std::string>* pParams, bool* pbPathKnown);
};
