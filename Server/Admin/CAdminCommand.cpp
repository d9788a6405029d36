/*
 * Carries out the "admin" command's verbs on an account store and reports the outcome as an
 * SAdminCommandResult. Run picks a branch only when both the verb and the exact word count match;
 * any other input gets the usage text and the role list, with bOk left false. Each branch that
 * changes something checks the name, and the role where there is one, before it reads or writes
 * the store. Add and Reset put the plaintext one-time password only in strSecretLine; the account
 * keeps just its hash.
 */
#include "Admin/CAdminCommand.h"

#include <sstream>

#include "Admin/CAdminAccounts.h"
#include "Admin/CAdminRoles.h"
#include "Admin/CAdminSecrets.h"

namespace
{
// One-time passwords: 16 characters of 57, about 93 bits.
const unsigned int ONE_TIME_PASSWORD_LENGTH = 16;

// Joins the role names with ", " in AllRoles order, e.g. "viewer, moderator, admin, owner".
std::string RoleList()
{
	std::string strRoles;
	for (const std::string& strRole : CAdminRoles::AllRoles())
		strRoles += (strRoles.empty() ? "" : ", ") + strRole;
	return strRoles;
}

// bOk and bChanged keep their false defaults, so a failure is one "admin: "-prefixed line and
// nothing else.
SAdminCommandResult Fail(const std::string& strMessage)
{
	SAdminCommandResult result;
	result.lines.push_back("admin: " + strMessage);
	return result;
}

// On failure it overwrites *pResult with the error, so the caller can return that result as it is.
bool CheckName(const std::string& strName, SAdminCommandResult* pResult)
{
	if (CAdminAccounts::IsValidName(strName))
		return true;
	*pResult = Fail("a name is 1 to 32 letters, digits, '_', '-' or '.'");
	return false;
}

bool CheckRole(const std::string& strRole, SAdminCommandResult* pResult)
{
	// Only the first 32 characters of a bad role are echoed back, so a very long argument gives a
	// short message.
	if (CAdminRoles::IsRole(strRole))
		return true;
	*pResult = Fail("unknown role '" + strRole.substr(0, 32) + "'; the roles are " + RoleList());
	return false;
}

SAdminCommandResult Add(CAdminAccounts& accounts, const std::string& strName, const std::string& strRole)
{
	SAdminCommandResult result;
	// Short-circuit: the role is checked only for a valid name, and result holds whichever check
	// failed first.
	if (!CheckName(strName, &result) || !CheckRole(strRole, &result))
		return result;
	SAdminAccount account;
	account.strName = strName;
	account.strRole = strRole;
	// The plaintext exists only in this local and in strSecretLine; the stored account gets only
	// the hash.
	std::string strPassword = CAdminSecrets::RandomPassword(ONE_TIME_PASSWORD_LENGTH);
	account.strHash = CAdminSecrets::HashPassword(strPassword);
	account.bMustChangePassword = true;
	std::string strError;
	// An empty hash means hashing failed; this returns before accounts.Add, so no account is
	// stored without a hash.
	if (account.strHash.empty())
		return Fail("the password could not be hashed (out of memory)");
	// The store gives its own reason in strError when it refuses the account.
	if (!accounts.Add(account, &strError))
		return Fail(strError);
	result.bOk = true;
	result.bChanged = true;
	result.lines.push_back("Admin '" + strName + "' added as " + strRole +
	                       "; the password must be changed at the first login.");
	result.strSecretLine = "Admin '" + strName + "' one-time password: " + strPassword;
	return result;
}

SAdminCommandResult Reset(CAdminAccounts& accounts, const std::string& strName)
{
	SAdminCommandResult result;
	SAdminAccount account;
	if (!CheckName(strName, &result))
		return result;
	// Get loads the existing record, so Put writes it back with its role and other fields kept.
	if (!accounts.Get(strName, &account))
		return Fail("no admin '" + strName + "'");
	std::string strPassword = CAdminSecrets::RandomPassword(ONE_TIME_PASSWORD_LENGTH);
	account.strHash = CAdminSecrets::HashPassword(strPassword);
	account.bMustChangePassword = true;
	// A reset is for a lost password or a lost second factor alike.
	account.strTotpSecret.clear();
	account.strTotpPending.clear();
	account.recoveryHashes.clear();
	std::string strError;
	if (account.strHash.empty())
		return Fail("the password could not be hashed (out of memory)");
	if (!accounts.Put(account, &strError))
		return Fail(strError);
	result.bOk = true;
	result.bChanged = true;
	result.lines.push_back("Admin '" + strName +
	                       "' reset: new one-time password, two-factor login off, sessions ended.");
	result.strSecretLine = "Admin '" + strName + "' one-time password: " + strPassword;
	return result;
}
} // namespace

const char* CAdminCommand::Usage()
{
	return "USAGE: admin add NAME ROLE | admin remove NAME | admin role NAME ROLE | admin list | admin reset NAME";
}

std::vector<std::string> CAdminCommand::Split(const std::string& strArguments)
{
	std::vector<std::string> words;
	std::istringstream stream(strArguments);
	std::string strWord;
	while (stream >> strWord)
		words.push_back(strWord);
	return words;
}

SAdminCommandResult CAdminCommand::Run(CAdminAccounts& accounts, const std::vector<std::string>& args)
{
	// With no words the verb is empty, no branch matches, and the usage text is returned.
	const std::string strVerb = args.empty() ? "" : args[0];
	SAdminCommandResult result;
	// Word counts must match exactly: "add bob" or "add bob admin x" falls through to the usage
	// text.
	if (strVerb == "add" && args.size() == 3)
		return Add(accounts, args[1], args[2]);
	if (strVerb == "reset" && args.size() == 2)
		return Reset(accounts, args[1]);
	if (strVerb == "remove" && args.size() == 2)
	{
		std::string strError;
		if (!CheckName(args[1], &result))
			return result;
		if (!accounts.Remove(args[1], &strError))
			return Fail(strError);
		result.bOk = true;
		result.bChanged = true;
		result.lines.push_back("Admin '" + args[1] + "' removed; its sessions and tokens no longer work.");
		return result;
	}
	if (strVerb == "role" && args.size() == 3)
	{
		SAdminAccount account;
		std::string strError;
		if (!CheckName(args[1], &result) || !CheckRole(args[2], &result))
			return result;
		// Only strRole changes; every other field goes back through Put as Get read it.
		if (!accounts.Get(args[1], &account))
			return Fail("no admin '" + args[1] + "'");
		account.strRole = args[2];
		if (!accounts.Put(account, &strError))
			return Fail(strError);
		result.bOk = true;
		result.bChanged = true;
		result.lines.push_back("Admin '" + args[1] + "' is now " + args[2] + ".");
		return result;
	}
	// Listing only reads, so bChanged stays false.
	if (strVerb == "list" && args.size() == 1)
	{
		std::vector<SAdminAccount> list = accounts.List();
		result.bOk = true;
		result.lines.push_back("Admin accounts: " + std::to_string(list.size()));
		for (const SAdminAccount& account : list)
		{
			// Example line: "  alice (owner), must change the password, two-factor, 2 API
			// token(s)".
			std::string strLine = "  " + account.strName + " (" + account.strRole + ")";
			if (account.bMustChangePassword)
				strLine += ", must change the password";
			if (!account.strTotpSecret.empty())
				strLine += ", two-factor";
			if (!account.tokens.empty())
				strLine += ", " + std::to_string(account.tokens.size()) + " API token(s)";
			result.lines.push_back(strLine);
		}
		return result;
	}
	// Reached for unknown verbs and wrong word counts alike; bOk stays false.
	result.lines.push_back(Usage());
	result.lines.push_back(std::string("Roles: ") + RoleList() + ".");
	return result;
}
