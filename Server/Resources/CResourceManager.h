// CResourceManager: starts and stops resources, folders under "resources" with a
// "meta.xml" that lists server scripts, client scripts and files for clients.
//
// Main thread only (start-up and console commands).
#pragma once

#include <list>

#include "CString.h"

enum eScriptType
{
	E_SCRIPT_CLIENT = 0,
	E_SCRIPT_SERVER = 1
};

struct SScript
{
	eScriptType eType;
	String strName;
	// Server scripts: the path it was loaded from, which names it uniquely.
	String strPath;
};

struct SResource
{
	String strName;
	String strPath;
	std::list<SScript> scripts;
	int iScripts;
	int iFiles;
};

class CResourceManager
{
public:
	CResourceManager();
	~CResourceManager();

	// Starts every named resource in order and adds the counts of started and
	// failed ones to the core's totals.
	void LoadAll(const std::list<const char*>& resources);
	// True when this call started the resource (failures are logged).
	bool StartResource(const char* szResource);
	// True when it was running.
	bool StopResource(const char* szResource);
	bool IsResourceRunning(const char* szResource);
	// Logs "= %s (%d scripts, %d files)" per running resource, in start order.
	void GetRunningResources();

	const std::list<SResource>& GetResources() const { return m_resourceList; }

private:
	std::list<SResource> m_resourceList;
};
