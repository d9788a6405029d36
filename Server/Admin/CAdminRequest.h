// CAdminRequest: what the admin service reads from an HTTP request before any handler
// runs, as plain functions of the request's texts (no connection, no server), so every
// part can be tested and fuzzed alone: the path split and matched against a route
// pattern, the query string, the session cookie, the bearer token and the JSON body.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Largest request body read; a larger one is refused with 413.
#define ADMIN_MAX_BODY_BYTES (64 * 1024)
// Deepest nesting of a JSON body; every body the API takes is one object of plain values.
#define ADMIN_MAX_JSON_DEPTH 8

#define ADMIN_SESSION_COOKIE "qrvt_admin"

struct SAdminRequest
{
	std::string strMethod;
	std::string strPath; // as sent, without the query
	std::string strQuery;
	std::map<std::string, std::string> headers; // names in lower case
	std::string strBody;
	std::string strAddress;
	bool bTls = false;

	std::string Header(const std::string& strLowerName) const;
};

class CAdminRequest
{
public:
	// Matches "/api/players/{id}/kick" against a path; each "{...}" takes one decoded,
	// non-empty segment that holds no '/' into pParams.
	static bool MatchPath(const std::string& strPattern, const std::string& strPath, std::vector<std::string>* pParams);
	// "a=1&b=two" (later keys replace earlier ones); bad pairs are skipped.
	static std::map<std::string, std::string> ParseQuery(const std::string& strQuery);
	// The value of one cookie of a "Cookie" header, or empty.
	static std::string CookieValue(const std::string& strHeader, const std::string& strName);
	// The token of "Authorization: Bearer <token>", or empty.
	static std::string BearerToken(const std::string& strHeader);
	// The body as a JSON object: the empty body is {}. False with the reason for
	// anything else (not JSON, not an object, nested too deep).
	static bool ParseBody(const std::string& strBody, nlohmann::json* pBody, std::string* pstrError);
	// A whole number from a query value within [ulMin, ulMax], or ulDefault when absent or bad.
	static unsigned long QueryNumber(const std::map<std::string, std::string>& query, const std::string& strKey,
	                                 unsigned long ulDefault, unsigned long ulMin, unsigned long ulMax);
};
