// CAdminAccounts: the admin accounts of "admins-accounts.xml" in the working directory,
// never inside config.xml. The file holds no password: each account has an Argon2id hash,
// its role, whether the password must be changed at the next login, its one-time-code
// secret (Base32; an authenticator needs the key itself), hashes of its unused recovery
// codes and its API tokens (BLAKE2b hashes, the chosen rights, creation and last-use
// times). It is written whole to a temporary file and renamed over the old one, readable
// by the owner only.
//
// Any thread: every member takes the one lock. Another process (the one-shot
// "qrvt-server admin ..." command line) may change the file while the server runs;
// ReloadIfChanged reads it again when its size or time changed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Admin/CAdminRoles.h"

#define ADMIN_ACCOUNTS_FILE "admins-accounts.xml"

struct SAdminToken
{
	std::string strId;   // public, names the token in lists and in DELETE /api/tokens/{id}
	std::string strName; // the owner's label ("discord bot")
	std::string strHash; // CAdminSecrets::HashToken of the secret
	AdminRights rights;
	int64_t llCreated = 0;
	int64_t llLastUsed = 0; // 0: never
};

struct SAdminAccount
{
	std::string strName;
	std::string strRole;
	std::string strHash;
	bool bMustChangePassword = true;
	std::string strTotpSecret;  // Base32; empty: no second factor
	std::string strTotpPending; // enrolled but not yet confirmed
	int64_t llTotpLastStep = -1;
	std::vector<std::string> recoveryHashes;
	std::vector<SAdminToken> tokens;
};

class CAdminAccounts
{
public:
	explicit CAdminAccounts(const std::string& strFileName = ADMIN_ACCOUNTS_FILE);

	// Reads the file; a missing file is an empty list. False, with the reason in
	// pstrError, when it exists but cannot be read; nothing is ever saved over it then.
	bool Load(std::string* pstrError);
	// True when the file changed on disk and was read again.
	bool ReloadIfChanged();
	// False, with the reason, when the file cannot be written.
	bool Save(std::string* pstrError);
	bool IsReadable() const;

	bool Empty() const;
	size_t Count() const;
	std::vector<SAdminAccount> List() const;
	// A copy of the account, or false.
	bool Get(const std::string& strName, SAdminAccount* pAccount) const;
	// Replaces the stored account of that name (unknown names are refused) and saves.
	bool Put(const SAdminAccount& account, std::string* pstrError);
	// Adds a new account and saves; false when the name is taken.
	bool Add(const SAdminAccount& account, std::string* pstrError);
	bool Remove(const std::string& strName, std::string* pstrError);

	// The account and token a bearer secret belongs to; records the use.
	bool FindToken(const std::string& strSecret, int64_t llNow, std::string* pstrAccount, SAdminToken* pToken);
	// Writes pending last-use times (at most once a minute is enough; called from the pulse).
	void SaveUsage();

	// Names: 1 to 32 of letters, digits, '_', '-' and '.'.
	static bool IsValidName(const std::string& strName);

private:
	mutable std::mutex m_mutex;
	std::string m_strFileName;
	std::map<std::string, SAdminAccount> m_accounts;
	bool m_bReadable;
	bool m_bUsageDirty;
	int64_t m_llLastUsageSave;
	// What the file looked like when last read or written.
	off_t m_fileSize;
	int64_t m_llFileTime;
	ino_t m_fileInode;

	bool LoadLocked(std::string* pstrError);
	bool SaveLocked(std::string* pstrError);
	void RememberFileLocked();
};
