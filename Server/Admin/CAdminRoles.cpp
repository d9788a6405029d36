/*
 * Defines the fixed admin roles and the rights each grants, built by adding each tier's list to
 * the ones before it. Roles() and AllRights() are function-local statics built on first use.
 * RightsOf copies a role's list into a set for lookups; IsRole and IsRight search the name lists
 * directly.
 */
#include "Admin/CAdminRoles.h"

#include <algorithm>

namespace
{
struct SRole
{
	const char* szName;
	std::vector<std::string> rights;
};

// Each role holds every right of the one before it and adds its own.
const std::vector<std::string> VIEWER_RIGHTS = {"status.read", "players.read", "bans.read", "metrics.read"};
const std::vector<std::string> MODERATOR_RIGHTS = {"players.warn", "players.kick", "players.ban", "bans.manage",
                                                   "console.read"};
const std::vector<std::string> ADMIN_RIGHTS = {"players.addresses", "resources.control", "console.write", "audit.read"};
const std::vector<std::string> OWNER_RIGHTS = {"admins.manage"};

// Concatenates the lists in the given order without removing duplicates.
std::vector<std::string> Joined(std::initializer_list<const std::vector<std::string>*> parts)
{
	std::vector<std::string> rights;
	for (const std::vector<std::string>* pPart : parts)
		rights.insert(rights.end(), pPart->begin(), pPart->end());
	return rights;
}

const std::vector<SRole>& Roles()
{
	static const std::vector<SRole> roles = {
	    {"viewer", VIEWER_RIGHTS},
	    {"moderator", Joined({&VIEWER_RIGHTS, &MODERATOR_RIGHTS})},
	    {"admin", Joined({&VIEWER_RIGHTS, &MODERATOR_RIGHTS, &ADMIN_RIGHTS})},
	    {"owner", Joined({&VIEWER_RIGHTS, &MODERATOR_RIGHTS, &ADMIN_RIGHTS, &OWNER_RIGHTS})},
	};
	return roles;
}
} // namespace

const std::vector<std::string>& CAdminRoles::AllRights()
{
	// It is the same concatenation as the owner row: 4 + 5 + 4 + 1 = 14 rights.
	static const std::vector<std::string> rights =
	    Joined({&VIEWER_RIGHTS, &MODERATOR_RIGHTS, &ADMIN_RIGHTS, &OWNER_RIGHTS});
	return rights;
}

bool CAdminRoles::IsRight(const std::string& strRight)
{
	const std::vector<std::string>& rights = AllRights();
	return std::find(rights.begin(), rights.end(), strRight) != rights.end();
}

const std::vector<std::string>& CAdminRoles::AllRoles()
{
	// This list is separate from the Roles() table. IsRole checks this list, while RightsOf
	// searches the table and returns an empty set for any name not in it.
	static const std::vector<std::string> names = {"viewer", "moderator", "admin", "owner"};
	return names;
}

bool CAdminRoles::IsRole(const std::string& strRole)
{
	const std::vector<std::string>& names = AllRoles();
	return std::find(names.begin(), names.end(), strRole) != names.end();
}

AdminRights CAdminRoles::RightsOf(const std::string& strRole)
{
	for (const SRole& role : Roles())
	{
		// For example, "moderator" yields 9 rights: the 4 viewer rights plus its own 5.
		if (strRole == role.szName)
			return AdminRights(role.rights.begin(), role.rights.end());
	}
	return AdminRights();
}
