#include "LibraryServer.h"

namespace
{
const char* s_szHelper = "function R(key, value)\n"
                         "{\n"
                         "\tlocal text = (value == null) ? \"null\" : value.tostring();\n"
                         "\tlog(\"R:\" + key + \"=\" + text);\n"
                         "}\n";
}

void LibraryServer::WriteResource(const std::string& strScript, const std::string& strResource)
{
	m_server.WriteScriptResource(strResource, std::string(s_szHelper) + strScript);
}

void LibraryServer::WriteConfig(const std::vector<std::string>& resources)
{
	std::string strConfig = "<settings><hostname>Library Test</hostname><maxplayers>32</maxplayers><resources>";

	for (const std::string& strResource : resources)
		strConfig += "<resource>" + strResource + "</resource>";

	strConfig += "</resources><httpserver>http://127.0.0.1:1</httpserver></settings>";
	m_server.WriteFile("config.xml", strConfig);
}

bool LibraryServer::Start()
{
	m_iPort = ServerProcess::FreePort();
	return m_iPort != 0 && m_server.StartAndWait({"-port", std::to_string(m_iPort)});
}

bool LibraryServer::WaitForLine(const std::string& strText, int iTimeoutMs)
{
	return m_server.WaitForOutput(strText, iTimeoutMs);
}

std::map<std::string, std::string> LibraryServer::Results() const
{
	std::map<std::string, std::string> results;

	for (const std::string& strLine : m_server.OutputLines())
	{
		size_t sStart = strLine.find("] R:");

		if (sStart == std::string::npos)
			continue;

		std::string strPair = strLine.substr(sStart + 4);
		size_t sEqual = strPair.find('=');

		if (sEqual != std::string::npos)
			results[strPair.substr(0, sEqual)] = strPair.substr(sEqual + 1);
	}

	return results;
}
