// CAdminAudit: the audit trail of the admin service, "admins-audit.log" in the working
// directory. Every admin action and every login, successful or not, is appended as one
// JSON object a line: {"time","account","address","action","target","result"}. The file
// is only ever appended to (O_APPEND); the API reads its last entries. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#define ADMIN_AUDIT_FILE "admins-audit.log"

class CAdminAudit
{
public:
	explicit CAdminAudit(const std::string& strFileName = ADMIN_AUDIT_FILE);

	// False when the line could not be written (the caller has nothing better to do than
	// go on; a line in the server log says so once).
	bool Write(const std::string& strAccount, const std::string& strAddress, const std::string& strAction,
	           const std::string& strTarget, const std::string& strResult);
	// The last uiCount entries, oldest first.
	std::vector<nlohmann::json> Tail(unsigned int uiCount);

private:
	std::mutex m_mutex;
	std::string m_strFileName;
	bool m_bErrorLogged;
};
