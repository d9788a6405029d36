#include "CSettings.h"

#include <cstdlib>

#include "CLogFile.h"
#include "CXML.h"
#include "CXMLNode.h"
#include "SharedUtility.h"

CXML* CSettings::m_pXML = nullptr;
CXMLNode* CSettings::m_pRootNode = nullptr;
bool CSettings::m_bOpen = false;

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
	const SDefaultSetting g_defaultSettings[] =
	{
		{ "hostname", "Default Quorvant 0.1b-rc2 Server", false },
		{ "serverip", "", false },
		{ "port", "27015", false },
		{ "maxplayers", "1000", false },
		{ "weburl", "", false },
		{ "password", "", false },
		{ "modules", nullptr, true },
		{ "resources", nullptr, true },
	};

	// Keys become element names in "config.xml". A name the XML reader cannot read
	// back (empty, "port=7777", "<x>") would make the whole file unreadable at the
	// next start, so such a key is refused instead of stored.
	bool IsValidKeyName(const char* szName)
	{
		if(!szName || !((*szName >= 'A' && *szName <= 'Z') || (*szName >= 'a' && *szName <= 'z') || *szName == '_'))
			return false;
		for(const char* p = szName + 1; *p; p++)
		{
			char c = *p;
			if(!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':'))
				return false;
		}
		return true;
	}

	bool CheckKeyName(const char* szName)
	{
		if(IsValidKeyName(szName))
			return true;
		CLogFile::Printf("[error] The setting name '%s' is not a valid XML element name; it was not stored.", szName ? szName : "");
		return false;
	}
}

bool CSettings::Load(const char* szFileName)
{
	Close();
	if(!szFileName)
		return false;

	// A file that exists but does not parse is kept beside the fresh one, so an
	// operator's settings are never silently destroyed.
	bool bExisted = SharedUtility::Exists(szFileName);
	m_pXML = new CXML(szFileName);
	m_pRootNode = m_pXML->GetRootNode();
	if(!m_pRootNode)
	{
		if(bExisted)
		{
			String strBackup("%s.bad", szFileName);
			if(SharedUtility::CopyFile(szFileName, strBackup))
				CLogFile::Printf("[error] The settings file '%s' could not be read; it was kept as '%s' and fresh defaults were written.", szFileName, strBackup.Get());
			else
				CLogFile::Printf("[error] The settings file '%s' could not be read and could not be kept as '%s'; fresh defaults were written.", szFileName, strBackup.Get());
		}
		m_pRootNode = m_pXML->CreateRootNode("settings");
	}
	m_bOpen = true;
	LoadDefaults();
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
	if(!m_pXML)
		return false;
	return m_pXML->Save();
}

void CSettings::LoadDefaults()
{
	for(const SDefaultSetting& setting : g_defaultSettings)
	{
		if(Exists(setting.szName))
			continue;
		if(setting.bList)
			Set(setting.szName, "", std::list<const char*>());
		else
			Set(setting.szName, setting.szValue);
	}
}

CXMLNode* CSettings::FindKey(const char* szName)
{
	if(!m_pRootNode || !szName)
		return nullptr;
	return m_pRootNode->FindNode(szName);
}

bool CSettings::Exists(const char* szName)
{
	return FindKey(szName) != nullptr;
}

void CSettings::ParseCommandLine(int argc, char** argv)
{
	// The position advances by one: a value that itself begins with "-" and is
	// followed by another argument is taken as a key as well.
	for(int i = 0; i < argc; i++)
	{
		if(argv[i] && argv[i][0] == '-' && (i + 1) < argc && argv[i + 1])
			Set(argv[i] + 1, argv[i + 1]);
	}
}

void CSettings::Set(const char* szName, const char* szValue)
{
	if(!m_pRootNode || !szName)
		return;
	CXMLNode* pNode = FindKey(szName);
	if(!pNode && !CheckKeyName(szName))
		return;
	if(!pNode)
		pNode = m_pRootNode->CreateSubNode(szName);
	if(!pNode)
		return;
	pNode->SetValue(szValue ? szValue : "");
	Save();
}

void CSettings::Set(const char* szName, bool bValue)
{
	Set(szName, bValue ? "1" : "0");
}

void CSettings::Set(const char* szName, int iValue)
{
	Set(szName, String("%i", iValue).Get());
}

void CSettings::Set(const char* szName, unsigned int uiValue)
{
	Set(szName, String("%u", uiValue).Get());
}

void CSettings::Set(const char* szName, float fValue)
{
	Set(szName, String("%f", fValue).Get());
}

void CSettings::Set(const char* szNode, const char* szSubNode, const std::list<const char*>& values)
{
	if(!m_pRootNode || !szNode || !szSubNode)
		return;
	if(!values.empty() && !CheckKeyName(szSubNode))
		return;
	CXMLNode* pNode = FindKey(szNode);
	if(!pNode && !CheckKeyName(szNode))
		return;
	if(!pNode)
		pNode = m_pRootNode->CreateSubNode(szNode);
	if(!pNode)
		return;
	for(const char* szValue : values)
	{
		CXMLNode* pEntry = pNode->CreateSubNode(szSubNode);
		if(pEntry)
			pEntry->SetValue(szValue ? szValue : "");
	}
	Save();
}

void CSettings::Get(const char* szName, const char** pszValue)
{
	if(!pszValue)
		return;
	*pszValue = "";
	CXMLNode* pNode = FindKey(szName);
	if(pNode)
	{
		const char* szValue = pNode->GetValue();
		if(szValue)
			*pszValue = szValue;
	}
}

void CSettings::Get(const char* szName, bool* pbValue)
{
	if(!pbValue)
		return;
	String strValue(GetString(szName));
	*pbValue = (strValue == "true" || strValue == "1");
}

void CSettings::Get(const char* szName, int* piValue)
{
	if(piValue)
		*piValue = atoi(GetString(szName));
}

void CSettings::Get(const char* szName, unsigned int* puiValue)
{
	if(puiValue)
		*puiValue = (unsigned int)atoi(GetString(szName));
}

void CSettings::Get(const char* szName, float* pfValue)
{
	if(pfValue)
		*pfValue = (float)atof(GetString(szName));
}

void CSettings::Get(const char* szNode, const char* szSubNode, std::list<const char*>& values)
{
	CXMLNode* pNode = FindKey(szNode);
	if(!pNode || !szSubNode)
		return;
	for(CXMLNode* pChild : pNode->GetChildren())
	{
		const char* szChildName = pChild->GetName();
		if(!szChildName || String(szChildName) != szSubNode)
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

std::list<const char*> CSettings::GetList(const char* szNode, const char* szSubNode)
{
	std::list<const char*> values;
	Get(szNode, szSubNode, values);
	return values;
}
