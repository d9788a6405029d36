// Script machines on their own (no server around them): parameter checks,
// stack discipline, capture and push of values, classes, runaway recursion.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Scripting/CSquirrel.h"
#include "Scripting/ScriptNative.h"
#include "Support/ScriptLookup.h"

namespace
{
// Counts runs of sq_countingNative's body. Tests zero it before a call, so a count of 0 shows that
// the machine's parameter check refused the call before the native ran.
int g_iNativeCalls = 0;
// Argument count seen on the most recent run of sq_countingNative. The anyArgs case expects 5 for
// five script values, so it counts the script's arguments.
int g_iLastArgumentCount = 0;

// One body shared by four natives registered with different count and type checks. It records the
// call and returns true, so only the check decides each outcome.
SQInteger sq_countingNative(SQVM* pVM)
{
	++g_iNativeCalls;
	g_iLastArgumentCount = CScriptNative(pVM).GetArgumentCount();
	return CScriptNative(pVM).PushTrue();
}

// Reads an int the way natives do and returns it, or false.
SQInteger sq_readInt(SQVM* pVM)
{
	CScriptNative native(pVM);
	int iValue = 0;
	// Read fails when the script value does not fit an int, as in the tooLarge case. The native
	// then answers false instead of a number.
	if (!native.Read(iValue))
		return native.PushFalse();
	return native.PushInteger(iValue);
}

SQInteger sq_pushUnsigned(SQVM* pVM)
{
	// Pushes all 32 bits set; IntegersAreNarrowedAtTheNativeBoundary expects the script to see -1.
	return CScriptNative(pVM).PushUnsigned(0xFFFFFFFFu);
}

class ScriptMachine : public ::testing::Test
{
protected:
	CSquirrel m_script;
	// Temporary script file made by Run; empty until Run creates one, and TearDown only unlinks it
	// when set.
	std::string m_strPath;

	void TearDown() override
	{
		// Runs after every test, including those in which the machine was already closed by
		// runaway recursion.
		m_script.Unload();
		if (!m_strPath.empty())
			unlink(m_strPath.c_str());
	}

	// Loads the source as a script file, registers the test natives and runs it.
	bool Run(const std::string& strSource)
	{
		// mkstemp overwrites the trailing six X's in place, so the template must be a writable
		// array ending in them.
		char szPath[] = "/tmp/qrvt-machine-XXXXXX";
		int iFd = mkstemp(szPath);
		if (iFd < 0)
			return false;
		// Only the unique name is kept; the descriptor is closed and the file is rewritten through
		// an ofstream.
		close(iFd);
		m_strPath = szPath;
		// The temporary stream is flushed and closed at the end of this statement, so the file is
		// complete before Load reads it.
		std::ofstream(m_strPath) << strSource;
		// The script name given here differs from the path, so NameAndPathArePublishedAsStrings
		// can tell SCRIPT_NAME from SCRIPT_PATH.
		if (!m_script.Load("test.nut", m_strPath.c_str()))
			return false;
		// Registered before Execute, so script functions can call these natives when a test
		// invokes them later. What each count (2, -1, 0, -3) and type string admits is pinned down
		// case by case in ParameterChecksFollowCountAndTypeLetters.
		m_script.RegisterFunction("native2", sq_countingNative, 2, "is");
		m_script.RegisterFunction("nativeAny", sq_countingNative, -1, "");
		m_script.RegisterFunction("native0", sq_countingNative, 0, "");
		m_script.RegisterFunction("nativeAtLeast1", sq_countingNative, -3, "");
		m_script.RegisterFunction("readInt", sq_readInt, 1, "i");
		m_script.RegisterFunction("pushUnsigned", sq_pushUnsigned, 0, "");
		// A failure in top-level code makes Run return false, which
		// RunawayRecursionInTopLevelCodeFailsTheLoad relies on.
		return m_script.Execute();
	}

	// Calls the root-table function by name with the arguments.
	bool CallFunction(const char* szName, CSquirrelArguments* pArguments, CSquirrelArgument* pReturn)
	{
		// The slot is looked up on every call; an absent name returns false without touching the
		// machine.
		SQObjectPtr function = GetRootSlot(m_script.GetVM(), szName);
		if (function.IsNull())
			return false;
		return m_script.Call(function, pArguments, pReturn);
	}

	bool CallSource(const char* szName, CSquirrelArgument* pReturn = nullptr)
	{
		return CallFunction(szName, nullptr, pReturn);
	}
};
} // namespace

TEST_F(ScriptMachine, NameAndPathArePublishedAsStrings)
{
	ASSERT_TRUE(Run("function name() { return SCRIPT_NAME; } function path() { return SCRIPT_PATH; }"));
	CSquirrelArgument result;
	ASSERT_TRUE(CallSource("name", &result));
	EXPECT_STREQ("test.nut", result.GetString());
	ASSERT_TRUE(CallSource("path", &result));
	EXPECT_EQ(m_strPath, result.GetString());
}

TEST_F(ScriptMachine, ParameterChecksFollowCountAndTypeLetters)
{
	// Each script function forwards to exactly one native, so each case's success and call count
	// belong to one check.
	ASSERT_TRUE(Run("function ok() { return native2(1, \"a\"); }"
	                "function tooFew() { return native2(1); }"
	                "function tooMany() { return native2(1, \"a\", 3); }"
	                "function wrongType() { return native2(\"a\", \"b\"); }"
	                "function anyArgs() { return nativeAny(1, \"x\", null, [], {}); }"
	                "function noneOk() { return native0(); }"
	                "function noneRefused() { return native0(1); }"
	                "function atLeastOneOk() { return nativeAtLeast1(1, 2, 3); }"
	                "function atLeastOneRefused() { return nativeAtLeast1(); }"));

	struct CheckCase
	{
		const char* szFunction;
		bool bRuns;
	};
	// bRuns means the call succeeds and the native body ran exactly once; false means the call
	// fails with no run.
	const CheckCase cases[] = {
	    {"ok", true},           {"tooFew", false},      {"tooMany", false},
	    {"wrongType", false},   {"anyArgs", true},      {"noneOk", true},
	    {"noneRefused", false}, {"atLeastOneOk", true}, {"atLeastOneRefused", false},
	};
	for (const CheckCase& testCase : cases)
	{
		// Reset so that the count covers only this case's call.
		g_iNativeCalls = 0;
		CSquirrelArgument result;
		EXPECT_EQ(testCase.bRuns, CallSource(testCase.szFunction, &result)) << testCase.szFunction;
		EXPECT_EQ(testCase.bRuns ? 1 : 0, g_iNativeCalls) << testCase.szFunction;
	}
	// A second anyArgs call, made only to read the argument count; null, the array and the table
	// each count as one.
	g_iNativeCalls = 0;
	CallSource("anyArgs");
	EXPECT_EQ(5, g_iLastArgumentCount);
}

TEST_F(ScriptMachine, CallRestoresTheStackTopInEveryOutcome)
{
	ASSERT_TRUE(Run("function good(a) { return a * 2; } function bad() { throw \"no\"; }"));
	SQVM* pVM = m_script.GetVM();
	// Saved before any call; both the successful and the throwing call must leave the top here.
	SQInteger iTop = sq_gettop(pVM);

	CSquirrelArguments arguments;
	arguments.push(21);
	// Preset to 7 so that an untouched result is detectable after the failing call.
	CSquirrelArgument result(7);
	ASSERT_TRUE(CallFunction("good", &arguments, &result));
	// 21 doubled by good.
	EXPECT_EQ(42, result.GetInteger());
	EXPECT_EQ(iTop, sq_gettop(pVM));

	// Restored to 7 because the good call overwrote it with 42.
	result.SetInteger(7);
	EXPECT_FALSE(CallSource("bad", &result));
	// A failed call leaves the result as it was.
	EXPECT_EQ(7, result.GetInteger());
	EXPECT_EQ(iTop, sq_gettop(pVM));
}

// One holder receives results of every kind in turn, each replacing a value of another
// kind (a text, a list, an object reference, a number).
TEST_F(ScriptMachine, ResultsOfEveryKindReplaceTheHolder)
{
	ASSERT_TRUE(Run("class Thing {}"
	                "function text() { return \"words\"; }"
	                "function wide() { return 0x123456789; }"
	                "function negative() { return -7; }"
	                "function fraction() { return 2.5; }"
	                "function yes() { return true; }"
	                "function no() { return false; }"
	                "function nothing() { return null; }"
	                "function list() { return [1, \"two\"]; }"
	                "function table() { return {key = 3}; }"
	                "function closure() { return text; }"
	                "function instance() { return Thing(); }"));
	// Starts as a string, so the first case already replaces a value of another kind.
	CSquirrelArgument result("before");
	struct SCase
	{
		const char* szFunction;
		SQObjectType type;
	};
	// "text" appears twice: once right after the initial string's replacement chain starts and
	// once last, after an integer.
	const SCase cases[] = {
	    {"wide", OT_INTEGER}, {"text", OT_STRING},       {"fraction", OT_FLOAT},   {"list", OT_ARRAY},
	    {"yes", OT_BOOL},     {"table", OT_TABLE},       {"nothing", OT_NULL},     {"closure", OT_CLOSURE},
	    {"no", OT_BOOL},      {"instance", OT_INSTANCE}, {"negative", OT_INTEGER}, {"text", OT_STRING},
	};
	for (const SCase& test : cases)
	{
		ASSERT_TRUE(CallSource(test.szFunction, &result)) << test.szFunction;
		EXPECT_EQ(test.type, result.GetType()) << test.szFunction;
		std::string strFunction = test.szFunction;
		if (strFunction == "wide")
		{
			// 0x123456789 comes back as 0x23456789: only the low 32 bits of the script integer are
			// kept.
			EXPECT_EQ(0x23456789, result.GetInteger());
		}
		else if (strFunction == "negative")
		{
			EXPECT_EQ(-7, result.GetInteger());
		}
		else if (strFunction == "fraction")
		{
			EXPECT_FLOAT_EQ(2.5f, result.GetFloat());
		}
		else if (strFunction == "yes" || strFunction == "no")
		{
			EXPECT_EQ(strFunction == "yes", result.GetBool());
		}
		else if (strFunction == "text")
		{
			EXPECT_STREQ("words", result.GetString());
		}
		else if (strFunction == "list")
		{
			EXPECT_EQ(2u, result.GetArray()->size());
		}
		else if (strFunction == "table")
		{
			// With the single slot key = 3, the table is held as a list whose last entry is the
			// value 3.
			EXPECT_EQ(3, result.GetArray()->back()->GetInteger());
		}
		else if (strFunction == "closure" || strFunction == "instance")
		{
			EXPECT_NE(nullptr, result.GetObject());
		}
	}
}

TEST_F(ScriptMachine, IntegersAreNarrowedAtTheNativeBoundary)
{
	// Each call passes through readInt's "i" check and then through CScriptNative::Read.
	ASSERT_TRUE(Run("function small() { return readInt(-5); }"
	                "function allBits() { return readInt(0xFFFFFFFF); }"
	                "function tooLarge() { return readInt(0x100000000); }"
	                "function unsignedResult() { return pushUnsigned(); }"));
	CSquirrelArgument result;
	ASSERT_TRUE(CallSource("small", &result));
	EXPECT_EQ(-5, result.GetInteger());
	ASSERT_TRUE(CallSource("allBits", &result));
	// 0xFFFFFFFF fits in 32 bits and reads as -1. 0x100000000 does not fit, so Read fails and the
	// native's false comes back as a bool.
	EXPECT_EQ(-1, result.GetInteger());
	ASSERT_TRUE(CallSource("tooLarge", &result));
	EXPECT_EQ(OT_BOOL, result.GetType());
	ASSERT_TRUE(CallSource("unsignedResult", &result));
	EXPECT_EQ(-1, result.GetInteger());
}

TEST_F(ScriptMachine, CaptureLeavesOutWhatHasNoFormAndRefusesCycles)
{
	ASSERT_TRUE(Run("class Thing {}"
	                "function values() { return [1, Thing(), \"a\\x00b\", 2.5]; }"
	                "function cyclic() { local t = {}; t.self <- t; return t; }"));
	SQVM* pVM = m_script.GetVM();
	SQInteger iTop = sq_gettop(pVM);

	// A result array is converted without the instance it holds.
	CSquirrelArgument result;
	ASSERT_TRUE(CallSource("values", &result));
	ASSERT_EQ(OT_ARRAY, result.GetType());
	ASSERT_NE(nullptr, result.GetArray());
	// Four elements go in and the Thing instance is dropped, leaving 1, the string and 2.5.
	EXPECT_EQ(3u, result.GetArray()->size());

	// Builds by hand, above the saved top, the integer, a Thing instance and a three-byte string
	// containing a NUL.
	sq_pushinteger(pVM, 1);
	sq_pushroottable(pVM);
	sq_pushstring(pVM, "Thing", -1);
	// sq_get replaces the key with the Thing class; removing the root table below it leaves only
	// the class.
	sq_get(pVM, -2);
	sq_remove(pVM, -2);
	// The new instance is pushed above the class, and the class is then removed, leaving integer,
	// instance, string.
	sq_createinstance(pVM, -1);
	sq_remove(pVM, -2);
	sq_pushstring(pVM, "a\0b", 3);
	// Captures from the first slot above the saved top; the instance is left out, leaving two
	// values.
	CSquirrelArguments captured(pVM, (int)iTop + 1);
	ASSERT_EQ(2u, captured.size());
	EXPECT_EQ(1, captured.front()->GetInteger());
	// A captured string ends at its first NUL byte.
	EXPECT_EQ(std::string("a"), captured.back()->GetStringObject()->GetStdString());
	// Drops the hand-pushed values so the later top checks compare against the same top.
	sq_settop(pVM, iTop);

	// A table that contains itself is cut at the nesting bound instead of
	// recursing without end.
	ASSERT_TRUE(CallSource("cyclic", &result));
	EXPECT_EQ(OT_TABLE, result.GetType());
	EXPECT_EQ(iTop, sq_gettop(pVM));
	CSquirrelArgument value;
	// Calls cyclic through the raw API so its result stays on the stack, where captureFromStack's
	// own return value can be checked. CallSource above still succeeded with the cut table.
	sq_pushroottable(pVM);
	sq_pushstring(pVM, "cyclic", -1);
	sq_get(pVM, -2);
	sq_pushroottable(pVM);
	ASSERT_TRUE(SQ_SUCCEEDED(sq_call(pVM, 1, SQTrue, SQFalse)));
	EXPECT_FALSE(value.captureFromStack(pVM, -1));
	sq_settop(pVM, iTop);
}

TEST_F(ScriptMachine, PushKeepsAllBytesAndTheLaterOfTwoKeys)
{
	ASSERT_TRUE(Run("function length(s) { return s.len(); }"
	                "function slot(t) { return t.k; }"));

	CSquirrelArguments arguments;
	// The explicit length keeps both embedded NULs. len() returning 5 shows that pushing keeps
	// every byte, unlike capture.
	arguments.push(String(std::string("a\0b\0c", 5)));
	CSquirrelArgument result;
	ASSERT_TRUE(CallFunction("length", &arguments, &result));
	EXPECT_EQ(5, result.GetInteger());

	CSquirrelArguments table;
	// Flat key/value pairs with the key "k" given twice.
	table.push("k");
	table.push(1);
	table.push("k");
	table.push(2);
	CSquirrelArguments tableArgument;
	// With false the list reaches the script as a table, since slot reads t.k from it and gets the
	// later value 2.
	tableArgument.push(table, false);
	ASSERT_TRUE(CallFunction("slot", &tableArgument, &result));
	EXPECT_EQ(2, result.GetInteger());
}

TEST_F(ScriptMachine, ClassWithUnknownBaseIsNotCreated)
{
	ASSERT_TRUE(Run("function has(name) { return name in getroottable(); }"));
	static ScriptClassMemberDecl members[] = {{nullptr, nullptr, 0, nullptr}};
	static SquirrelClassDecl orphan = {"orphan", "nosuchbase", members};
	static SquirrelClassDecl plain = {"plain", nullptr, members};
	static SquirrelClassDecl derived = {"derived", "plain", members};

	SQVM* pVM = m_script.GetVM();
	SQInteger iTop = sq_gettop(pVM);
	// The refused class leaves the stack top unchanged and, as the loop below checks, adds no root
	// slot.
	EXPECT_FALSE(m_script.RegisterClass(&orphan));
	EXPECT_EQ(iTop, sq_gettop(pVM));
	EXPECT_TRUE(m_script.RegisterClass(&plain));
	// Registered after plain, whose name it gives as its base.
	EXPECT_TRUE(m_script.RegisterClass(&derived));
	EXPECT_EQ(iTop, sq_gettop(pVM));

	struct NameCase
	{
		const char* szName;
		bool bPresent;
	};
	for (const NameCase& testCase : {NameCase{"orphan", false}, NameCase{"plain", true}, NameCase{"derived", true}})
	{
		CSquirrelArguments arguments;
		arguments.push(testCase.szName);
		CSquirrelArgument result;
		ASSERT_TRUE(CallFunction("has", &arguments, &result));
		EXPECT_EQ(testCase.bPresent, result.GetBool()) << testCase.szName;
	}
}

TEST_F(ScriptMachine, RunawayRecursionStopsTheScriptInsteadOfTheServer)
{
	ASSERT_TRUE(Run("function down(n) { return 1 + down(n + 1); }"));
	CSquirrelArguments arguments;
	arguments.push(0);
	CSquirrelArgument result(5);
	// The recursion has no base case, so only the machine's depth bound stops it and the call
	// fails.
	EXPECT_FALSE(CallFunction("down", &arguments, &result));
	// The failed call leaves the preset 5 in the result.
	EXPECT_EQ(5, result.GetInteger());
	// The machine could not be continued safely and was closed.
	EXPECT_EQ(nullptr, m_script.GetVM());
}

TEST_F(ScriptMachine, RunawayRecursionInTopLevelCodeFailsTheLoad)
{
	EXPECT_FALSE(Run("function down() { return 1 + down(); } down();"));
	// Failing top-level code also leaves the machine closed.
	EXPECT_EQ(nullptr, m_script.GetVM());
}

TEST_F(ScriptMachine, FunctionValuesStayInTheirOwnMachine)
{
	ASSERT_TRUE(Run("function give() { return function() { return 3; }; } function run(f) { return f(); }"));
	CSquirrelArgument function;
	ASSERT_TRUE(CallSource("give", &function));
	ASSERT_EQ(OT_CLOSURE, function.GetType());

	// Handed back to its own machine it is the same function.
	CSquirrelArguments arguments;
	arguments.push(function);
	CSquirrelArgument result;
	ASSERT_TRUE(CallFunction("run", &arguments, &result));
	EXPECT_EQ(3, result.GetInteger());

	// After the machine is closed the value holds nothing and pushes null.
	m_script.Unload();
	ASSERT_NE(nullptr, function.GetObject());
	EXPECT_TRUE(function.GetObject()->IsNull());
	// A second, bare machine that the stale value is pushed into.
	HSQUIRRELVM pOther = sq_open(64);
	function.push(pOther);
	EXPECT_EQ(OT_NULL, sq_gettype(pOther, -1));
	sq_close(pOther);
}

namespace
{
// Pushes an array nested 30 deep whose innermost element is the integer 7.
SQInteger sq_pushNested(SQVM* pVM)
{
	// Starts at 7 and wraps the value in a one-element list on each of the 30 rounds.
	CSquirrelArgument value(7);
	for (int i = 0; i < 30; ++i)
	{
		CSquirrelArguments* pList = new CSquirrelArguments();
		pList->push(value);
		// The true flag makes each level an array, since innermost reads it with v[0].
		value = CSquirrelArgument(pList, true);
	}
	return CScriptNative(pVM).PushValue(value);
}
} // namespace

// A native's frame only guarantees a few free stack slots; a nested value pushed
// from it must make room for every level, wherever the stack happens to end.
TEST_F(ScriptMachine, NestedValuesPushedFromDeepFramesFitOnTheStack)
{
	// deep(n) holds n frames with extra locals before calling nested, so the push starts at a
	// different stack height in each of the 300 rounds.
	ASSERT_TRUE(Run(
	    "function deep(n) { if(n == 0) return nested(); local a = 1, b = 2, c = 3; local r = deep(n - 1); return r; }"
	    "function innermost(v) { for(local i = 0; i < 30; i++) v = v[0]; return v; }"
	    "function run() { local sum = 0; for(local i = 0; i < 300; i++) sum += innermost(deep(i)); return sum; }"));
	// Registered after Execute; nested is only reached when run is called below.
	m_script.RegisterFunction("nested", sq_pushNested, 0, "");
	CSquirrelArgument result;
	ASSERT_TRUE(CallSource("run", &result));
	// Each round unwraps 30 levels down to 7: 300 rounds × 7 = 2100.
	EXPECT_EQ(300 * 7, result.GetInteger());
}

// The call-depth bound cannot be switched off from a script: the base library's
// hook setter is not there to replace the server's hook.
TEST_F(ScriptMachine, ScriptsCannotRemoveTheCallDepthBound)
{
	ASSERT_TRUE(Run("function down(n) { return 1 + down(n + 1); }"
	                "function unhookAndRecurse() { try { setdebughook(null); } catch(e) {} return down(0); }"
	                "function hasHookSetter() { return \"setdebughook\" in getroottable(); }"));
	CSquirrelArgument result;
	ASSERT_TRUE(CallSource("hasHookSetter", &result));
	// setdebughook is absent, so the try/catch in unhookAndRecurse swallows the failed call and
	// the recursion still runs into the bound.
	EXPECT_FALSE(result.GetBool());
	result.SetInteger(5);
	EXPECT_FALSE(CallSource("unhookAndRecurse", &result));
	EXPECT_EQ(5, result.GetInteger());
	// As in the other runaway case, the machine is closed after the bound stops the script.
	EXPECT_EQ(nullptr, m_script.GetVM());
}
