/*
 * Builds the server's config.xml and resource folders from what a test adds, then starts the
 * inherited ServerProcess on the port chosen at construction. AddResource, AddScript and
 * StartResource all append to one ordered resource list, and Set and Unset edit a settings list
 * that begins with the fixed test settings. WriteConfig turns settings, then modules if any, then
 * resources into tab-indented XML. Start writes that file before starting and refuses a zero port,
 * while Restart leaves the file alone. Connect and Join hand back TestClient objects aimed at the
 * loopback game port.
 */
#include "Support/ScriptedServer.h"

#include "Support/AdminHttp.h"

#include <algorithm>

#include "TestClient/TestClient.h"

namespace
{
std::string Element(const std::string& strKey, const std::string& strValue, const char* szIndent)
{
	// The parentheses make the right side a std::string first, because szIndent + "<" alone would
	// add two pointers; Element("port", "22003", "\t") gives "\t<port>22003</port>\n".
	return szIndent + ("<" + strKey + ">" + strValue + "</" + strKey + ">\n");
}

std::string List(const char* szList, const char* szItem, const std::vector<std::string>& items)
{
	// An empty item list still yields the opening and closing tags, so the resources block is
	// always present.
	std::string strList = std::string("\t<") + szList + ">\n";
	for (const std::string& strItem : items)
		strList += Element(szItem, strItem, "\t\t");
	return strList + "\t</" + szList + ">\n";
}

ScriptedServer::Files TestSettings(int iPort)
{
	// These are the defaults that Set overrides and Unset drops.
	return {
	    {"hostname", "Test Server"}, {"port", std::to_string(iPort)}, {"serverip", "127.0.0.1"}, {"maxplayers", "16"}};
}
} // namespace

// m_iPort is declared before m_settings, so it is already initialised when TestSettings reads it;
// a FreePort result of 0 is caught later by Start.
ScriptedServer::ScriptedServer() : m_iPort(ServerProcess::FreePort()), m_settings(TestSettings(m_iPort)) {}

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
	// The name is listed even when the write fails, so config.xml still names the resource.
	m_resources.push_back(strName);
	return WriteResource(*this, strName, strMeta, files);
}

bool ScriptedServer::AddScript(const std::string& strName, const std::string& strSource,
                               const std::string& strScriptFile)
{
	m_resources.push_back(strName);
	return WriteScriptResource(strName, strSource, strScriptFile);
}

void ScriptedServer::StartResource(const std::string& strName)
{
	// Only the name is recorded; no file is written.
	m_resources.push_back(strName);
}

void ScriptedServer::AddModule(const std::string& strName)
{
	m_modules.push_back(strName);
}

void ScriptedServer::Set(const std::string& strKey, const std::string& strValue)
{
	// Keeps the original position of a key, so replacing "port" keeps it second in config.xml; a
	// new key goes at the end.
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

void ScriptedServer::Unset(const std::string& strKey)
{
	// Removes every entry with that key, including the fixed ones.
	m_settings.erase(std::remove_if(m_settings.begin(), m_settings.end(),
	                                [&](const std::pair<std::string, std::string>& setting)
	                                { return setting.first == strKey; }),
	                 m_settings.end());
}

bool ScriptedServer::WriteConfig() const
{
	std::string strConfig = "<settings>\n";
	for (const auto& setting : m_settings)
		strConfig += Element(setting.first, setting.second, "\t");
	// The modules block is written only when a module was added, but the resources block is always
	// written.
	if (!m_modules.empty())
		strConfig += List("modules", "module", m_modules);
	strConfig += List("resources", "resource", m_resources) + "</settings>\n";
	return WriteFile("config.xml", strConfig);
}

bool ScriptedServer::Start(const std::vector<std::string>& extraArgs)
{
	// A zero port means FreePort found none, and nothing is written or started then.
	if (m_iPort == 0 || !WriteConfig())
		return false;
	return StartAndWait(extraArgs);
}

bool ScriptedServer::Restart(const std::vector<std::string>& extraArgs)
{
	// config.xml is not rewritten, so a Set made after Start reaches the server only through an
	// explicit WriteConfig.
	return StartAndWait(extraArgs);
}

std::string ScriptedServer::Console(const std::string& strLine, int iTimeoutMs)
{
	// The mark is taken before sending, so the returned text starts with what this line caused and
	// runs to the sync marker's failure line and whatever follows it.
	size_t sMark = OutputSize();
	if (!SendLineAndWait(strLine, iTimeoutMs))
		return std::string();
	return Output().substr(sMark);
}

std::unique_ptr<TestClient> ScriptedServer::Connect(const std::string& strPassword)
{
	std::unique_ptr<TestClient> pClient(new TestClient());
	// FreePort ports lie between 12000 and 31998, so the cast loses nothing.
	if (!pClient->Connect("127.0.0.1", (unsigned short)m_iPort, strPassword))
		return nullptr;
	return pClient;
}

std::unique_ptr<TestClient> ScriptedServer::Join(const std::string& strNick, const std::string& strPassword,
                                                 const std::string& strSerial)
{
	std::unique_ptr<TestClient> pClient = Connect(strPassword);
	// Join is tried only on a connected client, and a client whose join fails is destroyed on
	// return.
	if (!pClient || !pClient->Join(strNick, strSerial))
		return nullptr;
	return pClient;
}

std::string ScriptedServer::AddAdmin(const std::string& strName, const std::string& strRole)
{
	return AddAdminAccount(*this, strName, strRole);
}
