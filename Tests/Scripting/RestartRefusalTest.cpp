// A restart never takes a game mode down: when an edited server script of a running
// resource does not compile, "restart" refuses, names the file, line and column, and the
// running version keeps answering players; once the script is fixed the restart goes
// through. The real server and a joined RakNet client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

namespace
{
const char* const MODE_META = "<meta>\n"
                              "<script type=\"server\">rules.nut</script>\n"
                              "<script type=\"server\">main.nut</script>\n"
                              "</meta>\n";

// The edition answers its command and says when it goes away.
std::string ModeScript(const std::string& strEdition)
{
	return "addCommandHandler(\"/score\", function(playerId) { print(\"mode " + strEdition +
	       " answers\"); });\n"
	       "addEventHandler(\"onScriptExit\", function() { print(\"mode " +
	       strEdition + " exits\"); });\n";
}

const std::string RULES_V1 = "print(\"rules v1 loaded\");\n";

size_t CountIn(const std::string& strText, const std::string& strWhat)
{
	size_t sCount = 0;
	for (size_t sPos = strText.find(strWhat); sPos != std::string::npos; sPos = strText.find(strWhat, sPos + 1))
		++sCount;
	return sCount;
}

struct SBrokenEdit
{
	const char* szName;
	const char* szFile; // below resources/mode/server
	std::string strSource;
	std::string strCompileError;
};

// Either script of the two may be the broken one; the first listed must not run again
// when the second does not compile.
const std::vector<SBrokenEdit> EDITS = {
    {"the second script listed", "main.nut", "local i = 0;\nwhile(i < 1) i++;\n\nfunction broken(a b) {}\n",
     "CompileError: expected ')' or ',' (resource 'mode', resources/mode/server/main.nut, line 4, column 20)"},
    {"the first script listed", "rules.nut", "print(\"rules v2 loaded\")\nlocal = 3;\n",
     "CompileError: expected 'IDENTIFIER' (resource 'mode', resources/mode/server/rules.nut, line 2, column 8)"},
};
} // namespace

class RestartRefusal : public ::testing::TestWithParam<SBrokenEdit>
{
protected:
	ScriptedServer m_server;

	void SetUp() override
	{
		ASSERT_TRUE(m_server.AddResource("mode", MODE_META,
		                                 {{"server/rules.nut", RULES_V1}, {"server/main.nut", ModeScript("v1")}}));
		ASSERT_TRUE(m_server.Start());
	}

	void TearDown() override
	{
		if (HasFailure())
			printf("---- server output ----\n%s\n----\n", m_server.Output().c_str());
	}

	// Sends "/score" and returns what the server printed until the answer of that edition.
	bool Answers(TestClient& client, const std::string& strEdition)
	{
		size_t sMark = m_server.OutputSize();
		client.SendChat("/score", true);
		return m_server.WaitForOutput("mode " + strEdition + " answers", ServerProcess::DEFAULT_TIMEOUT_MS, sMark);
	}
};

TEST_P(RestartRefusal, RunningVersionStaysUntilTheEditCompiles)
{
	const SBrokenEdit& edit = GetParam();
	std::unique_ptr<TestClient> pClient = m_server.Join("Owner");
	ASSERT_TRUE(pClient);
	ASSERT_TRUE(Answers(*pClient, "v1"));

	ASSERT_TRUE(m_server.WriteFile(std::string("resources/mode/server/") + edit.szFile, edit.strSource));
	std::string strRestart = m_server.Console("restart mode");
	EXPECT_EQ(1u, CountIn(strRestart, edit.strCompileError)) << strRestart;
	EXPECT_EQ(1u, CountIn(strRestart, std::string("Restart of resource 'mode' refused: resources/mode/server/") +
	                                      edit.szFile + " does not compile; the running version stays."))
	    << strRestart;
	// Nothing of the running version was stopped and nothing of the new one ran.
	for (const char* szAbsent :
	     {"mode v1 exits", "rules v1 loaded", "rules v2 loaded", "Successfully restarted", "did not start again"})
		EXPECT_EQ(0u, CountIn(strRestart, szAbsent)) << szAbsent;

	std::string strListing = m_server.Console("resources");
	EXPECT_EQ(1u, CountIn(strListing, "= mode (2 scripts, 0 files, 0 entities)")) << strListing;
	EXPECT_TRUE(Answers(*pClient, "v1"));

	// Fixed, the same restart goes through and the new edition answers.
	ASSERT_TRUE(m_server.WriteFile("resources/mode/server/rules.nut", RULES_V1));
	ASSERT_TRUE(m_server.WriteFile("resources/mode/server/main.nut", ModeScript("v2")));
	std::string strFixed = m_server.Console("restart mode");
	EXPECT_EQ(1u, CountIn(strFixed, "mode v1 exits")) << strFixed;
	EXPECT_EQ(1u, CountIn(strFixed, "Successfully restarted resource 'mode'.")) << strFixed;
	EXPECT_TRUE(Answers(*pClient, "v2"));
	EXPECT_TRUE(m_server.IsRunning());
}

INSTANTIATE_TEST_SUITE_P(BrokenEdits, RestartRefusal, ::testing::ValuesIn(EDITS),
                         [](const ::testing::TestParamInfo<SBrokenEdit>& info)
                         { return info.index == 0 ? std::string("SecondScript") : std::string("FirstScript"); });
