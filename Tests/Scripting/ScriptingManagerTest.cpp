// The scripting manager on its own (no server core): loading order, lookups,
// unload by name and path, and a script that unloads itself while it runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptNative.h"
#include "Support/ScriptLookup.h"
#include "Support/StubScriptHost.h"
#include "Support/TempDir.h"

namespace
{
// Set in SetUp so that sq_unloadByName reaches the fixture's manager. The native functions get
// only the VM.
CScriptingManager* g_pManager = nullptr;
// Set by stillHere. It proves the script kept running after unloading itself.
bool g_bRanAfterUnload = false;

// "unloadByName": unloads the script of that name from inside a script.
SQInteger sq_unloadByName(SQVM* pVM)
{
	CScriptNative native(pVM);
	String strName;
	// A name that cannot be read as a string gives false, and Unload is not called.
	if (!native.Read(strName))
		return native.PushFalse();
	return native.PushBool(g_pManager->Unload(strName));
}

SQInteger sq_stillHere(SQVM* pVM)
{
	g_bRanAfterUnload = true;
	return CScriptNative(pVM).PushTrue();
}

class ScriptingManagerFixture : public ::testing::Test
{
protected:
	StubScriptHost m_host;
	// Declared after m_host, so the host is built first and destroyed last; the manager is given
	// it when it is constructed.
	CScriptingManager m_manager{m_host};
	TempDir m_dir{"qrvt-manager"};
	std::string m_strDir;

	void SetUp() override
	{
		m_strDir = m_dir.Path();
		ASSERT_FALSE(m_strDir.empty());
		g_pManager = &m_manager;
		g_bRanAfterUnload = false;
		// Registered before any Load, so every script loaded in a test can call both functions
		// from its first line.
		m_manager.RegisterFunction("unloadByName", sq_unloadByName, 1, "s");
		m_manager.RegisterFunction("stillHere", sq_stillHere, 0, "");
	}

	// Unloads whatever a test left loaded while the manager and the files are still there.
	void TearDown() override { m_manager.UnloadAll(); }

	std::string Write(const std::string& strFile, const std::string& strSource)
	{
		std::string strPath = m_strDir + "/" + strFile;
		// The temporary stream is flushed and closed at the end of this statement, so the file is
		// complete before the path is returned.
		std::ofstream(strPath) << strSource;
		return strPath;
	}

	CSquirrelArgument CallGlobal(CSquirrel* pScript, const char* szFunction)
	{
		// Looks up the function by name in the script's root table. If the call fails, result
		// stays default-constructed.
		SQObjectPtr function = GetRootSlot(pScript->GetVM(), szFunction);
		CSquirrelArgument result;
		pScript->Call(function, nullptr, &result);
		return result;
	}
};
} // namespace

TEST_F(ScriptingManagerFixture, EverythingRegisteredIsThereBeforeTheFirstLine)
{
	std::string strPath = Write(
	    "a.nut",
	    "seen <- typeof addEventHandler + \" \" + typeof timer + \" \" + MAX_PLAYERS + \" \" + typeof unloadByName;"
	    "function getSeen() { return seen; }");
	CSquirrel* pScript = m_manager.Load("a.nut", strPath.c_str());
	ASSERT_NE(nullptr, pScript);
	// Registered names are in place before the script's first line runs: addEventHandler and
	// unloadByName are functions, timer is a class, MAX_PLAYERS is 1000.
	EXPECT_STREQ("function class 1000 function", CallGlobal(pScript, "getSeen").GetString());

	// Something registered later reaches the loaded machine too.
	m_manager.RegisterConstant("LATE_CONSTANT", CSquirrelArgument(77));
	std::string strOther = Write("b.nut", "function late() { return LATE_CONSTANT; }");
	CSquirrel* pOther = m_manager.Load("b.nut", strOther.c_str());
	ASSERT_NE(nullptr, pOther);
	EXPECT_EQ(77, CallGlobal(pOther, "late").GetInteger());
}

TEST_F(ScriptingManagerFixture, FailedLoadsLeaveNothingListed)
{
	// Three different failures: missing file, compile error and an error at the top level. None of
	// them may leave an entry.
	EXPECT_EQ(nullptr, m_manager.Load("missing.nut", (m_strDir + "/missing.nut").c_str()));
	EXPECT_EQ(nullptr, m_manager.Load("syntax.nut", Write("syntax.nut", "function ( {").c_str()));
	EXPECT_EQ(nullptr, m_manager.Load("runtime.nut", Write("runtime.nut", "nosuchfunction();").c_str()));
	EXPECT_TRUE(m_manager.GetScripts().empty());
	// The script that failed at runtime was never listed, so unloading it by name finds nothing.
	EXPECT_FALSE(m_manager.Unload("runtime.nut"));
}

TEST_F(ScriptingManagerFixture, NamesRepeatButPathsDoNot)
{
	ASSERT_EQ(0, system(("mkdir -p '" + m_strDir + "/one' '" + m_strDir + "/two'").c_str()));
	std::string strFirst = Write("one/main.nut", "function who() { return \"one\"; }");
	std::string strSecond = Write("two/main.nut", "function who() { return \"two\"; }");
	CSquirrel* pFirst = m_manager.Load("main.nut", strFirst.c_str());
	CSquirrel* pSecond = m_manager.Load("main.nut", strSecond.c_str());
	ASSERT_NE(nullptr, pFirst);
	ASSERT_NE(nullptr, pSecond);
	// Two scripts can share the name main.nut. Get by name returns the first one loaded; Get by VM
	// finds each one exactly.
	EXPECT_EQ(pFirst, m_manager.Get(String("main.nut")));
	EXPECT_EQ(pSecond, m_manager.Get(pSecond->GetVM()));

	// By path the second goes; the first keeps running.
	SQVM* pSecondVM = pSecond->GetVM();
	EXPECT_TRUE(m_manager.UnloadPath(strSecond.c_str()));
	EXPECT_EQ(nullptr, m_manager.Get(pSecondVM));
	EXPECT_STREQ("one", CallGlobal(pFirst, "who").GetString());

	// By name the first loaded goes.
	EXPECT_TRUE(m_manager.Unload("main.nut"));
	EXPECT_TRUE(m_manager.GetScripts().empty());
}

TEST_F(ScriptingManagerFixture, AScriptUnloadingItselfFinishesItsCallFirst)
{
	std::string strPath =
	    Write("self.nut", "function leave() { local before = [1, 2, 3]; local ok = unloadByName(SCRIPT_NAME); "
	                      "stillHere(); return before.len() + (ok ? 10 : 0); }");
	CSquirrel* pScript = m_manager.Load("self.nut", strPath.c_str());
	ASSERT_NE(nullptr, pScript);
	SQVM* pVM = pScript->GetVM();

	CSquirrelArgument result = CallGlobal(pScript, "leave");
	// The machine stayed usable until the call returned, then it was closed.
	EXPECT_TRUE(g_bRanAfterUnload);
	// 13 is before.len() = 3 plus 10, because Unload returned true.
	EXPECT_EQ(13, result.GetInteger());
	// The VM is gone once the call has returned, even though the unload was requested during the
	// call.
	EXPECT_EQ(nullptr, m_manager.Get(pVM));
	EXPECT_TRUE(m_manager.GetScripts().empty());
}
