#include "Resources/CResourceManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "CCore.h"
#include "CLogFile.h"
#include "CXML.h"
#include "CXMLNode.h"
#include "Entities/CBlipManager.h"
#include "Entities/CVehicleManager.h"
#include "Scripting/CScriptLoader.h"
#include "Scripting/CScriptingManager.h"
#include "SharedUtility.h"
#include "Web/CClientScriptingManager.h"

CResourceManager::CResourceManager(CScriptingManager& scripting, CClientScriptingManager& clientScripts,
                                   CVehicleManager& vehicles, CBlipManager& blips)
    : m_scripting(scripting), m_clientScripts(clientScripts), m_vehicles(vehicles), m_blips(blips), m_pChanging(nullptr)
{
}

CResourceManager::~CResourceManager()
{
	// Nothing is stopped here: the scripting manager closes the machines.
	m_resourceList.clear();
}

SResourceTotals CResourceManager::LoadAll(const std::list<const char*>& resources)
{
	SResourceTotals totals;
	for (const char* szResource : resources)
	{
		if (szResource && StartResource(szResource))
			++totals.iLoaded;
		else
			++totals.iFailed;
	}
	return totals;
}

CResourceManager::SResourceStart::SResourceStart(SResource& starting) : resource(starting) {}

bool CResourceManager::StartResource(const char* szResource)
{
	String strPath("resources/%s", szResource ? szResource : "");
	String strMeta("%s/meta.xml", strPath.Get());
	if (!szResource || !CanStart(szResource, strPath, strMeta))
		return false;

	// The description is only needed while the resource starts.
	std::unique_ptr<CXML> pMeta(new CXML(strMeta.Get()));
	CXMLNode* pRoot = pMeta->GetRootNode();
	if (!pRoot)
	{
		ReportMalformedMeta(szResource, strMeta, pMeta.get());
		return false;
	}

	SResource resource;
	resource.strName = szResource;
	resource.strPath = strPath;
	resource.iScripts = 0;
	resource.iFiles = 0;
	resource.iLeftOut = 0;
	resource.iListed = 0;
	SResourceStart start(resource);
	m_pChanging = &resource;

	for (CXMLNode* pNode : pRoot->GetChildren())
	{
		const char* szElement = pNode->GetName();
		if (szElement && !strcmp(szElement, "script"))
			StartScript(pNode, start);
		else if (szElement && !strcmp(szElement, "file"))
			PublishFile(pNode, start);
	}

	m_pChanging = nullptr;
	ReportLeftOut(start);
	resource.iLeftOut = (int)start.leftOut.size();
	resource.iListed = start.iListed;
	m_resourceList.push_back(resource);
	m_clientScripts.AnnounceToPlayers(start.published);
	return true;
}

bool CResourceManager::CanStart(const char* szResource, const String& strPath, const String& strMeta)
{
	if (IsResourceRunning(szResource))
	{
		CLogFile::Printf("Failed to start resource '%s'. (Resource is already running)", szResource);
		return false;
	}

	if (!SharedUtility::Exists(strPath.Get()))
	{
		// Relative to the working directory, which need not be where the owner thinks.
		char* szWorking = getcwd(nullptr, 0);
		CLogFile::Printf("Failed to load resource '%s'. (Path doesn't exist) There is no folder %s/%s.", szResource,
		                 szWorking ? szWorking : ".", strPath.Get());
		free(szWorking);
		return false;
	}

	if (!SharedUtility::Exists(strMeta.Get()))
	{
		CLogFile::Printf("Failed to load resource '%s'. (Can't find meta.xml)", szResource);
		return false;
	}
	return true;
}

void CResourceManager::StartScript(CXMLNode* pNode, SResourceStart& start)
{
	const char* szResource = start.resource.strName.Get();
	const char* szName = pNode->GetValue();
	const char* szType = pNode->GetAttribute("type");
	// A script element must name its file and its type; the resource goes on with the
	// other elements.
	if (!szName || !szName[0])
	{
		CLogFile::Printf("WARNING: Script element without a file name in resource '%s'.", szResource);
		return;
	}
	if (!szType)
	{
		CLogFile::Printf("WARNING: Script '%s' has no type in resource '%s'.", szName, szResource);
		return;
	}

	String strScriptFolder("resources/%s/%s", szResource, szType);
	SScript script;
	script.strName = szName;
	if (!strcmp(szType, "client"))
	{
		if (IsListedAgain(szResource, szName, start.published))
			return;
		++start.iListed;
		if (!PublishListed(szName, "client script", strScriptFolder, start))
			return;
		script.eType = E_SCRIPT_CLIENT;
	}
	else if (!strcmp(szType, "server"))
	{
		++start.iListed;
		script.strPath.Format("%s/%s", strScriptFolder.Get(), szName);
		if (!LoadServerScript(szName, script.strPath, start))
			return;
		script.eType = E_SCRIPT_SERVER;
	}
	else
	{
		CLogFile::Printf("WARNING: Unknown script type '%s' in resource '%s'.", szType, szResource);
		return;
	}

	start.resource.scripts.push_back(script);
	++start.resource.iScripts;
}

bool CResourceManager::LoadServerScript(const char* szName, const String& strScriptPath, SResourceStart& start)
{
	const char* szResource = start.resource.strName.Get();
	bool bLoaded = false;
	if (IsInsideResource(szResource, "script", szName, strScriptPath) &&
	    CheckListedFile(szResource, "script", szName, strScriptPath))
	{
		m_strLoadingPath = strScriptPath;
		bLoaded = m_scripting.Load(szName, strScriptPath);
		m_strLoadingPath.clear();
	}
	// The compiler, the script's own error or its bound said why.
	if (!bLoaded)
		start.leftOut.push_back(szName);
	return bLoaded;
}

void CResourceManager::PublishFile(CXMLNode* pNode, SResourceStart& start)
{
	const char* szResource = start.resource.strName.Get();
	const char* szName = pNode->GetValue();
	if (!szName || !szName[0])
	{
		CLogFile::Printf("WARNING: File element without a file name in resource '%s'.", szResource);
		return;
	}

	if (IsListedAgain(szResource, szName, start.published))
		return;
	++start.iListed;
	if (PublishListed(szName, "file", String("resources/%s/files", szResource), start))
		++start.resource.iFiles;
}

bool CResourceManager::PublishListed(const char* szName, const char* szKind, const String& strFolder,
                                     SResourceStart& start)
{
	const char* szResource = start.resource.strName.Get();
	String strFilePath("%s/%s", strFolder.Get(), szName);
	if (!IsInsideResource(szResource, szKind, szName, strFilePath))
	{
		start.leftOut.push_back(szName);
		return false;
	}
	if (!Publish(szName, strFolder, start.published))
	{
		CheckListedFile(szResource, szKind, szName, strFilePath);
		start.leftOut.push_back(szName);
		return false;
	}
	return true;
}

void CResourceManager::ReportLeftOut(const SResourceStart& start)
{
	if (start.leftOut.empty())
		return;

	// The resource runs with what did start (a restart picks up a fixed file); the owner
	// learns here that "started" is not the whole resource.
	String strNames;
	for (const String& strName : start.leftOut)
	{
		if (!strNames.IsEmpty())
			strNames += ", ";
		strNames += strName;
	}
	CLogFile::Printf("WARNING: Resource '%s' started without %s (%d of its %d scripts and files).",
	                 start.resource.strName.Get(), strNames.Get(), (int)start.leftOut.size(), start.iListed);
}

bool CResourceManager::StopResource(const char* szResource, unsigned int* puiEntitiesRemoved)
{
	if (puiEntitiesRemoved)
		*puiEntitiesRemoved = 0;

	auto it = m_resourceList.begin();
	for (; it != m_resourceList.end(); ++it)
	{
		if (szResource && it->strName == szResource)
			break;
	}

	if (it == m_resourceList.end())
	{
		CLogFile::Printf("Failed to stop resource '%s'. (Resource isn't running)", szResource ? szResource : "");
		return false;
	}

	// Taken out of the list first: a script's "onScriptExit" may look at the list.
	SResource resource = *it;
	m_resourceList.erase(it);
	m_pChanging = &resource;

	for (const SScript& script : resource.scripts)
	{
		// A server script by path, not by name: another resource's script of the same
		// file name must not be the one that goes.
		if (script.eType == E_SCRIPT_SERVER)
			m_scripting.UnloadPath(script.strPath);
		else
			m_clientScripts.Stop(script.strName);
	}
	m_pChanging = nullptr;

	// After the scripts: "onScriptExit" may still use (or destroy) its own entities, and
	// what it creates there goes too.
	unsigned int uiRemoved = m_vehicles.RemoveOwnedBy(resource.strName);
	uiRemoved += m_blips.RemoveOwnedBy(resource.strName);
	if (puiEntitiesRemoved)
		*puiEntitiesRemoved = uiRemoved;
	return true;
}

eRestartResult CResourceManager::RestartResource(const char* szResource, unsigned int* puiEntitiesRemoved)
{
	if (puiEntitiesRemoved)
		*puiEntitiesRemoved = 0;
	if (!szResource || !IsResourceRunning(szResource))
	{
		CLogFile::Printf("Failed to restart resource '%s'. (Resource isn't running)", szResource ? szResource : "");
		return eRestartResult::NotRunning;
	}

	// Checked while the running version still runs: once stopped, a script that does
	// not compile would leave the game mode without its server script.
	if (!NewVersionCompiles(szResource))
		return eRestartResult::Refused;

	if (!StopResource(szResource, puiEntitiesRemoved))
		return eRestartResult::NotRunning;
	return StartResource(szResource) ? eRestartResult::Restarted : eRestartResult::NotStartedAgain;
}

bool CResourceManager::NewVersionCompiles(const char* szResource)
{
	// A meta.xml that cannot be read and a listed file that is missing are reported by
	// the start, as on a first start.
	String strMeta("resources/%s/meta.xml", szResource);
	if (!SharedUtility::Exists(strMeta.Get()))
		return true;
	CXML meta(strMeta.Get());
	CXMLNode* pRoot = meta.GetRootNode();
	if (!pRoot)
		return true;

	for (CXMLNode* pNode : pRoot->GetChildren())
	{
		const char* szElement = pNode->GetName();
		const char* szName = pNode->GetValue();
		const char* szType = pNode->GetAttribute("type");
		if (!szElement || strcmp(szElement, "script") || !szName || !szName[0] || !szType || strcmp(szType, "server"))
			continue;

		String strPath("resources/%s/server/%s", szResource, szName);
		if (!SharedUtility::Exists(strPath.Get()) || !IsInsideResource(szResource, "script", szName, strPath, false))
			continue;

		CScriptLoader::SCompileFailure failure;
		if (!CScriptLoader::CheckFile(strPath.Get(), failure))
		{
			String strPlace("resource '%s', %s", szResource, strPath.Get());
			if (failure.iLine > 0)
				strPlace += String(", line %lld", failure.iLine);
			if (failure.iLine > 0 && failure.iColumn > 0)
				strPlace += String(", column %lld", failure.iColumn);
			CLogFile::Printf("CompileError: %s (%s)", failure.strError.c_str(), strPlace.Get());
			CLogFile::Printf("Restart of resource '%s' refused: %s does not compile; the running version stays.",
			                 szResource, strPath.Get());
			return false;
		}
	}
	return true;
}

bool CResourceManager::Publish(const String& strName, const String& strDirectory, std::list<String>& published)
{
	bool bPlaced = m_clientScripts.Start(strName, strDirectory);
	// A file this start already placed (listed twice) is refused as before; one that an
	// earlier run of this resource left in distribution is placed anew.
	if (!bPlaced && std::find(published.begin(), published.end(), strName) == published.end())
		bPlaced = m_clientScripts.Republish(strName, strDirectory);
	if (bPlaced)
		published.push_back(strName);
	return bPlaced;
}

void CResourceManager::StopAll()
{
	while (!m_resourceList.empty())
	{
		String strName = m_resourceList.back().strName;
		if (!StopResource(strName.Get()))
			break;
	}
}

const SResource* CResourceManager::GetResource(const char* szResource) const
{
	if (!szResource)
		return nullptr;

	for (const SResource& resource : m_resourceList)
	{
		if (resource.strName == szResource)
			return &resource;
	}
	return nullptr;
}

unsigned int CResourceManager::CountEntities(const String& strResource) const
{
	return m_vehicles.CountOwnedBy(strResource) + m_blips.CountOwnedBy(strResource);
}

bool CResourceManager::HasScriptPath(const SResource& resource, const String& strPath)
{
	for (const SScript& script : resource.scripts)
	{
		if (script.eType == E_SCRIPT_SERVER && script.strPath == strPath)
			return true;
	}
	return false;
}

String CResourceManager::GetResourceOf(const CSquirrel* pScript) const
{
	if (!pScript)
		return String();
	return GetResourceOfPath(pScript->GetPath());
}

String CResourceManager::GetResourceOfPath(const String& strPath) const
{
	if (strPath.IsEmpty())
		return String();

	if (m_pChanging)
	{
		bool bLoading = !m_strLoadingPath.IsEmpty() && strPath == m_strLoadingPath;
		if (bLoading || HasScriptPath(*m_pChanging, strPath))
			return m_pChanging->strName;
	}

	for (const SResource& resource : m_resourceList)
	{
		if (HasScriptPath(resource, strPath))
			return resource.strName;
	}
	return String();
}

void CResourceManager::ReportMalformedMeta(const char* szResource, const String& strMeta, CXML* pMeta)
{
	TiXmlDocument* pDocument = pMeta ? pMeta->GetDocument() : nullptr;
	if (pDocument && pDocument->Error())
	{
		CLogFile::Printf("Failed to load resource '%s'. (%s is not well-formed: line %d, column %d: %s)", szResource,
		                 strMeta.Get(), pDocument->ErrorRow(), pDocument->ErrorCol(), pDocument->ErrorDesc());
	}
	else
	{
		CLogFile::Printf("Failed to load resource '%s'. (%s has no root element)", szResource, strMeta.Get());
	}
}

bool CResourceManager::IsListedAgain(const char* szResource, const char* szName, const std::list<String>& published)
{
	if (std::find(published.begin(), published.end(), String(szName)) == published.end())
		return false;
	CLogFile::Printf("WARNING: '%s' is listed more than once in resource '%s'; it is published once.", szName,
	                 szResource);
	return true;
}

bool CResourceManager::CheckListedFile(const char* szResource, const char* szKind, const char* szName,
                                       const String& strPath)
{
	if (SharedUtility::Exists(strPath.Get()))
		return true;
	CLogFile::Printf("Failed to load %s '%s' of resource '%s'. (%s doesn't exist)", szKind, szName, szResource,
	                 strPath.Get());
	return false;
}

bool CResourceManager::IsInsideResource(const char* szResource, const char* szKind, const char* szName,
                                        const String& strPath, bool bReport)
{
	// The folder itself may be a link (an owner keeping resources elsewhere); what it
	// holds is measured against where it really is.
	String strFolder("resources/%s", szResource);
	char* szFolder = realpath(strFolder.Get(), nullptr);
	char* szFile = realpath(strPath.Get(), nullptr);
	bool bInside = true;

	// A file that is not there is reported as missing where it is used.
	if (szFolder && szFile)
	{
		size_t sFolderLength = strlen(szFolder);
		bInside = strncmp(szFile, szFolder, sFolderLength) == 0 && szFile[sFolderLength] == '/';
	}
	else if (!szFolder && szFile)
		bInside = false;

	if (!bInside && bReport)
	{
		// Whatever a link in a resource points at would be handed to every client or run
		// as a script: a key file, a password list, another resource's files.
		CLogFile::Printf("[error] Refused %s '%s' of resource '%s': %s resolves to %s, outside the resource's "
		                 "folder.",
		                 szKind, szName, szResource, strPath.Get(), szFile);
	}

	free(szFolder);
	free(szFile);
	return bInside;
}

bool CResourceManager::IsResourceRunning(const char* szResource)
{
	if (!szResource)
		return false;

	for (const SResource& resource : m_resourceList)
	{
		if (resource.strName == szResource)
			return true;
	}
	return false;
}

void CResourceManager::GetRunningResources()
{
	for (const SResource& resource : m_resourceList)
	{
		CLogFile::Printf("= %s (%d scripts, %d files, %u entities)", resource.strName.Get(), resource.iScripts,
		                 resource.iFiles, CountEntities(resource.strName));
	}
}
