/*
 * Keeps login sessions in memory, keyed by the hash of the session token, so the plain token
 * exists only in the caller's hands. Create issues a token and an anti-forgery value. Find checks
 * a token and refreshes its idle clock, and End and EndAccount remove sessions. Every map access
 * holds m_mutex, so worker threads can share the store.
 */
#include "Admin/CAdminSessions.h"

#include "Admin/CAdminSecrets.h"
#include "TestLimits.h"

CAdminSessions::CAdminSessions()
    : m_uiIdleSeconds((unsigned int)TestLimit("ADMIN_SESSION_IDLE_SECONDS", ADMIN_SESSION_IDLE_SECONDS)),
      m_uiMaxSeconds((unsigned int)TestLimit("ADMIN_SESSION_MAX_SECONDS", ADMIN_SESSION_MAX_SECONDS))
{
}

bool CAdminSessions::IsLive(const SAdminSession& session, int64_t llNow) const
{
	// A session must pass both limits, each strictly. With an idle limit of 600, a session last
	// seen at 1000 is still live at 1599 and lapsed at 1600, whatever its age.
	return llNow - session.llLastSeen < (int64_t)m_uiIdleSeconds && llNow - session.llCreated < (int64_t)m_uiMaxSeconds;
}

SAdminSession CAdminSessions::Create(const std::string& strAccount, int64_t llNow, std::string* pstrToken)
{
	SAdminSession session;
	session.strAccount = strAccount;
	session.strCsrf = CAdminSecrets::RandomHex(32);
	session.llCreated = llNow;
	session.llLastSeen = llNow;
	*pstrToken = CAdminSecrets::RandomHex(32);

	// Random values are made before the lock is taken, to keep the locked section short.
	std::lock_guard<std::mutex> lock(m_mutex);
	// Lapsed sessions go, and the account's oldest when it holds too many.
	size_t sOwn = 0;
	auto oldest = m_sessions.end();
	for (auto it = m_sessions.begin(); it != m_sessions.end();)
	{
		if (!IsLive(it->second, llNow))
		{
			it = m_sessions.erase(it);
			continue;
		}
		if (it->second.strAccount == strAccount)
		{
			sOwn++;
			if (oldest == m_sessions.end() || it->second.llCreated < oldest->second.llCreated)
				oldest = it;
		}
		++it;
	}
	// At the cap, the account's oldest live session is dropped, so the count stays at
	// ADMIN_SESSIONS_PER_ACCOUNT.
	if (sOwn >= ADMIN_SESSIONS_PER_ACCOUNT && oldest != m_sessions.end())
		m_sessions.erase(oldest);
	m_sessions[CAdminSecrets::HashToken(*pstrToken)] = session;
	return session;
}

bool CAdminSessions::Find(const std::string& strToken, int64_t llNow, SAdminSession* pSession)
{
	// Only 64-character tokens are looked up, which skips hashing for malformed cookies.
	if (strToken.size() != 64)
		return false;
	std::lock_guard<std::mutex> lock(m_mutex);
	auto it = m_sessions.find(CAdminSecrets::HashToken(strToken));
	if (it == m_sessions.end())
		return false;
	if (!IsLive(it->second, llNow))
	{
		m_sessions.erase(it);
		return false;
	}
	// Each successful lookup slides the idle window forward; the overall age limit still applies.
	it->second.llLastSeen = llNow;
	*pSession = it->second;
	return true;
}

bool CAdminSessions::IsLive(const std::string& strToken, int64_t llNow)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	auto it = m_sessions.find(CAdminSecrets::HashToken(strToken));
	// Checks a session without refreshing its idle time.
	return it != m_sessions.end() && IsLive(it->second, llNow);
}

void CAdminSessions::End(const std::string& strToken)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_sessions.erase(CAdminSecrets::HashToken(strToken));
}

void CAdminSessions::EndAccount(const std::string& strAccount, const std::string& strKeep)
{
	std::string strKeepHash = strKeep.empty() ? "" : CAdminSecrets::HashToken(strKeep);
	std::lock_guard<std::mutex> lock(m_mutex);
	for (auto it = m_sessions.begin(); it != m_sessions.end();)
	{
		// The session of strKeep survives, for example so that the caller's own login can stay
		// open.
		if (it->second.strAccount == strAccount && it->first != strKeepHash)
			it = m_sessions.erase(it);
		else
			++it;
	}
}

size_t CAdminSessions::Count()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Counts lapsed sessions too until Create or Find removes them.
	return m_sessions.size();
}
