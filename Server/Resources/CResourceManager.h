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
	// Scripts and files meta.xml lists that did not start (each was reported), and
	// how many it lists in all.
	int iLeftOut;
	int iListed;
};

// What RestartResource did.
enum class eRestartResult
{
	Restarted,       // stopped and started again (GetResource tells what did start)
	NotRunning,      // nothing done: the resource is not running (logged)
	Refused,         // nothing done: the new version cannot start (logged); the running one stays
	NotStartedAgain, // stopped, but the start failed (logged)
};

// What LoadAll did.
struct SResourceTotals
{
	int iLoaded = 0;
	int iFailed = 0;
};

class CBlipManager;
class CClientScriptingManager;
class CScriptingManager;
class CSquirrel;
class CVehicleManager;
class CXML;
class CXMLNode;

class CResourceManager
{
public:
	// A resource's server scripts load into scripting, its client scripts and files go to
	// clientScripts, and the vehicles and blips its scripts create are removed with it.
	CResourceManager(CScriptingManager& scripting, CClientScriptingManager& clientScripts, CVehicleManager& vehicles,
	                 CBlipManager& blips);
	~CResourceManager();

	// Starts every named resource in order; how many started and how many failed.
	SResourceTotals LoadAll(const std::list<const char*>& resources);
	// True when this call started the resource (failures are logged).
	bool StartResource(const char* szResource);
	// True when it was running. Its server scripts are unloaded ("onScriptExit" runs),
	// its client scripts withdrawn, then every vehicle and blip its scripts created is
	// removed; puiEntitiesRemoved (may be null) receives how many.
	bool StopResource(const char* szResource, unsigned int* puiEntitiesRemoved = nullptr);
	// Stops and starts a running resource, but only when every server script its
	// meta.xml now lists compiles. Otherwise the compile error (file,
	// line, column) and "Restart of resource '%s' refused: ..." are logged and the
	// running version is left untouched. puiEntitiesRemoved (may be null) receives how
	// many entities the stop removed. Console, admin service and scripts restart
	// through here.
	eRestartResult RestartResource(const char* szResource, unsigned int* puiEntitiesRemoved = nullptr);
	// Stops every running resource, the last started first (for an orderly shutdown).
	void StopAll();
	bool IsResourceRunning(const char* szResource);
	// The running resource of that name; null when none.
	const SResource* GetResource(const char* szResource) const;
	// Logs "= %s (%d scripts, %d files, %u entities)" per running resource, in start order.
	void GetRunningResources();
	// Vehicles and blips the resource's scripts created that still exist.
	unsigned int CountEntities(const String& strResource) const;

	// The resource a script belongs to: a running one, or the one starting or stopping
	// while the script loads or exits. Empty for a null script or one outside any
	// resource. Entities a script creates belong to this resource.
	String GetResourceOf(const CSquirrel* pScript) const;
	// The same for the path a server script is (or is being) loaded from.
	String GetResourceOfPath(const String& strPath) const;

	const std::list<SResource>& GetResources() const { return m_resourceList; }

private:
	CScriptingManager& m_scripting;
	CClientScriptingManager& m_clientScripts;
	CVehicleManager& m_vehicles;
	CBlipManager& m_blips;
	std::list<SResource> m_resourceList;
	// The resource in the middle of starting or stopping (not in the list then) and the
	// path of the server script it is loading; null and empty otherwise.
	const SResource* m_pChanging;
	String m_strLoadingPath;

	// What one start collects while it goes through meta.xml.
	struct SResourceStart
	{
		explicit SResourceStart(SResource& starting);

		SResource& resource;
		// Files placed in the web root by this start, for players already online.
		std::list<String> published;
		// Scripts and files the description lists that did not start; each one logged why.
		std::list<String> leftOut;
		int iListed = 0;
	};

	// True when the resource is not running and its folder and meta.xml are there;
	// otherwise logs why it cannot start.
	bool CanStart(const char* szResource, const String& strPath, const String& strMeta);
	// One <script> element: a client script is published, a server script loaded.
	void StartScript(CXMLNode* pNode, SResourceStart& start);
	// True when the server script loaded; otherwise it is left out (each step logged why).
	bool LoadServerScript(const char* szName, const String& strScriptPath, SResourceStart& start);
	// One <file> element: published for clients.
	void PublishFile(CXMLNode* pNode, SResourceStart& start);
	// A listed client script or file from strFolder into the web root; false (left out,
	// logged) when it lies outside the resource or cannot be placed.
	bool PublishListed(const char* szName, const char* szKind, const String& strFolder, SResourceStart& start);
	// The warning naming every listed part that did not start.
	static void ReportLeftOut(const SResourceStart& start);

	// Reads meta.xml as a start would and compiles each server script it lists, in a
	// machine of its own. False, with the compile error and the refusal logged, at the
	// first one that does not compile. Missing files and an unreadable meta.xml are
	// left to the start, which reports them.
	static bool NewVersionCompiles(const char* szResource);
	static bool HasScriptPath(const SResource& resource, const String& strPath);
	// Logs why meta.xml could not be read (TinyXML's own text with its line and column).
	static void ReportMalformedMeta(const char* szResource, const String& strMeta, CXML* pMeta);
	// True, with a warning, when this start already published a client file of that name.
	static bool IsListedAgain(const char* szResource, const char* szName, const std::list<String>& published);
	// False, with an "[error]" line naming the resource and the file, when strPath (a file
	// meta.xml lists) resolves through links or ".." to a place outside the resource's
	// folder; true otherwise, also when the file is missing (CheckListedFile reports that).
	// bReport false checks without the line.
	static bool IsInsideResource(const char* szResource, const char* szKind, const char* szName, const String& strPath,
	                             bool bReport = true);
	// True when the listed file is there; otherwise logs that it is missing.
	static bool CheckListedFile(const char* szResource, const char* szKind, const char* szName, const String& strPath);
	// Hands one client script or file to the client distribution and records it in
	// published; true when it is in the web root with its current bytes.
	bool Publish(const String& strName, const String& strDirectory, std::list<String>& published);
};
