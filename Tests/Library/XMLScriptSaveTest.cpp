// Script "xml" saves go through the same whole-or-nothing write as the server's own files:
// a save that cannot be written returns false, leaves the old file and is logged once.
#include <gtest/gtest.h>

#include "LibraryServer.h"

TEST(XMLScriptSave, FailedSaveReturnsFalseAndKeepsTheOldFile)
{
	LibraryServer server;
	ASSERT_TRUE(server.AddScript("lib", LibraryServer::Reporting(R"NUT(
local doc = xml("kept.xml");
doc.createNode(doc.getRootNode(), "added");
local results = "";
for(local i = 0; i < 50; i++)
	results += doc.save() ? "t" : "f";
R("failed_saves", results);
local other = xml("other.xml");
other.createRootNode("fine");
R("other_save", other.save());
R("done", true);
)NUT")));
	const std::string strOld = "<data><item>old</item></data>";
	ASSERT_TRUE(server.WriteFile("resources/lib/scriptfiles/kept.xml", strOld));
	// A folder where the temporary file goes: the write cannot start.
	ASSERT_TRUE(server.WriteFile("resources/lib/scriptfiles/kept.xml.tmp/block", ""));
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.WaitForOutput("R:done=true")) << server.Output();

	auto results = server.Results();
	EXPECT_EQ(results["failed_saves"], std::string(50, 'f'));
	EXPECT_EQ(results["other_save"], "true");
	EXPECT_EQ(server.ReadFile("resources/lib/scriptfiles/kept.xml"), strOld);
	// One line for the whole failing streak, naming the file.
	EXPECT_EQ(server.CountOutput("[error] Could not save resources/lib/scriptfiles/kept.xml"), 1u) << server.Output();
	EXPECT_EQ(server.CountOutput("[error]"), 1u) << server.Output();
	EXPECT_NE(server.ReadFile("resources/lib/scriptfiles/other.xml").find("<fine />"), std::string::npos);
}
