// The shared library on its own: this program links qrvt_shared whole and nothing of the
// server, and compiles with Shared/ as its only include root. It runs scripts through a
// scripting manager with a host of its own, as the client modification would: the host's
// registries receive handlers, commands and timers, errors are counted there, and an
// unloaded script leaves nothing behind in them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "CCommands.h"
#include "CEvents.h"
#include "Scripting/CScriptHost.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/Natives/CAreaNatives.h"
#include "Scripting/Natives/CEventNatives.h"
#include "Scripting/Natives/CHashNatives.h"
#include "Scripting/Natives/CSQLiteNatives.h"
#include "Scripting/Natives/CSystemNatives.h"
#include "Scripting/Natives/CTimerNatives.h"
#include "Scripting/Natives/CUtilNatives.h"
#include "Scripting/Natives/CXMLNatives.h"
#include "Timers/CTimerManager.h"

namespace
{
// A program with two players, "ann" (id 3) and "bob" (id 7), in a resource called "alone".
class CAloneHost : public CScriptHost
{
public:
	void RegisterNatives(CScriptingManager& manager) override
	{
		CEventNatives::Register(&manager);
		CSystemNatives::Register(&manager);
		CUtilNatives::Register(&manager);
		CXMLNatives::Register(&manager);
		CSQLiteNatives::Register(&manager);
		CTimerNatives::Register(&manager);
		CAreaNatives::Register(&manager);
		CHashNatives::Register(&manager);
	}
	CEvents& GetEvents() override { return m_events; }
	CCommands& GetCommands() override { return m_commands; }
	CTimerManager& GetTimers() override { return m_timers; }
	void AnnounceScript(SQVM*) override { ++m_iAnnounced; }
	void WithdrawScript(SQVM*) override { ++m_iWithdrawn; }
	String GetResourceOf(const CSquirrel&) override { return String("alone"); }
	void CountScriptError() override { ++m_iErrors; }
	unsigned int GetPlayerCount() override { return 2; }
	EntityId FindPlayerByName(const String& strName) override
	{
		return strName == "ann" ? 3 : strName == "bob" ? 7 : INVALID_ENTITY_ID;
	}

	CEvents m_events;
	CCommands m_commands;
	CTimerManager m_timers;
	int m_iAnnounced = 0;
	int m_iWithdrawn = 0;
	int m_iErrors = 0;
};

class SharedAlone : public ::testing::Test
{
protected:
	CAloneHost m_host;
	CScriptingManager m_manager{m_host};
	std::string m_strDir;

	void SetUp() override
	{
		char szDir[] = "/tmp/qrvt-alone-XXXXXX";
		ASSERT_NE(nullptr, mkdtemp(szDir));
		m_strDir = szDir;
	}

	void TearDown() override
	{
		m_manager.UnloadAll();
		std::string strCommand = "rm -rf '" + m_strDir + "'";
		if (system(strCommand.c_str()) != 0)
			ADD_FAILURE() << "could not remove " << m_strDir;
	}

	CSquirrel* Load(const char* szSource, const char* szName = "main.nut")
	{
		std::string strPath = m_strDir + "/" + szName;
		std::ofstream(strPath) << szSource;
		return m_manager.Load(szName, strPath);
	}

	// A counted reference to a root-table slot of the script.
	static SQObjectPtr Slot(CSquirrel* pScript, const char* szName)
	{
		SQVM* pVM = pScript->GetVM();
		SQInteger iTop = sq_gettop(pVM);
		sq_pushroottable(pVM);
		sq_pushstring(pVM, szName, -1);
		SQObjectPtr slot;
		if (SQ_SUCCEEDED(sq_get(pVM, -2)))
			slot = SQObjectPtr::FromStack(pVM, -1);
		sq_settop(pVM, iTop);
		return slot;
	}
};
} // namespace

TEST_F(SharedAlone, ScriptsReachTheProgramThroughItsHost)
{
	CSquirrel* pScript =
	    Load("addEventHandler(\"onPing\", function(n) { return n * getPlayerCount() + getPlayerIdFromName(\"bob\"); });"
	         "addCommandHandler(\"hello\", function(a) {});"
	         "ticker <- timer(function() {}, 1000, -1);");
	ASSERT_NE(nullptr, pScript);
	EXPECT_EQ(1, m_host.m_iAnnounced);
	EXPECT_EQ(1u, m_host.m_events.count("onPing"));
	EXPECT_EQ(1u, m_host.m_commands.count("hello"));
	EXPECT_EQ(1u, m_host.m_timers.size());

	CSquirrelArgument result = m_host.m_events.CallWith("onPing", nullptr, 5);
	EXPECT_EQ(5 * 2 + 7, result.GetInteger());

	// The script goes and takes its handlers, commands and timers with it.
	ASSERT_TRUE(m_manager.Unload("main.nut"));
	EXPECT_EQ(1, m_host.m_iWithdrawn);
	EXPECT_EQ(0u, m_host.m_events.count("onPing"));
	EXPECT_EQ(0u, m_host.m_commands.count("hello"));
	EXPECT_TRUE(m_host.m_timers.empty());
}

TEST_F(SharedAlone, ErrorsAreCountedByTheHostAndRaisedInItsRegistry)
{
	CSquirrel* pScript = Load("seen <- \"\";"
	                          "addEventHandler(\"onScriptError\", function(e) { ::seen += e + \"\\n\"; });"
	                          "function fail() { throw \"broken\"; }"
	                          "function getSeen() { return ::seen; }");
	ASSERT_NE(nullptr, pScript);
	SQObjectPtr fail = Slot(pScript, "fail");
	SQObjectPtr getSeen = Slot(pScript, "getSeen");

	EXPECT_FALSE(pScript->Call(fail, nullptr, nullptr));
	EXPECT_EQ(1, m_host.m_iErrors);
	CSquirrelArgument seen;
	ASSERT_TRUE(pScript->Call(getSeen, nullptr, &seen));
	ASSERT_NE(nullptr, seen.GetString());
	EXPECT_NE(std::string::npos, std::string(seen.GetString()).find("broken"));
	// The host names the script's resource wherever the script is described.
	EXPECT_EQ(0u, pScript->DescribePlace().Find("resource 'alone', "));
}

// Each machine records its own references and its threads find their script: a handler
// added from a coroutine belongs to the script's machine, and closing one machine
// releases what refers into it and nothing that refers into another.
TEST_F(SharedAlone, ReferencesAndThreadsBelongToTheirOwnMachine)
{
	CSquirrel* pA = Load("function one() { return 1; }", "a.nut");
	CSquirrel* pB = Load("function two() { return 2; }"
	                     "local co = newthread(function() {"
	                     "  addEventHandler(\"onThread\", function() { return 3; });"
	                     "  suspend();"
	                     "});"
	                     "co.call();",
	                     "b.nut");
	ASSERT_NE(nullptr, pA);
	ASSERT_NE(nullptr, pB);
	EXPECT_EQ(3, m_host.m_events.CallWith("onThread", nullptr).GetInteger());

	SQObjectPtr one = Slot(pA, "one");
	SQObjectPtr two = Slot(pB, "two");
	ASSERT_FALSE(one.IsNull());
	ASSERT_FALSE(two.IsNull());

	ASSERT_TRUE(m_manager.Unload("b.nut"));
	EXPECT_TRUE(two.IsNull());
	EXPECT_EQ(0u, m_host.m_events.count("onThread"));
	CSquirrelArgument result;
	ASSERT_TRUE(pA->Call(one, nullptr, &result));
	EXPECT_EQ(1, result.GetInteger());
}
