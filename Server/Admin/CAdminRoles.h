// CAdminRoles: the named rights of the admin service and the fixed table of roles that
// grant them. A right that no role row names is never granted; the service checks the
// right of every request against this table, on the server.
#pragma once

#include <set>
#include <string>
#include <vector>

typedef std::set<std::string> AdminRights;

class CAdminRoles
{
public:
	// Every right, in the order the documentation lists them.
	static const std::vector<std::string>& AllRights();
	static bool IsRight(const std::string& strRight);

	// "viewer", "moderator", "admin", "owner".
	static const std::vector<std::string>& AllRoles();
	static bool IsRole(const std::string& strRole);
	// The rights of a role; empty for an unknown one.
	static AdminRights RightsOf(const std::string& strRole);
};
