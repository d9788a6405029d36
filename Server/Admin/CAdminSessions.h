// CAdminSessions: logged-in sessions of the admin service. A session is named by a
// random 256-bit token (the "qrvt_admin" cookie) and carries its own anti-forgery token
// for the "X-CSRF-Token" header. It ends after ADMIN_SESSION_IDLE_SECONDS without a
// request, ADMIN_SESSION_MAX_SECONDS after the login, at logout, and when its account is
// removed, reset or changes its password. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#define ADMIN_SESSION_IDLE_SECONDS (30 * 60)
#define ADMIN_SESSION_MAX_SECONDS (12 * 60 * 60)
// Sessions one account may hold; the oldest ends when another starts.
#define ADMIN_SESSIONS_PER_ACCOUNT 16

struct SAdminSession
{
	std::string strAccount;
	std::string strCsrf;
	int64_t llCreated = 0;
	int64_t llLastSeen = 0;
};

class CAdminSessions
{
public:
	CAdminSessions();

	// A new session; its token in pstrToken.
	SAdminSession Create(const std::string& strAccount, int64_t llNow, std::string* pstrToken);
	// The live session of a token (touching its idle time), or false.
	bool Find(const std::string& strToken, int64_t llNow, SAdminSession* pSession);
	// Whether the session still lives, without touching its idle time.
	bool IsLive(const std::string& strToken, int64_t llNow);
	void End(const std::string& strToken);
	// Ends every session of the account except strKeep (a token, may be empty).
	void EndAccount(const std::string& strAccount, const std::string& strKeep = "");
	size_t Count();

	unsigned int IdleSeconds() const { return m_uiIdleSeconds; }
	unsigned int MaxSeconds() const { return m_uiMaxSeconds; }

private:
	std::mutex m_mutex;
	// Keyed by the hash of the token: the table holds no usable secret.
	std::map<std::string, SAdminSession> m_sessions;
	unsigned int m_uiIdleSeconds;
	unsigned int m_uiMaxSeconds;

	bool IsLive(const SAdminSession& session, int64_t llNow) const;
};
