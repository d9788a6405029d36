// Script functions bound from their C++ signature: the registered count and type
// letters, the entity lookup, the failure answers and that a failed read runs nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "Scripting/CScriptingManager.h"
#include "Scripting/ScriptBinder.h"
#include "Support/ScriptLookup.h"
#include "Support/StubScriptHost.h"
#include "Support/TempDir.h"

namespace
{
struct CThing
{
	int iValue = 0;
};

CThing g_things[2];
int g_iCalls = 0;
} // namespace

// Ids 0 and 1 name a thing; every other id none.
template <> struct ScriptEntity<CThing>
{
	static CThing* Find(CScriptNative&, unsigned int uiId) { return uiId < 2 ? &g_things[uiId] : nullptr; }
};

namespace
{
void SetThing(CThing* pThing, int iValue)
{
	++g_iCalls;
	pThing->iValue = iValue;
}

int GetThing(CThing* pThing)
{
	++g_iCalls;
	return pThing->iValue;
}

unsigned int GetMask(CThing*)
{
	return 0xFFFFFFFFu;
}

std::optional<String> NameIfPositive(CThing* pThing)
{
	if (pThing->iValue <= 0)
		return std::nullopt;
	return String("positive");
}

CVector3 Mirror(CVector3 vecPoint, bool bMirror)
{
	return bMirror ? CVector3(-vecPoint.fX, -vecPoint.fY, -vecPoint.fZ) : vecPoint;
}

float Scale(float fValue, SQInteger iFactor)
{
	return fValue * (float)iFactor;
}

String Join(CScriptNative& native, const String& strA, const char* szB)
{
	return String("%s%s%d", strA.Get(), szB, native.GetArgumentCount());
}

bool Nothing()
{
	return true;
}

class ScriptBinderFixture : public ::testing::Test
{
protected:
	StubScriptHost m_host;
	CScriptingManager m_manager{m_host};
	TempDir m_dir{"qrvt-binder"};
	std::string m_strDir;

	void SetUp() override
	{
		m_strDir = m_dir.Path();
		ASSERT_FALSE(m_strDir.empty());
		g_things[0].iValue = 5;
		g_things[1].iValue = 0;
		g_iCalls = 0;
		ScriptBind<&SetThing>(&m_manager, "setThing");
		ScriptBind<&GetThing>(&m_manager, "getThing");
		ScriptBind<&GetThing, ScriptFailsWith<1001>>(&m_manager, "getThingOr1001");
		ScriptBind<&GetMask>(&m_manager, "getMask");
		ScriptBind<&NameIfPositive>(&m_manager, "nameIfPositive");
		ScriptBind<&Mirror>(&m_manager, "mirror");
		ScriptBind<&Scale>(&m_manager, "scale");
		ScriptBind<&Join>(&m_manager, "join");
	}

	void TearDown() override { m_manager.UnloadAll(); }

	// What the expression gives, as the script prints it ("error: ..." when the call
	// is refused).
	std::string Evaluate(const std::string& strExpression)
	{
		std::string strPath = m_strDir + "/eval.nut";
		std::ofstream(strPath)
		    << "function eval() { try { local v = " << strExpression
		    << "; if(typeof v == \"array\") { local s = \"\"; foreach(x in v) s += x + \",\"; return s; }"
		    << " return typeof v + \":\" + v; } catch(e) { return \"error\"; } }";
		CSquirrel* pScript = m_manager.Load("eval.nut", strPath.c_str());
		if (!pScript)
			return "load failed";
		CSquirrelArgument result;
		pScript->Call(GetRootSlot(pScript->GetVM(), "eval"), nullptr, &result);
		std::string strResult = result.GetString() ? result.GetString() : "no string";
		m_manager.Unload("eval.nut");
		return strResult;
	}
};
} // namespace

TEST(ScriptBinderSignature, CountAndLettersComeFromTheParameters)
{
	EXPECT_EQ(2, ScriptBoundCount<&SetThing>());
	EXPECT_STREQ("ii", ScriptBoundMask<&SetThing>().Get());
	EXPECT_EQ(4, ScriptBoundCount<&Mirror>());
	EXPECT_STREQ("fffb", ScriptBoundMask<&Mirror>().Get());
	EXPECT_EQ(2, ScriptBoundCount<&Scale>());
	EXPECT_STREQ("fi", ScriptBoundMask<&Scale>().Get());
	// The call itself is no script argument.
	EXPECT_EQ(2, ScriptBoundCount<&Join>());
	EXPECT_STREQ("ss", ScriptBoundMask<&Join>().Get());
	EXPECT_EQ(0, ScriptBoundCount<&Nothing>());
	EXPECT_STREQ("", ScriptBoundMask<&Nothing>().Get());
}

TEST_F(ScriptBinderFixture, ResultsAndFailureAnswers)
{
	struct Case
	{
		const char* szExpression;
		const char* szResult;
	};
	const Case cases[] = {
	    {"getThing(0)", "integer:5"},
	    {"setThing(1, 42)", "bool:true"},
	    {"getThing(1)", "integer:42"},
	    // No thing with that id, or an id beyond 32 bits: the failure answer.
	    {"getThing(2)", "bool:false"},
	    {"getThing(0x100000000)", "bool:false"},
	    {"getThingOr1001(7)", "integer:1001"},
	    {"getThingOr1001(0)", "integer:5"},
	    {"getMask(0)", "integer:-1"},
	    {"nameIfPositive(0)", "string:positive"},
	    {"nameIfPositive(9)", "bool:false"},
	    {"mirror(1.0, 2.5, -3.0, true)", "-1,-2.5,3,"},
	    // "f" is a float only, as the registration tables always had it.
	    {"mirror(1, 2.5, -3.0, true)", "error"},
	    {"scale(1.5, 4)", "float:6"},
	    {"join(\"a\", \"b\")", "string:ab2"},
	    // The letters reach the machine: a wrong kind or count is refused before the call.
	    {"getThing(\"0\")", "error"},
	    {"setThing(0)", "error"},
	    {"mirror(1, 2, 3, 1)", "error"},
	};
	for (const Case& test : cases)
		EXPECT_EQ(test.szResult, Evaluate(test.szExpression)) << test.szExpression;
	EXPECT_EQ(42, g_things[1].iValue);
}

TEST_F(ScriptBinderFixture, AFailedReadRunsNothing)
{
	EXPECT_EQ("bool:false", Evaluate("setThing(5, 1)"));
	// The value does not fit 32 bits: the thing was found, but nothing ran.
	EXPECT_EQ("bool:false", Evaluate("setThing(0, 0x100000000)"));
	EXPECT_EQ("bool:false", Evaluate("getThing(-1)"));
	EXPECT_EQ(0, g_iCalls);
	EXPECT_EQ(5, g_things[0].iValue);
}
