// Extension modules loaded by the real server: the test modules are built
// from Tests/Modules/module and copied into the server's "modules" folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Support/ScriptedServer.h"

namespace
{
std::string ReadBinary(const std::string& strPath)
{
	std::ifstream file(strPath, std::ios::binary);
	std::stringstream content;
	content << file.rdbuf();
	return content.str();
}

bool InstallModule(ServerProcess& server, const std::string& strVariant, const std::string& strAs)
{
	std::string strContent = ReadBinary(std::string(QRVT_TEST_MODULE_DIR) + "/" + strVariant + ".so");
	return !strContent.empty() && server.WriteFile("modules/" + strAs + ".so", strContent);
}
} // namespace

TEST(ModuleLoader, ModuleSeesCoreScriptsAndPulses)
{
	ScriptedServer server;
	// The built-in web server stays off in these tests: nothing here fetches files.
	server.Set("httpserver", "http://127.0.0.1:1");
	ASSERT_TRUE(InstallModule(server, "full", "full"));
	server.AddModule("full");
	// The module registers its functions when told of the loaded script, before
	// "onScriptInit" is raised, so the handler can already call them.
	ASSERT_TRUE(server.AddScript("calc", "addEventHandler(\"onScriptInit\", function() {\n"
	                                     "\tprint(\"sum=\" + testModuleAdd(2, 3));\n"
	                                     "});\n"));
	ASSERT_TRUE(server.Start()) << server.Output();

	EXPECT_EQ(server.CountOutput("[full] initialised (game mode 'Unknown', password 0)"), 1u);
	EXPECT_EQ(server.CountOutput("[full] players 0"), 1u);
	EXPECT_EQ(server.CountOutput("Loaded module 'full.so'."), 1u);
	EXPECT_EQ(server.CountOutput("Successfully loaded 1 modules. (0 failed)"), 1u);

	size_t sLoaded = server.FindOutput("[full] script loaded");
	size_t sSum = server.FindOutput("sum=1005");
	ASSERT_NE(sLoaded, std::string::npos) << server.Output();
	ASSERT_NE(sSum, std::string::npos) << server.Output();
	EXPECT_LT(sLoaded, sSum);
	// Modules are loaded before any resource starts.
	EXPECT_LT(server.FindOutput("Loaded module 'full.so'."), sLoaded);

	EXPECT_TRUE(server.WaitForOutput("[full] 50 pulses"));

	ASSERT_TRUE(server.SendLine("stop calc"));
	ASSERT_TRUE(server.WaitForOutput("Successfully stopped resource 'calc'."));
	EXPECT_EQ(server.CountOutput("[full] script unloaded"), 1u);

	// Pulses keep reaching the module; a script started later sees a count.
	ASSERT_TRUE(server.WriteScriptResource(
	    "late",
	    "print(\"late-start\");\n"
	    "addEventHandler(\"onScriptInit\", function() { print(\"pulses>0=\" + (testModulePulses() > 0)); });\n"));
	ASSERT_TRUE(server.SendLine("start late"));
	EXPECT_TRUE(server.WaitForOutput("pulses>0=true"));
	EXPECT_EQ(server.CountOutput("[full] script loaded"), 2u);
	// At shutdown the module hears of the remaining script before its machine closes.
	EXPECT_TRUE(server.Stop());
	EXPECT_EQ(server.CountOutput("[full] script unloaded"), 2u) << server.Output();
}

TEST(ModuleLoader, FailuresAreReportedAndCounted)
{
	ScriptedServer server;
	server.Set("httpserver", "http://127.0.0.1:1");
	ASSERT_TRUE(InstallModule(server, "nosetupsquirrel", "nosetupsquirrel"));
	ASSERT_TRUE(InstallModule(server, "minimal", "minimal"));
	ASSERT_TRUE(InstallModule(server, "initfalse", "initfalse"));
	ASSERT_TRUE(server.WriteFile("modules/broken.so", "this is not a shared library"));
	for (const char* szModule : {"missing", "nosetupsquirrel", "broken", "../minimal", "..\\..\\initfalse"})
		server.AddModule(szModule);
	ASSERT_TRUE(
	    server.AddScript("plain", "addEventHandler(\"onScriptInit\", function() { print(\"plain-init\"); });\n"));
	ASSERT_TRUE(server.Start()) << server.Output();

	EXPECT_EQ(server.CountOutput("Failed to load module 'missing.so'. (File doesn't exist)"), 1u);
	EXPECT_EQ(server.CountOutput("Failed to load module 'nosetupsquirrel.so'. (Unable to get module procedures)"), 1u);
	EXPECT_EQ(server.CountOutput("Failed to load module 'broken.so'. (Failed to load)"), 1u);
	// Path escapes are removed from the name, so the file inside "modules" loads.
	EXPECT_EQ(server.CountOutput("Loaded module 'minimal.so'."), 1u);
	// "ModuleInitialise" returning false: no success line, but the module
	// counts as loaded and stays.
	EXPECT_EQ(server.CountOutput("[initfalse] initialised"), 1u);
	EXPECT_EQ(server.CountOutput("Loaded module 'initfalse.so'."), 0u);
	EXPECT_EQ(server.CountOutput("Successfully loaded 2 modules. (3 failed)"), 1u);

	// Modules without the optional procedures are skipped silently.
	EXPECT_EQ(server.CountOutput("plain-init"), 1u);
	ASSERT_TRUE(server.SendLine("stop plain"));
	EXPECT_TRUE(server.WaitForOutput("Successfully stopped resource 'plain'.")) << server.Output();
	EXPECT_TRUE(server.Stop());
}

TEST(ModuleLoader, NoModulesConfiguredLogsNothing)
{
	ScriptedServer server;
	server.Set("httpserver", "http://127.0.0.1:1");
	ASSERT_TRUE(server.Start()) << server.Output();
	EXPECT_EQ(server.CountOutput("modules. ("), 0u);
	EXPECT_EQ(server.CountOutput("module '"), 0u);
	EXPECT_TRUE(server.Stop());
}
