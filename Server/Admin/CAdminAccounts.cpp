/*
 * Keeps the admin accounts in a map keyed by name, guarded by one mutex, and mirrors that map to
 * an XML file. Load and ReloadIfChanged fill the map through LoadLocked. Put, Add and Remove each
 * edit the map, write the whole map through SaveLocked, and restore the old entry if the write
 * fails, so memory never runs ahead of disk. After every successful read or write,
 * RememberFileLocked records the file's size, modification time and inode, which ReloadIfChanged
 * compares against to notice edits made by another process. FindToken only marks last-use times as
 * dirty, and SaveUsage writes them later.
 */
#include "Admin/CAdminAccounts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Admin/CAdminSecrets.h"
#include "CXML.h"
#include "CXMLNode.h"

namespace
{
std::string Attribute(CXMLNode* pNode, const char* szName)
{
	// A missing attribute becomes an empty string, so callers test emptiness instead of null.
	const char* szValue = pNode->GetAttribute(szName);
	return szValue ? szValue : "";
}

int64_t NumberAttribute(CXMLNode* pNode, const char* szName, int64_t llDefault)
{
	std::string strValue = Attribute(pNode, szName);
	if (strValue.empty())
		return llDefault;
	char* szEnd = nullptr;
	// Only a fully numeric string is accepted: "42" gives 42, while "42x" or an empty string falls
	// back to llDefault, because szEnd must reach the terminator.
	long long llValue = strtoll(strValue.c_str(), &szEnd, 10);
	return *szEnd == '\0' ? (int64_t)llValue : llDefault;
}

std::string JoinRights(const AdminRights& rights)
{
	std::string strOut;
	for (const std::string& strRight : rights)
		strOut += (strOut.empty() ? "" : " ") + strRight;
	return strOut;
}

AdminRights SplitRights(const std::string& strText)
{
	AdminRights rights;
	std::istringstream stream(strText);
	std::string strRight;
	while (stream >> strRight)
	{
		// Words that CAdminRoles does not know as rights are dropped, so a hand-edited file cannot
		// grant an unknown right.
		if (CAdminRoles::IsRight(strRight))
			rights.insert(strRight);
	}
	return rights;
}
} // namespace

CAdminAccounts::CAdminAccounts(const std::string& strFileName)
    : m_strFileName(strFileName), m_bReadable(true), m_bUsageDirty(false), m_llLastUsageSave(0), m_fileSize(-1),
      m_llFileTime(0), m_fileInode(0)
{
}

bool CAdminAccounts::IsValidName(const std::string& strName)
{
	// Accepts 1 to 32 ASCII characters. For example "ops.admin-1" passes, while "ops admin", which
	// has a space, and a 33-character name both fail.
	if (strName.empty() || strName.size() > 32)
		return false;
	for (char c : strName)
	{
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
		      c == '.'))
			return false;
	}
	return true;
}

bool CAdminAccounts::Load(std::string* pstrError)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return LoadLocked(pstrError);
}

bool CAdminAccounts::LoadLocked(std::string* pstrError)
{
	// The map is cleared first, so a failed parse leaves it empty; ReloadIfChanged restores its
	// own copy in that case.
	m_accounts.clear();
	struct stat fileStat;
	if (stat(m_strFileName.c_str(), &fileStat) != 0)
	{
		// A missing file counts as an empty, writable list. A size of -1 makes any file that
		// appears later look changed.
		m_bReadable = true;
		m_fileSize = -1;
		return true;
	}

	CXML xml(m_strFileName.c_str());
	CXMLNode* pRoot = xml.GetRootNode();
	if (!pRoot || strcmp(pRoot->GetName(), "admins") != 0)
	{
		// A file that exists but cannot be parsed marks the store unreadable, so SaveLocked will
		// not overwrite it. pstrError must not be null.
		m_bReadable = false;
		*pstrError = pRoot ? "its root element is not <admins>" : xml.GetLoadError().Get();
		return false;
	}
	for (CXMLNode* pNode : pRoot->GetChildren())
	{
		if (strcmp(pNode->GetName(), "admin") != 0)
			continue;
		SAdminAccount account;
		account.strName = Attribute(pNode, "name");
		account.strRole = Attribute(pNode, "role");
		account.strHash = Attribute(pNode, "hash");
		// Entries with a bad name, an unknown role or no hash are skipped silently. A later admin
		// element with the same name replaces an earlier one at the map insert.
		if (!IsValidName(account.strName) || !CAdminRoles::IsRole(account.strRole) || account.strHash.empty())
			continue;
		// Any value other than "0", including a missing attribute, forces a password change at the
		// next login.
		account.bMustChangePassword = Attribute(pNode, "mustchange") != "0";
		account.strTotpSecret = Attribute(pNode, "totp");
		account.strTotpPending = Attribute(pNode, "totppending");
		account.llTotpLastStep = NumberAttribute(pNode, "totpstep", -1);
		for (CXMLNode* pChild : pNode->GetChildren())
		{
			if (strcmp(pChild->GetName(), "recovery") == 0 && !Attribute(pChild, "hash").empty())
				account.recoveryHashes.push_back(Attribute(pChild, "hash"));
			else if (strcmp(pChild->GetName(), "token") == 0)
			{
				SAdminToken token;
				token.strId = Attribute(pChild, "id");
				token.strName = Attribute(pChild, "name");
				token.strHash = Attribute(pChild, "hash");
				token.rights = SplitRights(Attribute(pChild, "rights"));
				token.llCreated = NumberAttribute(pChild, "created", 0);
				token.llLastUsed = NumberAttribute(pChild, "lastused", 0);
				// A token without an id or a hash is dropped, since it could be neither named nor
				// matched.
				if (!token.strId.empty() && !token.strHash.empty())
					account.tokens.push_back(token);
			}
		}
		m_accounts[account.strName] = account;
	}
	m_bReadable = true;
	RememberFileLocked();
	return true;
}

void CAdminAccounts::RememberFileLocked()
{
	struct stat fileStat;
	if (stat(m_strFileName.c_str(), &fileStat) != 0)
	{
		m_fileSize = -1;
		return;
	}
	m_fileSize = fileStat.st_size;
	// The nanosecond timestamp catches rewrites within the same second that keep the size
	// unchanged.
	m_llFileTime = (int64_t)fileStat.st_mtim.tv_sec * 1000000000 + fileStat.st_mtim.tv_nsec;
	m_fileInode = fileStat.st_ino;
}

bool CAdminAccounts::ReloadIfChanged()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	struct stat fileStat;
	bool bExists = stat(m_strFileName.c_str(), &fileStat) == 0;
	// When the file disappears, the accounts already in memory are kept.
	if (!bExists)
		return false;
	int64_t llTime = (int64_t)fileStat.st_mtim.tv_sec * 1000000000 + fileStat.st_mtim.tv_nsec;
	// The inode changes when a file is replaced by rename, even if its size and time happen to
	// match.
	if (fileStat.st_size == m_fileSize && llTime == m_llFileTime && fileStat.st_ino == m_fileInode)
		return false;
	std::string strError;
	std::map<std::string, SAdminAccount> previous = m_accounts;
	// On failure the fingerprint is not updated, so the next call tries the reload again.
	if (!LoadLocked(&strError))
	{
		// A file caught half-written by a tool that does not rename: keep what was read.
		m_accounts = previous;
		m_bReadable = true;
		return false;
	}
	return true;
}

bool CAdminAccounts::Save(std::string* pstrError)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return SaveLocked(pstrError);
}

bool CAdminAccounts::SaveLocked(std::string* pstrError)
{
	// Set by LoadLocked when an existing file failed to parse. Until a good load succeeds, no
	// change can be saved.
	if (!m_bReadable)
	{
		*pstrError = "the file could not be read, so it is never written over";
		return false;
	}
	// A new file is made private before anything is in it; a save keeps the mode.
	int iFile = open(m_strFileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
	// The O_CREAT mode applies only when the file is created. An existing file keeps its own
	// permissions.
	if (iFile >= 0)
		close(iFile);

	// A fresh document (one made with the file's name would start from what is on disk),
	// named after the file only to be saved over it.
	CXML xml("");
	xml.SetFileName(m_strFileName.c_str());
	CXMLNode* pRoot = xml.CreateRootNode("admins");
	for (const auto& entry : m_accounts)
	{
		const SAdminAccount& account = entry.second;
		CXMLNode* pNode = pRoot->CreateSubNode("admin");
		pNode->SetAttribute("name", account.strName.c_str());
		pNode->SetAttribute("role", account.strRole.c_str());
		pNode->SetAttribute("hash", account.strHash.c_str());
		pNode->SetAttribute("mustchange", account.bMustChangePassword ? "1" : "0");
		if (!account.strTotpSecret.empty())
			pNode->SetAttribute("totp", account.strTotpSecret.c_str());
		if (!account.strTotpPending.empty())
			pNode->SetAttribute("totppending", account.strTotpPending.c_str());
		// A value of -1 means no code has been used yet, so the attribute is left out and reads
		// back as -1.
		if (account.llTotpLastStep >= 0)
			pNode->SetAttribute("totpstep", std::to_string(account.llTotpLastStep).c_str());
		for (const std::string& strHash : account.recoveryHashes)
			pNode->CreateSubNode("recovery")->SetAttribute("hash", strHash.c_str());
		for (const SAdminToken& token : account.tokens)
		{
			CXMLNode* pToken = pNode->CreateSubNode("token");
			pToken->SetAttribute("id", token.strId.c_str());
			pToken->SetAttribute("name", token.strName.c_str());
			pToken->SetAttribute("hash", token.strHash.c_str());
			pToken->SetAttribute("rights", JoinRights(token.rights).c_str());
			pToken->SetAttribute("created", std::to_string(token.llCreated).c_str());
			pToken->SetAttribute("lastused", std::to_string(token.llLastUsed).c_str());
		}
	}
	if (!xml.Save())
	{
		*pstrError = "cannot write '" + m_strFileName + "': " + strerror(errno ? errno : EIO);
		return false;
	}
	// The written document includes every token's last-use time, so no usage write is still
	// pending.
	m_bUsageDirty = false;
	// Recording the file's own write stops ReloadIfChanged from treating it as an outside change.
	RememberFileLocked();
	return true;
}

bool CAdminAccounts::IsReadable() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_bReadable;
}

bool CAdminAccounts::Empty() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_accounts.empty();
}

size_t CAdminAccounts::Count() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_accounts.size();
}

std::vector<SAdminAccount> CAdminAccounts::List() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	std::vector<SAdminAccount> accounts;
	for (const auto& entry : m_accounts)
		accounts.push_back(entry.second);
	return accounts;
}

bool CAdminAccounts::Get(const std::string& strName, SAdminAccount* pAccount) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	auto it = m_accounts.find(strName);
	if (it == m_accounts.end())
		return false;
	*pAccount = it->second;
	return true;
}

bool CAdminAccounts::Put(const SAdminAccount& account, std::string* pstrError)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	auto it = m_accounts.find(account.strName);
	if (it == m_accounts.end())
	{
		*pstrError = "no admin '" + account.strName + "'";
		return false;
	}
	SAdminAccount previous = it->second;
	it->second = account;
	// On a failed write the old entry is restored, so memory and disk stay in agreement.
	if (!SaveLocked(pstrError))
	{
		it->second = previous;
		return false;
	}
	return true;
}

bool CAdminAccounts::Add(const SAdminAccount& account, std::string* pstrError)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if (m_accounts.count(account.strName))
	{
		*pstrError = "an admin '" + account.strName + "' exists already";
		return false;
	}
	m_accounts[account.strName] = account;
	// The new entry is removed again if it could not be written.
	if (!SaveLocked(pstrError))
	{
		m_accounts.erase(account.strName);
		return false;
	}
	return true;
}

bool CAdminAccounts::Remove(const std::string& strName, std::string* pstrError)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	auto it = m_accounts.find(strName);
	if (it == m_accounts.end())
	{
		*pstrError = "no admin '" + strName + "'";
		return false;
	}
	SAdminAccount previous = it->second;
	m_accounts.erase(it);
	// The removed entry is put back if the file could not be written.
	if (!SaveLocked(pstrError))
	{
		m_accounts[strName] = previous;
		return false;
	}
	return true;
}

bool CAdminAccounts::FindToken(const std::string& strSecret, int64_t llNow, std::string* pstrAccount,
                               SAdminToken* pToken)
{
	// The secret is hashed once, before the lock is taken, and then compared against the stored
	// hashes. The scan goes through every account's tokens and stops at the first match.
	std::string strHash = CAdminSecrets::HashToken(strSecret);
	std::lock_guard<std::mutex> lock(m_mutex);
	for (auto& entry : m_accounts)
	{
		for (SAdminToken& token : entry.second.tokens)
		{
			if (CAdminSecrets::Equal(token.strHash, strHash))
			{
				token.llLastUsed = llNow;
				// The use is recorded only in memory here. SaveUsage writes it later, instead of
				// on every request.
				m_bUsageDirty = true;
				*pstrAccount = entry.first;
				*pToken = token;
				return true;
			}
		}
	}
	return false;
}

void CAdminAccounts::SaveUsage()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Without a token use since the last save, nothing is written.
	if (!m_bUsageDirty)
		return;
	std::string strError;
	SaveLocked(&strError);
	m_bUsageDirty = false;
}
