// Broken resources in the real server, as an owner meets them: every mistake prints one
// line that names the resource, the file and, where there is one, the line and column;
// a resource that starts without some of its parts says so, and its listing counts only
// what loaded. One server runs every case of the table in turn.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BitStream.h"
#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

namespace
{
// One resource the fixture writes before the server starts: its folder name, the meta.xml text
// exactly as given (some are malformed on purpose), and its script and file bodies.
struct SResource
{
	std::string strName;
	std::string strMeta;
	ScriptedServer::Files files; // paths below the resource folder
};

// The meta.xml for a resource made of one server script, main.nut.
const char* const SCRIPT_META = "<meta><script type=\"server\">main.nut</script></meta>";

const std::vector<SResource> RESOURCES = {
    {"noscript",
     "<meta>\n<script type=\"server\">main.nut</script>\n<script type=\"server\">missing.nut</script>\n</meta>",
     {{"server/main.nut", "print(\"noscript main ran\");"}}},
    {"nofile",
     "<meta>\n<script type=\"client\">absent.nut</script>\n<file>gone.png</file>\n<file>here.txt</file>\n"
     "<file>here.txt</file>\n</meta>",
     {{"files/here.txt", "here"}}},
    {"badmeta",
     "<meta>\n<script type=\"server\">main.nut</script>\n<file>a.txt</fil>\n</meta>\n",
     {{"server/main.nut", "print(\"badmeta main ran\");"}}},
    {"syntax",
     "<meta><script type=\"server\">good.nut</script><script type=\"server\">main.nut</script></meta>",
     {{"server/good.nut", "print(\"syntax good ran\");"},
      // Line 4 of the file (the compiler's column is just past the token it
      // stumbled on); the loop head before it makes the compiled text one line
      // longer than the file.
      {"server/main.nut", "local i = 0;\nwhile(i < 1) i++;\n\nfunction never(a b) { print(\"never\"); }\n"}}},
    {"dupa",
     "<meta><script type=\"client\">shared.nut</script><file>logo.txt</file></meta>",
     {{"client/shared.nut", "function a() {}"}, {"files/logo.txt", "a"}}},
    {"dupb",
     "<meta><script type=\"client\">shared.nut</script><file>logo.txt</file></meta>",
     {{"client/shared.nut", "function b() {}"}, {"files/logo.txt", "b"}}},
    {"flaky", SCRIPT_META, {{"server/main.nut", "print(\"flaky ran\");"}}},
    {"deep", SCRIPT_META, {{"server/main.nut", "function down(n) { return down(n + 1) + 1; }\ndown(0);\n"}}},
    {"spin", SCRIPT_META, {{"server/main.nut", "while(true) {}\n"}}},
    {"db",
     SCRIPT_META,
     {{"server/main.nut", "local db = sqlite(\"test.db\");\n"
                          "for(local i = 0; i < 2; i++) {}\n"
                          "print(\"missing table gave \" + db.query(\"SELECT * FROM nowhere\"));\n"
                          "db.query(\"CREATE TABLE t(a UNIQUE)\");\n"
                          "db.query(\"INSERT INTO t VALUES(1)\");\n"
                          "local rows = db.query(\"INSERT INTO t VALUES(1)\");\n"
                          "print(\"duplicate gave \" + typeof rows + \" of \" + rows.len());\n"
                          "print(\"good gave \" + db.query(\"SELECT a FROM t\").len());\n"}}},
    {"misspelt",
     SCRIPT_META,
     {{"server/main.nut", "addEventHandler(\"onPlayerChat\", function(id, text) { return 1; });\n"
                          "callEvent(\"raisedFirst\", 1);\n"
                          "addEventHandler(\"raisedFirst\", function(v) {});\n"
                          "addEventHandler(\"onPlayerchat\", function(id, text) {});\n"
                          "addEventHandler(\"onPlayerchat\", function(id, text) { return 1; });\n"
                          "addEventHandler(\"myOwnEvent\", function() {});\n"}}},
    {"mute",
     SCRIPT_META,
     {{"server/main.nut",
       "addEventHandler(\"onPlayerChat\", function(id, text) { print(\"mute saw \" + text); });\n"}}},
    {"quiet",
     SCRIPT_META,
     {{"server/main.nut",
       "addEventHandler(\"onPlayerChat\", function(id, text) { print(\"quiet saw \" + text); return false; });\n"}}},
};

// One console scenario: the lines sent in turn (see Run for "@break"), the texts that must each
// appear exactly once in the output those lines caused, and the texts that must not appear.
struct SCase
{
	// Shown through SCOPED_TRACE when a check of the case fails.
	const char* szName;
	std::vector<std::string> console;
	// Lines (or parts of lines) the case must print, each exactly once.
	std::vector<std::string> expected;
	// Texts it must not print.
	std::vector<std::string> absent;
};

// The cases run in this order against one server and build on each other. "restart noscript" needs
// the first case to have left noscript running. "dupa" is started before "dupb", so dupb is the
// one refused. "flaky" is started, then its meta.xml is broken on disk, so the restart stops it
// but cannot load it again. The last case restarts misspelt and expects no second warning, because
// its names were already warned about. In "nofile", here.txt is absent from the missing list
// although it is listed twice.
const std::vector<SCase> CASES = {
    {"server script listed in meta.xml does not exist",
     {"start noscript", "resources"},
     {"Failed to load script 'missing.nut' of resource 'noscript'. (resources/noscript/server/missing.nut doesn't "
      "exist)",
      "WARNING: Resource 'noscript' started without missing.nut (1 of its 2 scripts and files).",
      "Started resource 'noscript' without 1 of its 2 scripts and files.",
      "= noscript (1 scripts, 0 files, 0 entities)"},
     {"Successfully started resource 'noscript'"}},
    {"client script or file listed in meta.xml does not exist",
     {"start nofile", "resources"},
     {"Failed to load client script 'absent.nut' of resource 'nofile'. (resources/nofile/client/absent.nut doesn't "
      "exist)",
      "Failed to load file 'gone.png' of resource 'nofile'. (resources/nofile/files/gone.png doesn't exist)",
      "WARNING: Resource 'nofile' started without absent.nut, gone.png (2 of its 3 scripts and files).",
      "WARNING: 'here.txt' is listed more than once in resource 'nofile'; it is published once.",
      "= nofile (0 scripts, 1 files, 0 entities)"},
     {"started without absent.nut, gone.png, here.txt"}},
    {"meta.xml that is not well-formed",
     {"start badmeta", "resources"},
     {"Failed to load resource 'badmeta'. (resources/badmeta/meta.xml is not well-formed: line 3, column "},
     {"badmeta main ran", "Successfully started resource 'badmeta'", "= badmeta"}},
    {"server script that does not compile",
     {"start syntax", "resources"},
     {"CompileError: expected ')' or ',' (resource 'syntax', resources/syntax/server/main.nut, line 4, column 19)",
      "WARNING: Resource 'syntax' started without main.nut (1 of its 2 scripts and files).",
      "= syntax (1 scripts, 0 files, 0 entities)"},
     {"never"}},
    {"client file name taken by another running resource",
     {"start dupa", "start dupb", "resources"},
     {"Client file 'shared.nut' of resource 'dupb' was not published: resource 'dupa' already publishes a file "
      "of that name, and client files share one folder.",
      "Client file 'logo.txt' of resource 'dupb' was not published: resource 'dupa' already publishes a file "
      "of that name, and client files share one folder.",
      "WARNING: Resource 'dupb' started without shared.nut, logo.txt (2 of its 2 scripts and files).",
      "= dupa (1 scripts, 1 files, 0 entities)", "= dupb (0 scripts, 0 files, 0 entities)"},
     {}},
    {"restart that leaves a part out",
     {"restart noscript"},
     {"Failed to load script 'missing.nut' of resource 'noscript'.",
      "Restarted resource 'noscript' without 1 of its 2 scripts and files. "
      "(1 server scripts loaded, 0 client files published, 0 entities removed)"},
     {"Successfully restarted"}},
    {"restart of a resource that is not running",
     {"restart ghost"},
     {"Failed to restart resource 'ghost'. (Resource isn't running)"},
     {"Successfully restarted"}},
    {"restart whose start fails",
     {"start flaky", "@break flaky", "restart flaky", "resources"},
     {"Failed to load resource 'flaky'. (resources/flaky/meta.xml is not well-formed: line 1, column ",
      "Resource 'flaky' was stopped but did not start again. (0 entities removed)"},
     {"Successfully restarted", "= flaky"}},
    {"script stopped by the call depth bound",
     {"start deep"},
     {"Script Error: script 'main.nut' called more than 10000 functions deep and was stopped. "
      "(resource 'deep', resources/deep/server/main.nut)",
      "WARNING: Resource 'deep' started without main.nut (1 of its 1 scripts and files)."},
     {}},
    {"script stopped by the time bound",
     {"start spin"},
     {"Script Error: script 'main.nut' ran for more than 2 seconds without returning and was stopped. "
      "(resource 'spin', resources/spin/server/main.nut, line 1)"},
     {}},
    {"failing SQLite statements",
     {"start db"},
     {"SQLite error: no such table: nowhere (resource 'db', resources/db/server/main.nut, line 3)",
      "missing table gave false",
      "SQLite error: UNIQUE constraint failed: t.a (resource 'db', resources/db/server/main.nut, line 6)",
      "duplicate gave table of 0", "good gave 1"},
     {}},
    {"addEventHandler for a name no event has",
     {"start misspelt"},
     {"WARNING: addEventHandler: no server event is called 'onPlayerchat' and no script has raised it yet; "
      "it may be misspelt (did you mean 'onPlayerChat'?). (resource 'misspelt', resources/misspelt/server/main.nut, "
      "line 4)",
      "WARNING: addEventHandler: no server event is called 'myOwnEvent' and no script has raised it yet; "
      "it may be misspelt. (resource 'misspelt', resources/misspelt/server/main.nut, line 6)"},
     {"'onPlayerChat' and no script", "'raisedFirst'"}},
    {"same misspelt name again, from another start",
     {"stop misspelt", "start misspelt"},
     {},
     {"WARNING: addEventHandler"}},
};

// Sends plain chat with the command flag false, in the same layout as SampleServer's SendChat: a
// bool, a 16-bit length, then the raw bytes.
void SendChat(TestClient& client, const std::string& strText)
{
	RakNet::BitStream payload;
	payload.Write(false);
	payload.Write((uint16_t)strText.size());
	payload.WriteAlignedBytes((const unsigned char*)strText.data(), (unsigned int)strText.size());
	client.SendRPC("RPC_PlayerChat", &payload);
}

// Counts overlapping hits too, because the search resumes one byte past each hit: "aa" in "aaa"
// counts 2. An empty strWhat counts strText.size() + 1, since find("") matches at every position
// up to the end.
size_t CountIn(const std::string& strText, const std::string& strWhat)
{
	size_t sCount = 0;
	for (size_t sPos = strText.find(strWhat); sPos != std::string::npos; sPos = strText.find(strWhat, sPos + 1))
		++sCount;
	return sCount;
}

// One server process per test; every resource in RESOURCES is written before Start, and none is
// started.
class BrokenResources : public ::testing::Test
{
protected:
	ScriptedServer m_server;

	// The resources are written, not started: the cases start them from the console.
	void SetUp() override
	{
		// An ASSERT in SetUp ends the test if any resource cannot be written.
		for (const SResource& resource : RESOURCES)
			ASSERT_TRUE(ScriptedServer::WriteResource(m_server, resource.strName, resource.strMeta, resource.files));
		// The time bound's case need not wait out the real five seconds.
		m_server.SetEnv("QRVT_TEST_SCRIPT_SECONDS", "2");
		// Set before Start, so the server that starts sees a 2-second bound.
		ASSERT_TRUE(m_server.Start());
	}

	void TearDown() override
	{
		// The whole server output is printed only when the test has failed, to keep passing runs
		// quiet.
		if (HasFailure())
			printf("---- server output ----\n%s\n----\n", m_server.Output().c_str());
	}

	// Sends the lines; "@break <name>" makes that resource's meta.xml malformed instead.
	std::string Run(const std::vector<std::string>& lines)
	{
		// Marks how much output exists before the lines are sent; the returned text starts there.
		size_t sMark = m_server.OutputSize();
		for (const std::string& strLine : lines)
		{
			if (strLine.compare(0, 7, "@break ") == 0)
			{
				// The file is rewritten between console lines; the server is sent nothing for this
				// step.
				EXPECT_TRUE(m_server.WriteFile("resources/" + strLine.substr(7) + "/meta.xml", "<meta><script"));
				continue;
			}
			// A runaway case holds the main loop for the 2-second bound set above.
			EXPECT_TRUE(m_server.SendLineAndWait(strLine, 30000)) << strLine;
		}
		// Everything printed since the mark, including output not caused by these lines.
		return m_server.Output().substr(sMark);
	}
};
} // namespace

TEST_F(BrokenResources, EachMistakePrintsOneLineNamingThePlace)
{
	// The cases share one server and one output, so each case checks only the text cut from its
	// own mark. EXPECT rather than ASSERT lets a failing case go on to the later ones.
	for (const SCase& c : CASES)
	{
		SCOPED_TRACE(c.szName);
		std::string strOutput = Run(c.console);
		for (const std::string& strExpected : c.expected)
			EXPECT_EQ(1u, CountIn(strOutput, strExpected)) << strExpected << "\n---- output ----\n" << strOutput;
		for (const std::string& strAbsent : c.absent)
			EXPECT_EQ(0u, CountIn(strOutput, strAbsent)) << strAbsent << "\n---- output ----\n" << strOutput;
	}
	// No broken resource, runaway script or failed restart may take the server down.
	EXPECT_TRUE(m_server.IsRunning());
}

// A handler that ends without a return value mutes chat lines (the design keeps that); the
// script is told once, one that returns false on purpose is not told at all.
TEST_F(BrokenResources, ChatHandlerWithoutResultGetsOneHint)
{
	// The mute handler prints each line it sees and ends without returning a value.
	Run({"start mute"});
	std::unique_ptr<TestClient> pClient = m_server.Join("Owner");
	ASSERT_TRUE(pClient);

	// Marked after Join, so join output is not searched.
	size_t sMark = m_server.OutputSize();
	// Two chat lines but one hint expected: the hint is not repeated for later lines.
	SendChat(*pClient, "first");
	SendChat(*pClient, "second");
	// Waits for the handler's print of the second line, searching only output after sMark.
	ASSERT_TRUE(m_server.WaitForOutput("mute saw second", ServerProcess::DEFAULT_TIMEOUT_MS, sMark));
	// Whatever the second line caused is printed before the console's next line runs.
	Run({"resources"});
	std::string strOutput = m_server.Output().substr(sMark);
	const std::string strHint = "HINT: an 'onPlayerChat' handler of script 'main.nut' returned null, so the chat line "
	                            "was not relayed; return 1 to relay it, or 0 or false to mute it. (resource 'mute', "
	                            "resources/mute/server/main.nut)";
	EXPECT_EQ(1u, CountIn(strOutput, strHint)) << strOutput;
	// No "[chat] Owner:" line shows that neither chat line was relayed.
	EXPECT_EQ(0u, CountIn(strOutput, "[chat] Owner:")) << strOutput;

	// Stopping mute removes its handler, so quiet's handler alone sees "third".
	Run({"stop mute", "start quiet"});
	// A fresh mark, so the mute hint printed earlier is not counted.
	sMark = m_server.OutputSize();
	SendChat(*pClient, "third");
	ASSERT_TRUE(m_server.WaitForOutput("quiet saw third", ServerProcess::DEFAULT_TIMEOUT_MS, sMark));
	Run({"resources"});
	strOutput = m_server.Output().substr(sMark);
	// quiet returns false explicitly, so no hint of any kind may appear.
	EXPECT_EQ(0u, CountIn(strOutput, "HINT:")) << strOutput;
	pClient->Disconnect();
}
