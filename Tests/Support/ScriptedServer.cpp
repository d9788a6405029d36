#include "Support/ScriptedServer.h"

#include "TestClient/TestClient.h"

ScriptedServer::ScriptedServer() : m_iPort(ServerProcess::FreePort()) {}

std::string ScriptedServer::Config(int iPort, const std::vector<std::string>& resources, const Files& settings)
{
	std::string strConfig = "<settings>\n";
	strConfig += "\t<hostname>web test</hostname>\n";
	strConfig += "\t<port>" + std::to_string(iPort) + "</port>\n";
	strConfig += "\t<serverip>127.0.0.1</serverip>\n";
	strConfig += "\t<maxplayers>16</maxplayers>\n";
	for (const auto& setting : settings)
		strConfig += "\t<" + setting.first + ">" + setting.second + "</" + setting.first + ">\n";
	strConfig += "\t<resources>\n";
	for (const std::string& strResource : resources)
		strConfig += "\t\t<resource>" + strResource + "</resource>\n";
	strConfig += "\t</resources>\n</settings>\n";
	return strConfig;
}

bool ScriptedServer::WriteResource(const ServerProcess& server, const std::string& strName, const std::string& strMeta,
                                   const Files& files)
{
	bool bWritten = server.WriteFile("resources/" + strName + "/meta.xml", strMeta);
	for (const auto& file : files)
		bWritten = server.WriteFile("resources/" + strName + "/" + file.first, file.second) && bWritten;
	return bWritten;
}

bool ScriptedServer::AddResource(const std::string& strName, const std::string& strMeta, const Files& files)
{
	m_resources.push_back(strName);
	return WriteResource(*this, strName, strMeta, files);
}

bool ScriptedServer::AddScript(const std::string& strName, const std::string& strSource,
                               const std::string& strScriptFile)
{
	m_resources.push_back(strName);
	return WriteScriptResource(strName, strSource, strScriptFile);
}

void ScriptedServer::Set(const std::string& strKey, const std::string& strValue)
{
	for (auto& setting : m_settings)
	{
		if (setting.first == strKey)
		{
			setting.second = strValue;
			return;
		}
	}
	m_settings.emplace_back(strKey, strValue);
}

bool ScriptedServer::Start(const std::vector<std::string>& extraArgs)
{
	if (m_iPort == 0 || !WriteFile("config.xml", Config(m_iPort, m_resources, m_settings)))
		return false;
	return StartAndWait(extraArgs);
}

std::string ScriptedServer::Console(const std::string& strLine, int iTimeoutMs)
{
	size_t sMark = OutputSize();
	if (!SendLineAndWait(strLine, iTimeoutMs))
		return std::string();
	return Output().substr(sMark);
}

std::unique_ptr<TestClient> ScriptedServer::Join(const std::string& strNick, const std::string& strPassword,
                                                 const std::string& strSerial)
{
	std::unique_ptr<TestClient> pClient(new TestClient());
	if (!pClient->Connect("127.0.0.1", (unsigned short)m_iPort, strPassword) || !pClient->Join(strNick, strSerial))
		return nullptr;
	return pClient;
}
