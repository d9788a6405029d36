/*
 * HTTP handlers for the admin API's account routes: login and logout, password change, the
 * caller's own profile, two-factor enrolment, the audit tail, managing other admins, and API
 * tokens. Each handler reads body fields through SAdminCall::ReadText, loads a copy of an account
 * from the service's Accounts(), changes the copy, and writes it back through Stored, which turns
 * a failed save into a 500. Logins share the service's Throttle, Sessions and Audit state;
 * two-factor setup needs TotpEnrol before TotpConfirm, because confirm activates the pending
 * secret that enrol left. Add, remove, role and reset go through CAdminCommand::Run, and
 * FromCommand maps its result onto a reply.
 */
#include "Admin/CAdminAccountHandlers.h"

#include <chrono>
#include <ctime>

#include "Admin/CAdminCommand.h"
#include "Admin/CAdminSecrets.h"
#include "Admin/CAdminService.h"
#include "Admin/CTotp.h"
#include "CLogFile.h"
#include "CSettings.h"

namespace
{
// Bounds every password field read from a request; MIN_PASSWORD_BYTES below is checked only
// against a new password in Password.
const size_t MAX_PASSWORD_BYTES = 1024;
const size_t MIN_PASSWORD_BYTES = 10;
const unsigned int RECOVERY_CODES = 10;
const unsigned int TOTP_SECRET_BYTES = 20;
const size_t MAX_TOKENS_PER_ACCOUNT = 32;
// One message for an unknown name, a wrong password and a wrong or missing code alike, so the
// reply does not tell which part failed.
const char* const LOGIN_REFUSED = "wrong name, password or code";

// Wall-clock seconds: the time for one-time codes, session creation and token creation stamps.
int64_t Now()
{
	return (int64_t)time(nullptr);
}

// Steady-clock milliseconds for the login throttle, so changing the wall clock does not move
// lockouts.
uint64_t NowMs()
{
	return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
	           std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

// Logout calls this with an empty value and Max-Age 0 to clear the cookie; Secure is added only
// when the request came over TLS.
std::string SessionCookie(const SAdminCall& call, const std::string& strValue, int64_t llMaxAge)
{
	std::string strCookie = "Set-Cookie: " ADMIN_SESSION_COOKIE "=" + strValue +
	                        "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(llMaxAge);
	if (call.request.bTls)
		strCookie += "; Secure";
	return strCookie;
}

// Walks CAdminRoles::AllRights so the list keeps that order; a held right missing from AllRights
// is not listed.
nlohmann::json RightsJson(const AdminRights& rights)
{
	nlohmann::json list = nlohmann::json::array();
	for (const std::string& strRight : CAdminRoles::AllRights())
	{
		if (rights.count(strRight))
			list.push_back(strRight);
	}
	return list;
}

// A recovery code: "xxxxx-xxxxx" of the password alphabet, about 58 bits.
std::string RecoveryCode()
{
	// Ten characters split after the fifth, e.g. "abcdefghij" becomes "abcde-fghij".
	std::string strCode = CAdminSecrets::RandomPassword(10);
	return strCode.substr(0, 5) + "-" + strCode.substr(5);
}

// Accepts a current one-time code or an unused recovery code of the account, updating
// the account (the code's step, the spent recovery code). False when neither matches.
bool CheckSecondFactor(SAdminAccount* pAccount, const std::string& strCode)
{
	std::string strKey;
	// A stored secret that fails to decode fails the whole check, recovery codes included.
	if (!CTotp::Base32Decode(pAccount->strTotpSecret, &strKey))
		return false;
	// The account's last accepted step goes to Match; a non-negative result is the step accepted
	// now, kept in the account copy.
	int64_t llStep = CTotp::Match(strKey, strCode, (uint64_t)Now(), pAccount->llTotpLastStep);
	if (llStep >= 0)
	{
		pAccount->llTotpLastStep = llStep;
		return true;
	}
	// Recovery codes are kept only as hashes, so the typed code is hashed once and compared
	// against each stored hash with CAdminSecrets::Equal.
	std::string strHash = CAdminSecrets::HashToken(strCode);
	for (auto it = pAccount->recoveryHashes.begin(); it != pAccount->recoveryHashes.end(); ++it)
	{
		if (CAdminSecrets::Equal(*it, strHash))
		{
			// Erasing the hash makes the code single-use, but only once the caller saves the
			// account (Login does).
			pAccount->recoveryHashes.erase(it);
			return true;
		}
	}
	return false;
}

SAdminReply Stored(CAdminService* pService, const SAdminAccount& account, SAdminReply reply)
{
	std::string strError;
	// On a failed save the prepared reply is dropped, so secrets it carried, such as recovery
	// codes or a token, never reach the client.
	if (!pService->Accounts().Put(account, &strError))
	{
		CLogFile::Printf("[error] The admin accounts could not be saved: %s", strError.c_str());
		return SAdminReply::Error(500, "the accounts file could not be written");
	}
	return reply;
}

// The account an admin-management route names, or false with the 404 reply.
bool NamedAccount(const SAdminCall& call, SAdminAccount* pAccount, SAdminReply* pError)
{
	if (!call.pService->Accounts().Get(call.params[0], pAccount))
	{
		*pError = SAdminReply::Error(404, "no admin '" + call.params[0].substr(0, 32) + "'");
		return false;
	}
	return true;
}

// Used to refuse removing or demoting the only remaining owner.
size_t OwnerCount(CAdminService* pService)
{
	size_t sOwners = 0;
	for (const SAdminAccount& account : pService->Accounts().List())
	{
		if (account.strRole == "owner")
			sOwners++;
	}
	return sOwners;
}

SAdminReply FromCommand(const SAdminCommandResult& result, int iFailure)
{
	if (!result.bOk)
	{
		// The command's first line is the message, with its "admin: " prefix removed; a failure
		// with no lines reads "failed".
		std::string strError = result.lines.empty() ? "failed" : result.lines[0];
		if (strError.compare(0, 7, "admin: ") == 0)
			strError = strError.substr(7);
		return SAdminReply::Error(iFailure, strError);
	}
	return SAdminReply();
}

std::string OneTimePassword(const SAdminCommandResult& result)
{
	const std::string strMarker = "one-time password: ";
	size_t sAt = result.strSecretLine.find(strMarker);
	// Empty when the command printed no such marker.
	return sAt == std::string::npos ? std::string() : result.strSecretLine.substr(sAt + strMarker.size());
}
} // namespace

SAdminReply AdminAccount::Login(SAdminCall& call)
{
	CAdminService* pService = call.pService;
	SAdminReply error;
	std::string strName, strPassword, strCode;
	// Name and password are required; the code is optional here and only demanded below when the
	// account has two-factor login.
	if (!call.ReadText("name", 64, true, &strName, &error) ||
	    !call.ReadText("password", MAX_PASSWORD_BYTES, true, &strPassword, &error) ||
	    !call.ReadText("code", 64, false, &strCode, &error))
		return error;
	const std::string& strAddress = call.request.strAddress;
	std::string strAddressKey = "address " + strAddress;
	std::string strAccountKey = "account " + strName;
	uint64_t ulNowMs = NowMs();
	// Both the address key and the account key are checked, and the longer lock wins, so failures
	// spread over many names from one address, or over many addresses against one name, both lock.
	unsigned int uiLocked = std::max(pService->Throttle().LockedFor(strAddressKey, ulNowMs),
	                                 pService->Throttle().LockedFor(strAccountKey, ulNowMs));
	if (uiLocked > 0)
	{
		pService->Audit().Write(strName, strAddress, "login", "", "locked out");
		SAdminReply reply = SAdminReply::Error(429, "too many failed logins; try again later");
		// The remaining lock is sent back as the Retry-After value.
		reply.headers.push_back("Retry-After: " + std::to_string(uiLocked));
		return reply;
	}

	SAdminAccount account;
	bool bKnown = pService->Accounts().Get(strName, &account);
	bool bOk = false;
	// Unknown names still pass the password through VerifyNothing, so both branches do a password
	// step before refusing.
	if (bKnown)
		bOk = CAdminSecrets::VerifyPassword(account.strHash, strPassword);
	else
		CAdminSecrets::VerifyNothing(strPassword);
	// With a secret enrolled, an empty code fails the login even when the password was right.
	if (bOk && !account.strTotpSecret.empty())
		bOk = !strCode.empty() && CheckSecondFactor(&account, strCode);

	if (!bOk)
	{
		// A failure is charged to both keys; the larger resulting lock is what gets logged.
		unsigned int uiAddressLock = pService->Throttle().Failure(strAddressKey, ulNowMs);
		unsigned int uiAccountLock = pService->Throttle().Failure(strAccountKey, ulNowMs);
		pService->LogFailedLogin(strName, strAddress, std::max(uiAddressLock, uiAccountLock));
		pService->Audit().Write(strName, strAddress, "login", "", "failed");
		return SAdminReply::Error(401, LOGIN_REFUSED);
	}

	pService->Throttle().Success(strAddressKey);
	pService->Throttle().Success(strAccountKey);
	// CheckSecondFactor changed the copy (its step or a spent recovery code), so it is saved; a
	// save error is ignored and the login still succeeds.
	if (!account.strTotpSecret.empty())
	{
		std::string strError;
		pService->Accounts().Put(account, &strError);
	}
	std::string strToken;
	// The session token goes only into the cookie; the body carries the CSRF value for the client
	// to send back.
	SAdminSession session = pService->Sessions().Create(strName, Now(), &strToken);
	pService->Audit().Write(strName, strAddress, "login", "", "ok");
	CLogFile::Printf("[admin] '%s' logged in from %s.", strName.c_str(), strAddress.c_str());

	SAdminReply reply;
	reply.body = {{"csrf", session.strCsrf}, {"mustChangePassword", account.bMustChangePassword}};
	reply.headers.push_back(SessionCookie(call, strToken, pService->Sessions().MaxSeconds()));
	return reply;
}

SAdminReply AdminAccount::Logout(SAdminCall& call)
{
	call.pService->Sessions().End(call.strSessionToken);
	SAdminReply reply;
	reply.body = {{"ok", true}};
	reply.headers.push_back(SessionCookie(call, "", 0));
	return reply;
}

SAdminReply AdminAccount::Password(SAdminCall& call)
{
	SAdminReply error;
	std::string strOld, strNew;
	if (!call.ReadText("old", MAX_PASSWORD_BYTES, true, &strOld, &error) ||
	    !call.ReadText("new", MAX_PASSWORD_BYTES, true, &strNew, &error))
		return error;
	// Length and sameness are checked before the old password, so these 400 replies come without
	// verifying it.
	if (strNew.size() < MIN_PASSWORD_BYTES)
		return SAdminReply::Error(400, "the new password must be at least " + std::to_string(MIN_PASSWORD_BYTES) +
		                                   " bytes long");
	if (strNew == strOld)
		return SAdminReply::Error(400, "the new password must differ from the old one");
	SAdminAccount account;
	// A missing account gets the same 403 as a wrong old password.
	if (!call.pService->Accounts().Get(call.strAccount, &account) ||
	    !CAdminSecrets::VerifyPassword(account.strHash, strOld))
		return SAdminReply::Error(403, "the old password is wrong");
	account.strHash = CAdminSecrets::HashPassword(strNew);
	// An empty hash is how HashPassword's failure is seen here.
	if (account.strHash.empty())
		return SAdminReply::Error(500, "the password could not be hashed");
	account.bMustChangePassword = false;
	// Every other session of the account ends: whoever knew the old password is out.
	call.pService->Sessions().EndAccount(call.strAccount, call.strSessionToken);
	SAdminReply reply;
	reply.body = {{"ok", true}};
	return Stored(call.pService, account, reply);
}

SAdminReply AdminAccount::Me(SAdminCall& call)
{
	SAdminAccount account;
	// The Get result is not checked; rights come from call.rights, the caller's effective rights,
	// not from the stored role.
	call.pService->Accounts().Get(call.strAccount, &account);
	SAdminReply reply;
	reply.body = {{"name", account.strName},
	              {"role", account.strRole},
	              {"rights", RightsJson(call.rights)},
	              {"mustChangePassword", account.bMustChangePassword},
	              {"totpEnrolled", !account.strTotpSecret.empty()}};
	return reply;
}

SAdminReply AdminAccount::TotpEnrol(SAdminCall& call)
{
	SAdminAccount account;
	if (!call.pService->Accounts().Get(call.strAccount, &account))
		return SAdminReply::Error(404, "no such admin");
	if (!account.strTotpSecret.empty())
		return SAdminReply::Error(409, "two-factor login is on already; turn it off first");
	// Only the pending secret is set; logins keep using the old state until TotpConfirm, and
	// enrolling again replaces the pending secret.
	account.strTotpPending = CTotp::Base32Encode(CAdminSecrets::RandomBytes(TOTP_SECRET_BYTES));
	// The issuer includes the server's hostname setting and is cut to 64 bytes in the URI.
	std::string strIssuer = std::string("Quorvant ") + CSettings::GetString("hostname");
	SAdminReply reply;
	reply.body = {{"uri", CTotp::Uri(strIssuer.substr(0, 64), account.strName, account.strTotpPending)},
	              {"secret", account.strTotpPending}};
	return Stored(call.pService, account, reply);
}

SAdminReply AdminAccount::TotpConfirm(SAdminCall& call)
{
	SAdminReply error;
	std::string strCode;
	if (!call.ReadText("code", 16, true, &strCode, &error))
		return error;
	SAdminAccount account;
	if (!call.pService->Accounts().Get(call.strAccount, &account))
		return SAdminReply::Error(404, "no such admin");
	if (account.strTotpPending.empty())
		return SAdminReply::Error(409, "no enrolment is pending (POST /api/totp/enrol first)");
	std::string strKey;
	CTotp::Base32Decode(account.strTotpPending, &strKey);
	// A fresh secret has no accepted step yet, so -1 is passed as the last step.
	int64_t llStep = CTotp::Match(strKey, strCode, (uint64_t)Now(), -1);
	if (llStep < 0)
		return SAdminReply::Error(400, "the code is wrong");
	account.strTotpSecret = account.strTotpPending;
	account.strTotpPending.clear();
	account.llTotpLastStep = llStep;
	// Confirming replaces all earlier recovery codes with ten new ones; only their hashes are
	// stored, and the plain codes appear once, in this reply.
	account.recoveryHashes.clear();
	nlohmann::json codes = nlohmann::json::array();
	for (unsigned int i = 0; i < RECOVERY_CODES; i++)
	{
		std::string strRecovery = RecoveryCode();
		account.recoveryHashes.push_back(CAdminSecrets::HashToken(strRecovery));
		codes.push_back(strRecovery);
	}
	SAdminReply reply;
	reply.body = {{"recoveryCodes", codes}};
	return Stored(call.pService, account, reply);
}

SAdminReply AdminAccount::TotpDisable(SAdminCall& call)
{
	SAdminAccount account;
	if (!call.pService->Accounts().Get(call.strAccount, &account))
		return SAdminReply::Error(404, "no such admin");
	// Clears the active and pending secrets, every recovery code and the step; no code is asked
	// for here.
	account.strTotpSecret.clear();
	account.strTotpPending.clear();
	account.recoveryHashes.clear();
	account.llTotpLastStep = -1;
	SAdminReply reply;
	reply.body = {{"ok", true}};
	return Stored(call.pService, account, reply);
}

SAdminReply AdminAccount::Audit(SAdminCall& call)
{
	// The entry count comes from the "limit" query parameter through QueryNumber with 100, 1 and
	// 1000.
	unsigned int uiCount = (unsigned int)CAdminRequest::QueryNumber(call.query, "limit", 100, 1, 1000);
	SAdminReply reply;
	reply.body = {{"entries", call.pService->Audit().Tail(uiCount)}};
	return reply;
}

SAdminReply AdminAccount::ListAdmins(SAdminCall& call)
{
	nlohmann::json list = nlohmann::json::array();
	for (const SAdminAccount& account : call.pService->Accounts().List())
	{
		// Only a token count per admin; token names, rights and hashes are not listed.
		list.push_back({{"name", account.strName},
		                {"role", account.strRole},
		                {"mustChangePassword", account.bMustChangePassword},
		                {"totpEnrolled", !account.strTotpSecret.empty()},
		                {"tokens", account.tokens.size()}});
	}
	SAdminReply reply;
	reply.body = {{"admins", list}};
	return reply;
}

SAdminReply AdminAccount::AddAdmin(SAdminCall& call)
{
	SAdminReply error;
	std::string strName, strRole;
	if (!call.ReadText("name", 64, true, &strName, &error) || !call.ReadText("role", 32, true, &strRole, &error))
		return error;
	SAdminCommandResult result = CAdminCommand::Run(call.pService->Accounts(), {"add", strName, strRole});
	// A failed add is a 400 for an empty or invalid name, otherwise a 409; an unknown role turns
	// it back into a 400 below.
	SAdminReply reply = FromCommand(result, strName.empty() || !CAdminAccounts::IsValidName(strName) ? 400 : 409);
	if (result.bOk)
	{
		reply.iStatus = 201;
		reply.body = {{"name", strName}, {"role", strRole}, {"password", OneTimePassword(result)}};
	}
	else if (!CAdminRoles::IsRole(strRole))
		reply.iStatus = 400;
	// Set on failure as well, so the audit entry names the account tried.
	reply.strAuditTarget = strName;
	return reply;
}

SAdminReply AdminAccount::RemoveAdmin(SAdminCall& call)
{
	SAdminReply error;
	SAdminAccount account;
	if (!NamedAccount(call, &account, &error))
		return error;
	if (account.strRole == "owner" && OwnerCount(call.pService) <= 1)
		return SAdminReply::Error(409, "the last owner cannot be removed");
	SAdminCommandResult result = CAdminCommand::Run(call.pService->Accounts(), {"remove", account.strName});
	SAdminReply reply = FromCommand(result, 500);
	// Sessions of the named account are ended whatever the command returned.
	call.pService->Sessions().EndAccount(account.strName);
	if (result.bOk)
		reply.body = {{"ok", true}};
	reply.strAuditTarget = account.strName;
	return reply;
}

SAdminReply AdminAccount::SetAdminRole(SAdminCall& call)
{
	SAdminReply error;
	SAdminAccount account;
	std::string strRole;
	if (!NamedAccount(call, &account, &error) || !call.ReadText("role", 32, true, &strRole, &error))
		return error;
	if (!CAdminRoles::IsRole(strRole))
		return SAdminReply::Error(400, "unknown role '" + strRole + "'");
	// Demoting the only owner is refused; keeping the owner role or changing a non-owner passes.
	if (account.strRole == "owner" && strRole != "owner" && OwnerCount(call.pService) <= 1)
		return SAdminReply::Error(409, "the last owner keeps the owner role");
	SAdminCommandResult result = CAdminCommand::Run(call.pService->Accounts(), {"role", account.strName, strRole});
	SAdminReply reply = FromCommand(result, 500);
	if (result.bOk)
		reply.body = {{"name", account.strName}, {"role", strRole}};
	reply.strAuditTarget = account.strName + " -> " + strRole;
	return reply;
}

SAdminReply AdminAccount::ResetAdmin(SAdminCall& call)
{
	SAdminReply error;
	SAdminAccount account;
	if (!NamedAccount(call, &account, &error))
		return error;
	SAdminCommandResult result = CAdminCommand::Run(call.pService->Accounts(), {"reset", account.strName});
	SAdminReply reply = FromCommand(result, 500);
	// Ending the sessions logs the account out everywhere after its password is reset.
	call.pService->Sessions().EndAccount(account.strName);
	if (result.bOk)
		reply.body = {{"name", account.strName}, {"password", OneTimePassword(result)}};
	reply.strAuditTarget = account.strName;
	return reply;
}

SAdminReply AdminAccount::ListTokens(SAdminCall& call)
{
	SAdminAccount account;
	call.pService->Accounts().Get(call.strAccount, &account);
	nlohmann::json list = nlohmann::json::array();
	for (const SAdminToken& token : account.tokens)
	{
		list.push_back({{"id", token.strId},
		                {"name", token.strName},
		                {"rights", RightsJson(token.rights)},
		                {"created", token.llCreated},
		                {"lastUsed", token.llLastUsed ? nlohmann::json(token.llLastUsed) : nlohmann::json(nullptr)}});
	}
	SAdminReply reply;
	reply.body = {{"tokens", list}};
	return reply;
}

SAdminReply AdminAccount::CreateToken(SAdminCall& call)
{
	SAdminReply error;
	std::string strName;
	if (!call.ReadText("name", 64, true, &strName, &error))
		return error;
	auto it = call.body.find("rights");
	if (it == call.body.end() || !it->is_array() || it->empty())
		return SAdminReply::Error(400, "'rights' must be a non-empty array of right names");
	AdminRights rights;
	for (const nlohmann::json& right : *it)
	{
		if (!right.is_string() || !CAdminRoles::IsRight(right.get<std::string>()))
			return SAdminReply::Error(400, "'rights' holds an unknown right");
		// A token's rights must be a subset of the caller's rights; the first right the caller
		// lacks refuses the whole request.
		if (!call.Has(right.get<std::string>()))
			return SAdminReply::Error(403, "a token cannot hold the right '" + right.get<std::string>() +
			                                   "', which your role lacks");
		rights.insert(right.get<std::string>());
	}
	SAdminAccount account;
	if (!call.pService->Accounts().Get(call.strAccount, &account))
		return SAdminReply::Error(404, "no such admin");
	// The cap counts the tokens already stored on the account, so the 33rd create is refused.
	if (account.tokens.size() >= MAX_TOKENS_PER_ACCOUNT)
		return SAdminReply::Error(409, "an account holds at most " + std::to_string(MAX_TOKENS_PER_ACCOUNT) +
		                                   " tokens; revoke one first");
	SAdminToken token;
	token.strId = CAdminSecrets::RandomHex(6);
	token.strName = strName;
	token.rights = rights;
	token.llCreated = Now();
	// Only the hash of the secret is stored; the plain "qrvt_" secret appears once, in this reply.
	std::string strSecret = "qrvt_" + CAdminSecrets::RandomHex(32);
	token.strHash = CAdminSecrets::HashToken(strSecret);
	account.tokens.push_back(token);
	SAdminReply reply;
	reply.iStatus = 201;
	reply.body = {{"id", token.strId}, {"name", strName}, {"rights", RightsJson(rights)}, {"token", strSecret}};
	reply.strAuditTarget = "token " + token.strId + " (" + strName + ")";
	return Stored(call.pService, account, reply);
}

SAdminReply AdminAccount::RevokeToken(SAdminCall& call)
{
	const std::string& strId = call.params[0];
	// One's own token, or any account's with the right to manage admins.
	std::vector<SAdminAccount> candidates;
	SAdminAccount own;
	if (call.pService->Accounts().Get(call.strAccount, &own))
		candidates.push_back(own);
	if (call.Has("admins.manage"))
	{
		for (const SAdminAccount& account : call.pService->Accounts().List())
		{
			if (account.strName != call.strAccount)
				candidates.push_back(account);
		}
	}
	for (SAdminAccount& account : candidates)
	{
		for (auto it = account.tokens.begin(); it != account.tokens.end(); ++it)
		{
			if (it->strId == strId)
			{
				// The erase changes the copy in candidates, which is then saved through Stored;
				// returning right away keeps the invalidated iterator unused.
				account.tokens.erase(it);
				SAdminReply reply;
				reply.body = {{"ok", true}};
				reply.strAuditTarget = "token " + strId + " of " + account.strName;
				return Stored(call.pService, account, reply);
			}
		}
	}
	return SAdminReply::Error(404, "no token '" + strId.substr(0, 32) + "'");
}
