// The XML files read at start-up, with any content: the first input byte picks the
// reader (0 the CXML tree walked whole, 1 config.xml through CSettings, 2 bans.xml
// through CBanManager, 3 a resource's meta.xml started and stopped), the rest is the
// file. A core runs so resources and bans find their managers. The resource's folder
// holds server/a.nut, client/b.nut and files/c.txt; when the run ends the harness prints
// how many fuzzed meta.xml files started it and loaded each kind.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "Bans/CBanManager.h"
#include "CSettings.h"
#include "CXML.h"
#include "FuzzCore.h"
#include "Resources/CResourceManager.h"
#include "Scripting/CScriptingManager.h"

namespace
{
// What the fuzzed meta.xml files reached, printed when the run ends.
struct SMetaReach
{
	unsigned long ulInputs = 0;
	unsigned long ulStarted = 0;
	unsigned long ulServerScripts = 0;
	unsigned long ulClientScripts = 0;
	unsigned long ulFiles = 0;
} reach;

void PrintReach()
{
	fprintf(stderr,
	        "==fuzz reach== meta.xml: %lu inputs, %lu started the resource, %lu loaded a server script, %lu "
	        "published a client script, %lu a file\n",
	        reach.ulInputs, reach.ulStarted, reach.ulServerScripts, reach.ulClientScripts, reach.ulFiles);
}

void StartFuzzedMeta()
{
	CResourceManager* pResources = FuzzCore::pServer->GetResourceManager();
	reach.ulInputs++;
	if (!pResources->StartResource("fuzz"))
		return;
	reach.ulStarted++;
	const SResource* pResource = pResources->GetResource("fuzz");
	unsigned int uiServer = 0;
	for (const SScript& script : pResource->scripts)
		uiServer += script.eType == E_SCRIPT_SERVER;
	reach.ulServerScripts += uiServer > 0 && !FuzzCore::pServer->GetScriptingManager()->GetScripts().empty();
	reach.ulClientScripts += pResource->iScripts > (int)uiServer;
	reach.ulFiles += pResource->iFiles > 0;
	pResources->StopResource("fuzz");
}

void Walk(CXMLNode* pNode, int iDepth)
{
	if (!pNode || iDepth > 10000)
		return;
	pNode->GetName();
	pNode->GetValue();
	pNode->GetAttribute("src");
	pNode->FindNode("resource");
	for (unsigned int i = 0; i < pNode->GetChildCount(); ++i)
		Walk(pNode->GetNode(i), iDepth + 1);
}
// The resource "fuzz" holds a server script, a client script and a file, named as the
// seed's meta.xml names them, so a fuzzed meta.xml that lists them starts real ones.
void Start()
{
	FuzzCore::EnterTempDir();
	for (const char* szDir :
	     {"resources", "resources/fuzz", "resources/fuzz/server", "resources/fuzz/client", "resources/fuzz/files"})
		mkdir(szDir, 0755);
	FuzzCore::WriteFile("resources/fuzz/server/a.nut", "local a = 1;\n");
	FuzzCore::WriteFile("resources/fuzz/client/b.nut", "local b = 2;\n");
	FuzzCore::WriteFile("resources/fuzz/files/c.txt", "c\n");
	FuzzCore::WatchSetupLog(true);
	FuzzCore::StartCore("");
	// The seed's meta.xml must start all three, or the reader is fuzzed against files
	// that are not there.
	FuzzCore::WriteFile("resources/fuzz/meta.xml", "<meta><script type=\"server\">a.nut</script>"
	                                               "<script type=\"client\">b.nut</script><file>c.txt</file></meta>");
	CResourceManager* pResources = FuzzCore::pServer->GetResourceManager();
	FuzzCore::Require(pResources->StartResource("fuzz"), "the resource 'fuzz' did not start");
	const SResource* pResource = pResources->GetResource("fuzz");
	FuzzCore::Require(pResource && pResource->iScripts == 2 && pResource->iFiles == 1 && pResource->iLeftOut == 0,
	                  "the resource 'fuzz' did not start its two scripts and its file");
	FuzzCore::Require(FuzzCore::pServer->GetScriptingManager()->GetScripts().size() == 1,
	                  "the server script did not load");
	pResources->StopResource("fuzz");
	FuzzCore::WatchSetupLog(false);
	atexit(PrintReach);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	static bool bStarted = false;
	if (!bStarted)
	{
		Start();
		bStarted = true;
	}
	if (sSize < 1)
		return 0;

	std::string strFile((const char*)pData + 1, sSize - 1);
	switch (pData[0] % 4)
	{
		case 0:
		{
			FuzzCore::WriteFile("fuzz.xml", strFile);
			CXML xml("fuzz.xml");
			Walk(xml.GetRootNode(), 0);
			break;
		}
		case 1:
			FuzzCore::WriteFile("fuzzconfig.xml", strFile);
			CSettings::Load("fuzzconfig.xml");
			CSettings::GetString("hostname");
			CSettings::GetInteger("maxplayers");
			CSettings::GetList("resources", "resource");
			CSettings::GetList("modules", "module");
			break;
		case 2:
		{
			FuzzCore::WriteFile("fuzzbans.xml", strFile);
			CBanManager bans;
			bans.Load("fuzzbans.xml");
			bans.Pulse(false);
			break;
		}
		default:
			FuzzCore::WriteFile("resources/fuzz/meta.xml", strFile);
			StartFuzzedMeta();
			break;
	}
	return 0;
}
