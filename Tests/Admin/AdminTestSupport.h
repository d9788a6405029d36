// The admin tests' fixture: a real server with admin accounts made by the one-shot
// command line before it starts, and logged-in API clients.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "Support/AdminHttp.h"
#include "Support/ScriptedServer.h"

class AdminTest : public ::testing::Test
{
protected:
	ScriptedServer m_server;
	std::map<std::string, std::string> m_oneTimePasswords;

	// Adds the account before Start; its one-time password is remembered.
	void AddAdmin(const std::string& strName, const std::string& strRole)
	{
		std::string strPassword = m_server.AddAdmin(strName, strRole);
		ASSERT_EQ(strPassword.size(), 16u) << strName;
		m_oneTimePasswords[strName] = strPassword;
	}

	void StartServer()
	{
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
		ASSERT_TRUE(m_server.WaitForOutput("[admin] Admin service listening on")) << m_server.Output();
	}

	static std::string NewPassword(const std::string& strName) { return "correct horse " + strName + " 42"; }

	// A client logged in as the account, its first password changed.
	std::unique_ptr<AdminHttp> LoggedIn(const std::string& strName)
	{
		std::unique_ptr<AdminHttp> pHttp(new AdminHttp(m_server.AdminPort()));
		EXPECT_TRUE(pHttp->LoginAndSetPassword(strName, m_oneTimePasswords[strName], NewPassword(strName)))
		    << m_server.Output();
		return pHttp;
	}

	// The audit file's entries.
	std::vector<nlohmann::json> AuditEntries()
	{
		std::vector<nlohmann::json> entries;
		std::string strAudit = m_server.ReadFile("admins-audit.log");
		size_t sStart = 0, sEnd;
		while ((sEnd = strAudit.find('\n', sStart)) != std::string::npos)
		{
			entries.push_back(nlohmann::json::parse(strAudit.substr(sStart, sEnd - sStart), nullptr, false));
			sStart = sEnd + 1;
		}
		return entries;
	}
};
