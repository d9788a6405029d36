/*
 * Small text parsers for the admin service's requests: the path against a route pattern, the query
 * string, one cookie, the bearer token, the JSON body and numeric query values. Each one works on
 * plain strings and returns an empty or default result, or false, instead of throwing.
 */
#include "Admin/CAdminRequest.h"

#include <cstdlib>

#include "SharedUtility.h"

std::string SAdminRequest::Header(const std::string& strLowerName) const
{
	auto it = headers.find(strLowerName);
	return it == headers.end() ? std::string() : it->second;
}

namespace
{
// Skips the leading '/' and splits on '/', keeping empty pieces: "/a//b/" gives "a", "", "b", ""
// and "/" gives one empty segment.
std::vector<std::string> Segments(const std::string& strPath)
{
	std::vector<std::string> segments;
	size_t sStart = 1;
	while (sStart <= strPath.size())
	{
		size_t sEnd = strPath.find('/', sStart);
		if (sEnd == std::string::npos)
			sEnd = strPath.size();
		segments.push_back(strPath.substr(sStart, sEnd - sStart));
		sStart = sEnd + 1;
	}
	return segments;
}

// Trims spaces and tabs only; a text made only of those becomes empty.
std::string Trim(const std::string& strText)
{
	size_t sStart = strText.find_first_not_of(" \t");
	if (sStart == std::string::npos)
		return std::string();
	size_t sEnd = strText.find_last_not_of(" \t");
	return strText.substr(sStart, sEnd - sStart + 1);
}
} // namespace

bool CAdminRequest::MatchPath(const std::string& strPattern, const std::string& strPath,
                              std::vector<std::string>* pParams)
{
	pParams->clear();
	// Segments assumes the first character is a slash, so a path that does not start with one is
	// rejected here.
	if (strPath.empty() || strPath[0] != '/')
		return false;
	std::vector<std::string> pattern = Segments(strPattern);
	std::vector<std::string> path = Segments(strPath);
	// Segment counts must be equal, so "/api/me/" (a trailing empty segment) does not match
	// "/api/me".
	if (pattern.size() != path.size())
		return false;
	for (size_t i = 0; i < pattern.size(); i++)
	{
		// A placeholder needs at least one character between the braces; "{}" is compared as
		// literal text.
		if (pattern[i].size() > 2 && pattern[i].front() == '{' && pattern[i].back() == '}')
		{
			std::string strValue;
			// The value is checked after decoding, so a "%2F" that decodes to '/' is refused along
			// with empty segments.
			if (path[i].empty() || !SharedUtility::PercentDecode(path[i], &strValue, false) || strValue.empty() ||
			    strValue.find('/') != std::string::npos)
				return false;
			pParams->push_back(strValue);
		}
		else if (pattern[i] != path[i])
			return false;
	}
	return true;
}

std::map<std::string, std::string> CAdminRequest::ParseQuery(const std::string& strQuery)
{
	std::map<std::string, std::string> query;
	size_t sStart = 0;
	// The "<=" also handles the piece after a trailing '&'. Empty pairs are skipped: "a=1&&b"
	// gives a="1", b="".
	while (sStart <= strQuery.size())
	{
		size_t sEnd = strQuery.find('&', sStart);
		if (sEnd == std::string::npos)
			sEnd = strQuery.size();
		std::string strPair = strQuery.substr(sStart, sEnd - sStart);
		size_t sEquals = strPair.find('=');
		std::string strKey, strValue;
		// A pair without '=' keeps an empty value; a pair whose key decodes to empty ("=x") or
		// that fails to decode is dropped.
		if (!strPair.empty() && SharedUtility::PercentDecode(strPair.substr(0, sEquals), &strKey, true) &&
		    (sEquals == std::string::npos ||
		     SharedUtility::PercentDecode(strPair.substr(sEquals + 1), &strValue, true)) &&
		    !strKey.empty())
			query[strKey] = strValue;
		sStart = sEnd + 1;
	}
	return query;
}

std::string CAdminRequest::CookieValue(const std::string& strHeader, const std::string& strName)
{
	size_t sStart = 0;
	// The first cookie whose trimmed name matches exactly (case-sensitive) wins: "a=1; qrvt_admin
	// = xyz" gives "xyz".
	while (sStart < strHeader.size())
	{
		size_t sEnd = strHeader.find(';', sStart);
		if (sEnd == std::string::npos)
			sEnd = strHeader.size();
		std::string strPair = Trim(strHeader.substr(sStart, sEnd - sStart));
		size_t sEquals = strPair.find('=');
		if (sEquals != std::string::npos && Trim(strPair.substr(0, sEquals)) == strName)
			return Trim(strPair.substr(sEquals + 1));
		sStart = sEnd + 1;
	}
	return std::string();
}

std::string CAdminRequest::BearerToken(const std::string& strHeader)
{
	std::string strValue = Trim(strHeader);
	// "Bearer " is 7 characters, so at least one more is needed. The scheme is matched
	// case-insensitively ("BEARER x" works), and the token is trimmed.
	if (strValue.size() <= 7)
		return std::string();
	std::string strScheme = strValue.substr(0, 7);
	for (char& c : strScheme)
		c = (char)tolower((unsigned char)c);
	if (strScheme != "bearer ")
		return std::string();
	return Trim(strValue.substr(7));
}

bool CAdminRequest::ParseBody(const std::string& strBody, nlohmann::json* pBody, std::string* pstrError)
{
	// A blank body counts as empty and becomes {} before the size limit is checked.
	if (strBody.find_first_not_of(" \t\r\n") == std::string::npos)
	{
		*pBody = nlohmann::json::object();
		return true;
	}
	if (strBody.size() > ADMIN_MAX_BODY_BYTES)
	{
		*pstrError = "the body is too large";
		return false;
	}
	bool bTooDeep = false;
	// Returning false discards the value. bTooDeep stays set, so once the depth is exceeded every
	// later event is discarded too.
	nlohmann::json::parser_callback_t callback = [&bTooDeep](int iDepth, nlohmann::json::parse_event_t, nlohmann::json&)
	{
		if (iDepth > ADMIN_MAX_JSON_DEPTH)
			bTooDeep = true;
		return !bTooDeep;
	};
	nlohmann::json body = nlohmann::json::parse(strBody, callback, false);
	// A too-deep body is also discarded, so depth is tested first to give the more specific
	// reason.
	if (bTooDeep)
	{
		*pstrError = "the JSON body is nested too deep";
		return false;
	}
	if (body.is_discarded())
	{
		*pstrError = "the body is not valid JSON";
		return false;
	}
	if (!body.is_object())
	{
		*pstrError = "the body must be a JSON object";
		return false;
	}
	*pBody = std::move(body);
	return true;
}

unsigned long CAdminRequest::QueryNumber(const std::map<std::string, std::string>& query, const std::string& strKey,
                                         unsigned long ulDefault, unsigned long ulMin, unsigned long ulMax)
{
	auto it = query.find(strKey);
	// At most 9 digits (999,999,999), so strtoul cannot overflow even a 32-bit unsigned long;
	// signs and spaces fall back to the default.
	if (it == query.end() || it->second.empty() || it->second.size() > 9 ||
	    it->second.find_first_not_of("0123456789") != std::string::npos)
		return ulDefault;
	unsigned long ulValue = strtoul(it->second.c_str(), nullptr, 10);
	// The result is clamped, e.g. "500" with ulMax 200 gives 200 and "0" with ulMin 1 gives 1.
	return ulValue < ulMin ? ulMin : (ulValue > ulMax ? ulMax : ulValue);
}
