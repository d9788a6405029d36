#include "CSettings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <set>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include "CLogFile.h"
#include "CXML.h"
#include "CXMLNode.h"
#include "Database/CDatabaseTarget.h"
#include "Network/ListenAddress.h"
#include "SharedUtility.h"

CXML* CSettings::m_pXML = nullptr;
CXMLNode* CSettings::m_pRootNode = nullptr;
bool CSettings::m_bOpen = false;
bool CSettings::m_bDeferSave = false;

namespace
{
struct SDefaultSetting
{
	const char* szName;
	const char* szValue;
	bool bList;
};

// Written in this order when missing. "weburl" is the master-list address;
// it is empty by default because no public master list is run.
// "httpserver" is read when present but never written.
const SDefaultSetting g_defaultSettings[] = {
    {"hostname", "Default Quorvant 0.1b-rc2 Server", false},
    {"serverip", "", false},
    {"port", "27015", false},
    {"maxplayers", "1000", false},
    {"weburl", "", false},
    {"password", "", false},
    {"modules", nullptr, true},
    {"resources", nullptr, true},
};

// Keys become element names in "config.xml". A name the XML reader cannot read
// back (empty, "port=7777", "<x>") would make the whole file unreadable at the
// next start, so such a key is refused instead of stored.
bool IsValidKeyName(const char* szName)
{
	if (!szName || !((*szName >= 'A' && *szName <= 'Z') || (*szName >= 'a' && *szName <= 'z') || *szName == '_'))
		return false;
	for (const char* p = szName + 1; *p; p++)
	{
		char c = *p;
		if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
		      c == '.' || c == ':'))
			return false;
	}
	return true;
}

// A whole number in [MIN, MAX]: digits with an optional sign, blanks around them
// allowed; "12abc", "" and anything past the range are not.
template <long long MIN, long long MAX> bool IsIntegerIn(const char* szValue)
{
	const char* p = szValue;
	while (*p == ' ' || *p == '\t')
		p++;
	if (!*p)
		return false;
	errno = 0;
	char* szEnd = nullptr;
	long long llValue = strtoll(p, &szEnd, 10);
	if (szEnd == p || errno == ERANGE)
		return false;
	while (*szEnd == ' ' || *szEnd == '\t')
		szEnd++;
	return *szEnd == '\0' && llValue >= MIN && llValue <= MAX;
}

template <size_t MAX> bool IsAtMostBytes(const char* szValue)
{
	return strlen(szValue) <= MAX;
}

// Empty (every address), or a dotted-quad IPv4 address this machine can bind: an
// address it does not own would leave the server without a game port.
bool IsLocalIPv4OrEmpty(const char* szValue)
{
	if (!*szValue)
		return true;
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	if (inet_pton(AF_INET, szValue, &address.sin_addr) != 1)
		return false;
	int iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (iSocket < 0)
		return false;
	bool bBound = bind(iSocket, (sockaddr*)&address, sizeof(address)) == 0;
	close(iSocket);
	return bBound;
}

bool IsBoolean(const char* szValue)
{
	return !strcmp(szValue, "true") || !strcmp(szValue, "false") || !strcmp(szValue, "1") || !strcmp(szValue, "0");
}

// "a.b.c.d:port" or "[v6]:port", port 1 to 65535: where the admin service listens.
bool IsListenAddress(const char* szValue)
{
	SListenAddress address;
	return ParseListenAddress(szValue, &address);
}

struct SSettingRule
{
	const char* szName;
	bool (*pfnIsValid)(const char* szValue);
	const char* szAccepted; // completes "it must be ..."
};

// Every value of these keys is checked wherever it comes from (the file, the command
// line, Set). One row per key.
const SSettingRule g_settingRules[] = {
    {"hostname", IsAtMostBytes<255>, "at most 255 bytes long"},
    {"serverip", IsLocalIPv4OrEmpty, "empty or an IPv4 address of this machine, such as 127.0.0.1"},
    {"port", IsIntegerIn<1, 65534>, "a whole number from 1 to 65534"},
    {"maxplayers", IsIntegerIn<1, 1000>, "a whole number from 1 to 1000"},
    {"maxplayersperaddress", IsIntegerIn<0, 1000>, "a whole number from 0 (no limit) to 1000"},
    {"halfopenperaddress", IsIntegerIn<0, 65535>, "a whole number from 0 (no limit) to 65535"},
    {"halfopentimeout", IsIntegerIn<500, 10000>, "a whole number of milliseconds from 500 to 10000"},
    {"halfopentotal", IsIntegerIn<0, 65535>, "a whole number from 0 (no limit) to 65535"},
    {"jointimeout", IsIntegerIn<1, 600>, "a whole number of seconds from 1 to 600"},
    {"passwordattempts", IsIntegerIn<0, 1000>, "a whole number from 0 (never refuse) to 1000"},
    {"passwordlockout", IsIntegerIn<1, 3600>, "a whole number of seconds from 1 to 3600"},
    {"passwordlockoutmax", IsIntegerIn<1, 86400>, "a whole number of seconds from 1 to 86400"},
    {"announcefiles", IsBoolean, "true, false, 1 or 0"},
    {"queryratelimit", IsIntegerIn<0, 1000000>, "a whole number of replies a second from 0 (no limit) to 1000000"},
    {"queryreplybudget", IsIntegerIn<0, 1000000>, "a whole number of replies a second from 0 (no limit) to 1000000"},
    {"webconnectionlimit", IsIntegerIn<0, 100000>, "a whole number from 0 (no limit) to 100000"},
    {"webrequesttimeout", IsIntegerIn<100, 600000>, "a whole number of milliseconds from 100 to 600000"},
    {"streamdistance", IsIntegerIn<0, 100000>, "a whole number of world units from 0 (off) to 100000"},
    {"farsyncinterval", IsIntegerIn<10, 60000>, "a whole number of milliseconds from 10 to 60000"},
    {"webthreads", IsIntegerIn<2, 1000>, "a whole number of threads from 2 to 1000"},
    {"webheadtimeout", IsIntegerIn<0, 600000>, "a whole number of milliseconds from 0 (no limit) to 600000"},
    {"webminrate", IsIntegerIn<0, 1000000000>, "a whole number of bytes a second from 0 (no limit) to 1000000000"},
    {"webthreadsperaddress", IsIntegerIn<0, 1000>, "a whole number of threads from 0 (no limit) to 1000"},
    {"syncratelimit", IsIntegerIn<0, 100000>, "a whole number of sync records a second from 0 (no limit) to 100000"},
    {"chatfloodlimit", IsIntegerIn<0, 100000>, "a whole number of chat lines in 5 s from 0 (no limit) to 100000"},
    {"commandfloodlimit", IsIntegerIn<0, 100000>, "a whole number of commands in 5 s from 0 (no limit) to 100000"},
    {"eventfloodlimit", IsIntegerIn<0, 100000>, "a whole number of client events in 5 s from 0 (no limit) to 100000"},
    {"adminlisten", IsListenAddress, "an address and port such as 127.0.0.1:27017 or [::1]:27017"},
    {"admincert", IsAtMostBytes<4096>, "the path of a PEM certificate file, at most 4096 bytes"},
    {"adminkey", IsAtMostBytes<4096>, "the path of a PEM private key file, at most 4096 bytes"},
    {"admininsecure", IsBoolean, "true, false, 1 or 0"},
    {"database", SDatabaseTarget::IsValidSetting, "empty or an address such as mariadb://user@127.0.0.1:3306/name"},
    {"bandatabase", SDatabaseTarget::IsValidSetting, "empty or an address such as mariadb://user@127.0.0.1:3306/name"},
    {"databaseconnections", IsIntegerIn<1, 32>, "a whole number of connections from 1 to 32"},
    {"databasequeue", IsIntegerIn<1, 100000>, "a whole number of queries from 1 to 100000"},
};

// Keys the server reads that have no rule (and no default written).
// "databasepassword" has no rule so that no refusal ever repeats it in the log.
const char* const g_otherKeys[] = {"httpserver", "databasepassword"};

// Unknown keys already warned about: once per key, wherever it appears.
std::set<std::string> g_warnedKeys;

// The name a module is listed with, without folder and file extension ("mysql").
std::string ModuleBaseName(const char* szModule)
{
	std::string strName(szModule ? szModule : "");
	size_t sSlash = strName.find_last_of('/');
	if (sSlash != std::string::npos)
		strName.erase(0, sSlash + 1);
	size_t sDot = strName.find('.');
	if (sDot != std::string::npos)
		strName.erase(sDot);
	return strName;
}

const SSettingRule* FindRule(const char* szName)
{
	for (const SSettingRule& rule : g_settingRules)
	{
		if (strcmp(rule.szName, szName) == 0)
			return &rule;
	}
	return nullptr;
}

// False, with an "[error]" line naming the key, where the value came from (szSource:
// "in 'config.xml'", "on the command line"; null for a value set by the server itself)
// and what is accepted, when a rule refuses the value.
bool CheckValue(const char* szName, const char* szValue, const char* szSource)
{
	const SSettingRule* pRule = FindRule(szName);
	if (!pRule || pRule->pfnIsValid(szValue))
		return true;
	// Only the start of a long value: it is shown to help find the typo.
	std::string strShown(szValue, strnlen(szValue, 64));
	const char* szMore = strlen(szValue) > strShown.size() ? "..." : "";
	if (szSource)
		CLogFile::Printf("[error] The setting '%s' %s is '%s%s', but it must be %s.", szName, szSource,
		                 strShown.c_str(), szMore, pRule->szAccepted);
	else
		CLogFile::Printf("[error] The setting '%s' cannot be set to '%s%s'; it must be %s.", szName, strShown.c_str(),
		                 szMore, pRule->szAccepted);
	return false;
}

bool CheckKeyName(const char* szName)
{
	if (IsValidKeyName(szName))
		return true;
	CLogFile::Printf("[error] The setting name '%s' is not a valid XML element name; it was not stored.",
	                 szName ? szName : "");
	return false;
}
} // namespace

std::vector<const char*> CSettings::GetKnownKeys()
{
	std::vector<const char*> keys;
	for (const SDefaultSetting& setting : g_defaultSettings)
		keys.push_back(setting.szName);
	for (const SSettingRule& rule : g_settingRules)
		keys.push_back(rule.szName);
	for (const char* szKey : g_otherKeys)
		keys.push_back(szKey);
	return keys;
}

bool CSettings::IsKnownKey(const char* szName)
{
	if (!szName)
		return false;
	for (const char* szKey : GetKnownKeys())
	{
		if (strcmp(szKey, szName) == 0)
			return true;
	}
	// A module's own keys begin with its name and "_" ("mysql_host" for the module
	// "mysql"): the server cannot know them, and they are no typo.
	for (const char* szModule : GetList("modules", "module"))
	{
		std::string strPrefix = ModuleBaseName(szModule) + "_";
		if (strPrefix.size() > 1 && strncmp(szName, strPrefix.c_str(), strPrefix.size()) == 0)
			return true;
	}
	return false;
}

bool CSettings::WarnIfUnknown(const char* szName, const char* szSource)
{
	if (IsKnownKey(szName))
		return false;
	if (g_warnedKeys.size() < 256 && g_warnedKeys.insert(szName).second)
	{
		const char* szNearest = SharedUtility::NearestName(szName, GetKnownKeys());
		String strHint = szNearest ? String(" (did you mean '%s'?)", szNearest) : String();
		CLogFile::Printf("WARNING: Unknown setting '%s' %s%s; the server does not read it.", szName, szSource,
		                 strHint.Get());
	}
	return true;
}

bool CSettings::Load(const char* szFileName)
{
	Close();
	if (!szFileName)
		return false;

	// Running on defaults in place of a file that exists but cannot be read would open a
	// private server to everyone on the default port: the caller stops instead, and the
	// file stays exactly as it is for the operator to fix.
	bool bExisted = SharedUtility::Exists(szFileName);
	m_pXML = new CXML(szFileName);
	m_pRootNode = m_pXML->GetRootNode();
	if (!m_pRootNode)
	{
		if (bExisted)
		{
			CLogFile::Printf("[error] The settings file '%s' could not be read (%s); fix or remove it, the server "
			                 "does not start without it.",
			                 szFileName, m_pXML->GetLoadError().Get());
			Close();
			return false;
		}
		m_pRootNode = m_pXML->CreateRootNode("settings");
	}

	bool bValid = true;
	String strSource("in '%s'", szFileName);
	for (const SSettingRule& rule : g_settingRules)
	{
		if (Exists(rule.szName) && !CheckValue(rule.szName, GetString(rule.szName), strSource.Get()))
			bValid = false;
	}
	if (!bValid)
	{
		Close();
		return false;
	}

	// Element names only: a comment or text node has none.
	for (CXMLNode* pNode : m_pRootNode->GetChildren())
	{
		const char* szKey = pNode ? pNode->GetName() : nullptr;
		if (szKey && szKey[0])
			WarnIfUnknown(szKey, strSource.Get());
	}

	m_bOpen = true;
	// One write for all missing defaults, not one per key.
	m_bDeferSave = true;
	LoadDefaults();
	m_bDeferSave = false;
	Save();
	return true;
}

void CSettings::Close()
{
	delete m_pXML;
	m_pXML = nullptr;
	m_pRootNode = nullptr;
	m_bOpen = false;
}

bool CSettings::Save()
{
	if (!m_pXML)
		return false;
	return m_pXML->Save();
}

void CSettings::LoadDefaults()
{
	for (const SDefaultSetting& setting : g_defaultSettings)
	{
		if (Exists(setting.szName))
			continue;
		if (setting.bList)
			Set(setting.szName, "", std::list<const char*>());
		else
			Set(setting.szName, setting.szValue);
	}
}

CXMLNode* CSettings::FindKey(const char* szName)
{
	if (!m_pRootNode || !szName)
		return nullptr;
	return m_pRootNode->FindNode(szName);
}

bool CSettings::Exists(const char* szName)
{
	return FindKey(szName) != nullptr;
}

bool CSettings::CheckCommandLine(int argc, char** argv)
{
	bool bValid = true;
	for (int i = 0; i < argc; i++)
	{
		if (argv[i] && argv[i][0] == '-' && (i + 1) < argc && argv[i + 1] &&
		    !CheckValue(argv[i] + 1, argv[i + 1], "on the command line"))
			bValid = false;
	}
	return bValid;
}

bool CSettings::ParseCommandLine(int argc, char** argv)
{
	// The position advances by one: a value that itself begins with "-" and is
	// followed by another argument is taken as a key as well. Every pair is checked
	// before any is stored, so a refused command line leaves the file as it was.
	if (!CheckCommandLine(argc, argv))
		return false;

	// An unknown key ("-prot 7777") is not written: it would stay in config.xml for good
	// while the server ran on the port it already had.
	for (int i = 0; i < argc; i++)
	{
		if (argv[i] && argv[i][0] == '-' && (i + 1) < argc && argv[i + 1] &&
		    !WarnIfUnknown(argv[i] + 1, "on the command line"))
			Set(argv[i] + 1, argv[i + 1]);
	}
	return true;
}

bool CSettings::Set(const char* szName, const char* szValue)
{
	if (!m_pRootNode || !szName)
		return false;
	if (!szValue)
		szValue = "";
	if (!CheckValue(szName, szValue, nullptr))
		return false;
	CXMLNode* pNode = FindKey(szName);
	if (!pNode && !CheckKeyName(szName))
		return false;
	if (!pNode)
		pNode = m_pRootNode->CreateSubNode(szName);
	if (!pNode)
		return false;
	pNode->SetValue(szValue);
	return m_bDeferSave || Save();
}

bool CSettings::Set(const char* szName, bool bValue)
{
	return Set(szName, bValue ? "1" : "0");
}

bool CSettings::Set(const char* szName, int iValue)
{
	return Set(szName, String("%i", iValue).Get());
}

bool CSettings::Set(const char* szName, unsigned int uiValue)
{
	return Set(szName, String("%u", uiValue).Get());
}

bool CSettings::Set(const char* szName, float fValue)
{
	return Set(szName, String("%f", fValue).Get());
}

void CSettings::Set(const char* szNode, const char* szSubNode, const std::list<const char*>& values)
{
	if (!m_pRootNode || !szNode || !szSubNode)
		return;
	if (!values.empty() && !CheckKeyName(szSubNode))
		return;
	CXMLNode* pNode = FindKey(szNode);
	if (!pNode && !CheckKeyName(szNode))
		return;
	if (!pNode)
		pNode = m_pRootNode->CreateSubNode(szNode);
	if (!pNode)
		return;
	for (const char* szValue : values)
	{
		CXMLNode* pEntry = pNode->CreateSubNode(szSubNode);
		if (pEntry)
			pEntry->SetValue(szValue ? szValue : "");
	}
	if (!m_bDeferSave)
		Save();
}

void CSettings::Get(const char* szName, const char** pszValue)
{
	if (!pszValue)
		return;
	*pszValue = "";
	CXMLNode* pNode = FindKey(szName);
	if (pNode)
	{
		const char* szValue = pNode->GetValue();
		if (szValue)
			*pszValue = szValue;
	}
}

void CSettings::Get(const char* szName, bool* pbValue)
{
	if (!pbValue)
		return;
	String strValue(GetString(szName));
	*pbValue = (strValue == "true" || strValue == "1");
}

void CSettings::Get(const char* szName, int* piValue)
{
	if (piValue)
		*piValue = atoi(GetString(szName));
}

void CSettings::Get(const char* szName, unsigned int* puiValue)
{
	if (puiValue)
		*puiValue = (unsigned int)atoi(GetString(szName));
}

void CSettings::Get(const char* szName, float* pfValue)
{
	if (pfValue)
		*pfValue = (float)atof(GetString(szName));
}

void CSettings::Get(const char* szNode, const char* szSubNode, std::list<const char*>& values)
{
	CXMLNode* pNode = FindKey(szNode);
	if (!pNode || !szSubNode)
		return;
	for (CXMLNode* pChild : pNode->GetChildren())
	{
		const char* szChildName = pChild->GetName();
		if (!szChildName || String(szChildName) != szSubNode)
			continue;
		const char* szValue = pChild->GetValue();
		values.push_back(szValue ? szValue : "");
	}
}

const char* CSettings::GetString(const char* szName)
{
	const char* szValue = "";
	Get(szName, &szValue);
	return szValue;
}

int CSettings::GetInteger(const char* szName)
{
	int iValue = 0;
	Get(szName, &iValue);
	return iValue;
}

int CSettings::GetInteger(const char* szName, int iDefault)
{
	return Exists(szName) ? GetInteger(szName) : iDefault;
}

std::list<const char*> CSettings::GetList(const char* szNode, const char* szSubNode)
{
	std::list<const char*> values;
	Get(szNode, szSubNode, values);
	return values;
}
