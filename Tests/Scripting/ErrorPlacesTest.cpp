// Errors name the place: a handler declared with a parameter count it is not called with,
// a failed web request, a resource folder that is not there. One real server, a joined
// RakNet client, and the lines an owner reads in the log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

namespace
{
size_t CountIn(const std::string& strText, const std::string& strWhat)
{
	size_t sCount = 0;
	for (size_t sPos = strText.find(strWhat); sPos != std::string::npos; sPos = strText.find(strWhat, sPos + 1))
		++sCount;
	return sCount;
}

const char* const PLACE = "(resource 'mistakes', resources/mistakes/server/main.nut, line ";

// Line numbers matter: the messages name the line that added each handler.
const char* const MISTAKES_SCRIPT = "addEventHandler(\"onPlayerChat\", function(playerId) { print(\"chat ran\"); });\n"
                                    "addCommandHandler(\"/two\", function(playerId, a, b) { print(\"two ran\"); });\n"
                                    "timer(function(extra) { print(\"timer ran\"); }, 50, 3);\n"
                                    "addEventHandler(\"onPlayerChat\", function(playerId, text, ...) { print(\"varargs "
                                    "ran\"); return 1; });\n"
                                    "addCommandHandler(\"/opt\", function(playerId, a, b = 2) { print(\"opt ran \" + "
                                    "a + b); });\n"
                                    "addCommandHandler(\"/done\", function(playerId) { print(\"done ran\"); });\n";

struct SMismatch
{
	const char* szWhat;
	std::string strLine;
};

const std::vector<SMismatch> MISMATCHES = {
    {"event onPlayerChat", "Script Error: handler for event \"onPlayerChat\" declares 1 parameter (playerId) but is "
                           "called with 2, so it does not run. " +
                               std::string(PLACE) + "1)"},
    {"command /two", "Script Error: handler for command \"/two\" declares 3 parameters (playerId, a, b) but is called "
                     "with 2, so it does not run. " +
                         std::string(PLACE) + "2)"},
    {"timer",
     "Script Error: handler for timer declares 1 parameter (extra) but is called with 0, so it does not run. " +
         std::string(PLACE) + "3)"},
};
} // namespace

class ErrorPlaces : public ::testing::Test
{
protected:
	ScriptedServer m_server;

	void TearDown() override
	{
		if (HasFailure())
			printf("---- server output ----\n%s\n----\n", m_server.Output().c_str());
	}
};

// Each wrong handler is named once, however often it is called; handlers whose parameters
// fit (a variable list, a default value) run and are not named.
TEST_F(ErrorPlaces, WrongParameterCountNamesTheHandlerOnce)
{
	ASSERT_TRUE(m_server.AddScript("mistakes", MISTAKES_SCRIPT));
	ASSERT_TRUE(m_server.Start());
	std::unique_ptr<TestClient> pClient = m_server.Join("Owner");
	ASSERT_TRUE(pClient);

	for (int i = 0; i < 2; i++)
	{
		pClient->SendChat("hello", false);
		pClient->SendChat("/two x", true);
		pClient->SendChat("/opt 1", true);
	}
	pClient->SendChat("/done", true);
	ASSERT_TRUE(m_server.WaitForOutput("done ran"));
	ASSERT_TRUE(m_server.WaitForOutput(MISMATCHES.back().strLine));

	std::string strOutput = m_server.Output();
	for (const SMismatch& mismatch : MISMATCHES)
		EXPECT_EQ(1u, CountIn(strOutput, mismatch.strLine)) << mismatch.szWhat;
	EXPECT_EQ(2u, CountIn(strOutput, "varargs ran"));
	EXPECT_EQ(2u, CountIn(strOutput, "opt ran 12"));
	for (const char* szNeverRan : {"chat ran", "two ran", "timer ran", "AN ERROR HAS OCCURED"})
		EXPECT_EQ(0u, CountIn(strOutput, szNeverRan)) << szNeverRan;
}

// A failed web request names the script line that made it; a whole URL given as the host
// says what form is expected. A start of a missing resource names the folder it looked in.
TEST_F(ErrorPlaces, WebRequestFailuresAndMissingFoldersNameThePlace)
{
	int iClosedPort = ServerProcess::FreePort();
	ASSERT_NE(0, iClosedPort);
	ASSERT_TRUE(m_server.AddScript("mistakes", "function got(type, body, ms) { print(\"callback ran\"); }\n"
	                                           "webRequest(0, \"https://example.com/api\", \"/\", got);\n"
	                                           "webRequest(0, \"127.0.0.1\", \"/x\", got, " +
	                                               std::to_string(iClosedPort) + ");\n"));
	ASSERT_TRUE(m_server.Start());

	const std::string strInvalid =
	    "[error] Web request to https://example.com/api:80/ failed: Invalid host 'https://example.com/api': webRequest "
	    "takes the host alone (\"example.com\" or \"203.0.113.5\"), the path as its third argument (\"/api\") and "
	    "the port as its fifth; https is not supported " +
	    std::string(PLACE) + "2)";
	const std::string strRefused = "[error] Web request to 127.0.0.1:" + std::to_string(iClosedPort) +
	                               "/x failed: Connection failed " + std::string(PLACE) + "3)";
	EXPECT_TRUE(m_server.WaitForOutput(strInvalid, 30000));
	EXPECT_TRUE(m_server.WaitForOutput(strRefused, 30000));

	std::string strStart = m_server.Console("start nosuch");
	EXPECT_NE(std::string::npos, strStart.find("Failed to load resource 'nosuch'. (Path doesn't exist) There is no "
	                                           "folder /"))
	    << strStart;
	EXPECT_NE(std::string::npos, strStart.find("/resources/nosuch.")) << strStart;
	EXPECT_EQ(0u, CountIn(m_server.Output(), "callback ran"));
}
