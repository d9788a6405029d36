// The server-wide script functions in the real server: weather, game-mode text and map
// name, the who-was readers, the server's network totals and shutting down.
#include <gtest/gtest.h>

#include <cstdlib>

#include "NativesTestSupport.h"
#include "SharedUtility.h"

using ServerNativesTest = NativesFixture;

// The weather text is stored whatever its value and pushed to every client already connected. A
// client that joins later gets it only inside its initial data, never as a separate weather RPC.
TEST_F(ServerNativesTest, WeatherGoesToEveryClientAndToLaterJoiners)
{
	std::unique_ptr<TestClient> pAlice = m_server.Join("Alice");
	std::unique_ptr<TestClient> pBob = m_server.Join("Bob");
	ASSERT_TRUE(pAlice && pBob);

	// Not a preset of the game: stored and sent all the same.
	EXPECT_EQ("true", m_server.Eval("setWeather(\"no_such_weather %s\")"));
	for (TestClient* pClient : {pAlice.get(), pBob.get()})
	{
		TestClient::RPC weather;
		ASSERT_TRUE(pClient->WaitForRPC("RPC_Script_SetPlayerWeather", 2000, &weather));
		// The payload is compared byte for byte as hex, so any change in how the string is written
		// to the stream shows up here.
		EXPECT_EQ("00 12 6E 6F 5F 73 75 63 68 5F 77 65 61 74 68 65 72 20 25 73", HexBytes(weather.payload));
	}

	std::unique_ptr<TestClient> pLate = m_server.Join("Late");
	ASSERT_TRUE(pLate);
	TestClient::RPC answer;
	ASSERT_TRUE(pLate->WaitForRPC("RPC_InitialData", 1000, &answer));
	// The "%s" in the text reaches the late joiner literally; it is not used as a format.
	EXPECT_EQ("no_such_weather %s", answer.Str("weather"));
	EXPECT_EQ(0u, pLate->Count("RPC_Script_SetPlayerWeather"));
}

TEST_F(ServerNativesTest, TextSettersReturnTrueAndRefuseOtherTypes)
{
	EXPECT_EQ("true", m_server.Eval("setGameModeText(\"Race 100%\")"));
	EXPECT_EQ("true", m_server.Eval("setMapName(\"Downtown\")"));
	// These messages come from the machine's count and type checks and match the entries in the
	// registration table: setMapName takes one string, and setWeather and getWhoWasCount take one
	// and zero parameters.
	EXPECT_EQ("error: parameter 1 has an invalid type 'integer' ; expected: 'string'", m_server.Eval("setMapName(5)"));
	EXPECT_EQ("error: wrong number of parameters", m_server.Eval("setWeather()"));
	EXPECT_EQ("error: wrong number of parameters", m_server.Eval("getWhoWasCount(1)"));
}

TEST_F(ServerNativesTest, NetworkStatsOfTheServerHaveThePlayerKeys)
{
	// A script function that replaces each value with its typeof, so the comparison checks the key
	// set and value types but not the changing numbers.
	const char* szTypes = "(function(t) { local r = {}; foreach(k, v in t) r[k] <- typeof v; return r; })";
	std::string strKeys =
	    "{BytesPerSecondReceived=\"integer\",BytesPerSecondSent=\"integer\",ConnectionTime=\"integer\","
	    "CurrentPacketLoss=\"float\",TotalBytesReceived=\"integer\",TotalBytesSent=\"integer\",TotalPacketLoss="
	    "\"float\"}";
	EXPECT_EQ(strKeys, m_server.Eval(std::string(szTypes) + "(getNetworkStats())"));

	// With a client on board the totals count its traffic.
	std::unique_ptr<TestClient> pAlice = m_server.Join("Alice");
	ASSERT_TRUE(pAlice);
	// Joining produces traffic, so both totals must now be above zero.
	EXPECT_EQ("true", m_server.Eval("getNetworkStats().TotalBytesReceived > 0"));
	EXPECT_EQ("true", m_server.Eval("getNetworkStats().TotalBytesSent > 0"));
}

TEST_F(ServerNativesTest, WhoWasListsCleanDeparturesNewestFirst)
{
	EXPECT_EQ("[]", m_server.Eval("getWhoWas()"));
	EXPECT_EQ("0", m_server.Eval("getWhoWasCount()"));

	// Each client's local port is kept so the who-was entry's port field can be compared with it.
	unsigned short usPorts[2] = {0, 0};
	const char* szNicks[2] = {"First", "Second"};
	for (int i = 0; i < 2; i++)
	{
		std::unique_ptr<TestClient> pClient = m_server.Join(szNicks[i], "", std::string("SER-") + szNicks[i]);
		ASSERT_TRUE(pClient);
		usPorts[i] = pClient->GetLocalPort();
		pClient->Disconnect();
		// Waiting for the quit line makes sure the departure is recorded before the next player
		// joins.
		ASSERT_TRUE(m_server.WaitForOutput(std::string("[quit] ") + szNicks[i] + " has left the server (Quit)."));
	}
	// The same player leaving again makes a second entry.
	{
		std::unique_ptr<TestClient> pClient = m_server.Join("First", "", "SER-First");
		ASSERT_TRUE(pClient);
		pClient->Disconnect();
		// The search starts at the "[quit] Second" line, so the earlier "First" quit line cannot
		// satisfy this wait.
		ASSERT_TRUE(m_server.WaitForOutput("[quit] First has left the server (Quit).", 5000,
		                                   m_server.FindOutput("[quit] Second")));
	}

	EXPECT_EQ("3", m_server.Eval("getWhoWasCount()"));
	// Newest first: the second departure of First is at index 0, Second at 1, and the first
	// departure of First at 2.
	EXPECT_EQ("[\"First\",\"Second\",\"First\"]",
	          m_server.Eval("(function() { local r = []; foreach(e in getWhoWas()) r.append(e.name); return r; })()"));
	// The time field is replaced by its typeof inside the script, because its value differs on
	// every run.
	EXPECT_EQ("{ip=\"127.0.0.1\",name=\"Second\",port=" + std::to_string(usPorts[1]) +
	              ",serial=\"SER-Second\",time=\"integer\"}",
	          m_server.Eval("(function(e) { e.time = typeof e.time; return e; })(getWhoWas()[1])"));

	// The time of leaving is the server's millisecond clock cut to a signed 32-bit value.
	std::string strTime = m_server.Eval("getWhoWas()[0].time");
	long long llTime = atoll(strTime.c_str());
	EXPECT_GE(llTime, (long long)INT32_MIN);
	EXPECT_LE(llTime, (long long)INT32_MAX);
	int32_t iNow = (int32_t)SharedUtility::GetTime();
	// The difference is taken in unsigned 32 bits and read back as signed, so a wrap of the 32-bit
	// clock between the two readings still gives a small value; up to 20000 ms apart is accepted.
	EXPECT_LT(std::abs((int64_t)(int32_t)((uint32_t)iNow - (uint32_t)llTime)), 20000) << strTime;

	EXPECT_EQ("true", m_server.Eval("clearWhoWas()"));
	EXPECT_EQ("0", m_server.Eval("getWhoWasCount()"));
	EXPECT_EQ("[]", m_server.Eval("getWhoWas()"));
}

TEST_F(ServerNativesTest, WhoWasKeepsTheThirtyNewest)
{
	// There are 31 departures against a limit of 30, so P0, the oldest, is dropped; P30 is at
	// index 0 and P1 at index 29.
	for (int i = 0; i < 31; i++)
	{
		std::string strNick = "P" + std::to_string(i);
		std::unique_ptr<TestClient> pClient = m_server.Join(strNick);
		ASSERT_TRUE(pClient) << strNick;
		// The output size is taken before disconnecting, so the wait only looks at lines written
		// after this player left.
		size_t sFrom = m_server.OutputSize();
		pClient->Disconnect();
		ASSERT_TRUE(m_server.WaitForOutput("[quit] " + strNick + " has left", 5000, sFrom)) << strNick;
	}
	EXPECT_EQ("30", m_server.Eval("getWhoWasCount()"));
	EXPECT_EQ("30", m_server.Eval("getWhoWas().len()"));
	EXPECT_EQ("\"P30\"", m_server.Eval("getWhoWas()[0].name"));
	EXPECT_EQ("\"P1\"", m_server.Eval("getWhoWas()[29].name"));
}

TEST_F(ServerNativesTest, ShutdownLetsTheScriptFinishThenStops)
{
	// The calling script goes on after the call; the server then stops cleanly.
	EXPECT_EQ("\"went on\"", m_server.Eval("shutdown() ? \"went on\" : \"refused\""));
	// The process must end by itself, with a normal exit and code 0, and print its shutdown line.
	ASSERT_TRUE(m_server.WaitForExit());
	EXPECT_TRUE(m_server.ExitedNormally());
	EXPECT_EQ(0, m_server.ExitCode());
	EXPECT_NE(std::string::npos, m_server.FindOutput("Server shutting down..."));
}
