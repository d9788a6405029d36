// Fixture of the script function tests: the real server (a ScriptedServer) running one
// resource whose script evaluates Squirrel expressions typed on the console.
//
//   "eval <tag> <expression>" on the console makes the script print "#<tag># ok <value>"
//   or, when the expression raised an error (the machine's own parameter checks
//   included), "#<tag># error <message>".
//
// Values are printed by the script's dump(): integers and bools as Squirrel writes them,
// floats with three decimals, strings in double quotes, arrays as [a,b], tables as
// {key=value,...} with the keys sorted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

class NativesServer : public ScriptedServer
{
public:
	// Adds the evaluating resource "natives", started at start-up.
	NativesServer();

	// Evaluates the expression in the script: "ok <value>" or "error <message>"; the
	// empty text when no answer came in time.
	std::string Run(const std::string& strExpression, int iTimeoutMs = 10000);
	// The value of Run's "ok" answer; "error: <message>" for an error.
	std::string Eval(const std::string& strExpression, int iTimeoutMs = 10000);

private:
	unsigned int m_uiNextTag = 1;
};

// Every test starts its own server; a failed start shows the server's output.
class NativesFixture : public ::testing::Test
{
protected:
	void SetUp() override { ASSERT_TRUE(m_server.Start()) << m_server.Output(); }

	NativesServer m_server;
};

// The payload bytes of a received RPC as upper-case hex pairs separated by blanks.
std::string HexBytes(const std::vector<uint8_t>& bytes);
