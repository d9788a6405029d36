/*
 * Exercises the static CSettings store through a fixture that points it at config.xml in a fresh
 * temporary directory and closes it after each test. Each test loads that file and reads or
 * changes values through Set, Get and the command-line parser. It then checks both what CSettings
 * returns and what reaches disk, read raw or parsed back with CXML. Where a test needs saved
 * contents it calls Close first, and the later checks rely on Close having written the document
 * out.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "CSettings.h"
#include "CXML.h"
#include "TempDir.h"

namespace
{
// Each test gets its own TempDir, so config.xml never carries over from one test to the next.
class SettingsTest : public ::testing::Test
{
protected:
	TempDir m_dir;
	std::string m_strFile;

	void SetUp() override { m_strFile = m_dir.File("config.xml"); }

	// CSettings holds its document in static state; without Close here, a file loaded by one test
	// would still be loaded in the next.
	void TearDown() override { CSettings::Close(); }

	void WriteConfig(const std::string& strContent)
	{
		std::ofstream file(m_strFile);
		file << strContent;
	}

	// An empty path reads the fixture's config.xml. A path that does not exist yields an empty
	// string, which the tests use to check that no .bad copy was written.
	std::string ReadConfig(const std::string& strPath = std::string())
	{
		std::ifstream file(strPath.empty() ? m_strFile : strPath);
		std::stringstream stream;
		stream << file.rdbuf();
		return stream.str();
	}

	// Names of the root's child elements in file order, read back from disk.
	std::vector<std::string> KeysOnDisk()
	{
		std::vector<std::string> keys;
		// Parses the file anew rather than asking CSettings, so the order is what was actually
		// written. An unparsable or absent file gives an empty list.
		CXML xml(m_strFile.c_str());
		if (!xml.GetRootNode())
			return keys;
		for (CXMLNode* pNode : xml.GetRootNode()->GetChildren())
			keys.push_back(pNode->GetName());
		return keys;
	}

	// Builds argv from pointers into the by-value args copy, which lives until ParseCommandLine
	// returns. The first element plays the program name, as in a real argv.
	bool ParseArguments(std::vector<std::string> args)
	{
		std::vector<char*> argv;
		for (std::string& strArg : args)
			argv.push_back(&strArg[0]);
		return CSettings::ParseCommandLine((int)argv.size(), argv.data());
	}
};
} // namespace

TEST_F(SettingsTest, DefaultsAreWrittenInOrder)
{
	// The path does not exist yet, so this Load succeeds by creating the file with every default
	// key.
	ASSERT_TRUE(CSettings::Load(m_strFile.c_str()));
	// Defaults are written in this fixed order under a root named settings. A key with no default,
	// such as httpserver, is absent and reads as an empty string.
	const std::vector<std::string> expected = {"hostname", "serverip", "port",    "maxplayers",
	                                           "weburl",   "password", "modules", "resources"};
	EXPECT_EQ(KeysOnDisk(), expected);
	EXPECT_STREQ(CSettings::GetString("hostname"), "Default Quorvant 0.1b-rc2 Server");
	EXPECT_EQ(CSettings::GetInteger("port"), 27015);
	EXPECT_EQ(CSettings::GetInteger("maxplayers"), 1000);
	EXPECT_STREQ(CSettings::GetString("serverip"), "");
	EXPECT_STREQ(CSettings::GetString("weburl"), "");
	EXPECT_STREQ(CSettings::GetString("password"), "");
	EXPECT_FALSE(CSettings::Exists("httpserver"));
	EXPECT_STREQ(CSettings::GetString("httpserver"), "");
	EXPECT_TRUE(CSettings::GetList("resources", "resource").empty());

	CXML xml(m_strFile.c_str());
	ASSERT_NE(xml.GetRootNode(), nullptr);
	EXPECT_STREQ(xml.GetRootNode()->GetName(), "settings");
}

TEST_F(SettingsTest, MissingKeysAreAddedAndExistingOnesKept)
{
	// The file's own root name and its unknown key survive. Missing defaults are appended after
	// the existing children in default order, skipping port because it is already present.
	WriteConfig("<config><port>9999</port><custom>x</custom></config>");
	ASSERT_TRUE(CSettings::Load(m_strFile.c_str()));
	EXPECT_EQ(CSettings::GetInteger("port"), 9999);
	const std::vector<std::string> expected = {"port",   "custom",   "hostname", "serverip", "maxplayers",
	                                           "weburl", "password", "modules",  "resources"};
	EXPECT_EQ(KeysOnDisk(), expected);
}

// Defaults in place of a file that cannot be read would open a private server to anyone.
TEST_F(SettingsTest, MalformedFileIsRefusedAndLeftAlone)
{
	// The mismatched closing tag makes the XML unreadable. Load must fail, Save must refuse, the
	// password must not be loaded, and the file must stay byte for byte with no .bad copy beside
	// it.
	const std::string strBroken = "<settings>\n<password>secret</password>\n<port>1234</portx>\n</settings>";
	WriteConfig(strBroken);
	EXPECT_FALSE(CSettings::Load(m_strFile.c_str()));
	EXPECT_FALSE(CSettings::Save());
	EXPECT_STREQ(CSettings::GetString("password"), "");
	EXPECT_EQ(ReadConfig(), strBroken);
	EXPECT_EQ(ReadConfig(m_strFile + ".bad"), "");
}

// A refused value is never stored, and a command line with one refused value stores none
// of its pairs, so the file stays as the operator left it.
TEST_F(SettingsTest, RefusedValuesAreNeverStored)
{
	ASSERT_TRUE(CSettings::Load(m_strFile.c_str()));
	std::string strBefore = ReadConfig();
	// Here maxplayers -5 is the refused value, so the valid hostname pair before it is not stored
	// either.
	EXPECT_FALSE(ParseArguments({"qrvt-server", "-hostname", "changed", "-maxplayers", "-5"}));
	EXPECT_STREQ(CSettings::GetString("hostname"), "Default Quorvant 0.1b-rc2 Server");
	EXPECT_EQ(CSettings::GetInteger("maxplayers"), 1000);
	// 65535 and a 256-byte hostname are each one past their limit, and neither refused Set changes
	// the file.
	EXPECT_FALSE(CSettings::Set("port", "65535"));
	EXPECT_FALSE(CSettings::Set("hostname", std::string(256, 'h').c_str()));
	EXPECT_EQ(ReadConfig(), strBefore);

	// 255 bytes is the longest hostname accepted. The port value with surrounding spaces is
	// accepted as 65534.
	EXPECT_TRUE(CSettings::Set("hostname", std::string(255, 'h').c_str()));
	EXPECT_TRUE(ParseArguments({"qrvt-server", "-port", " 65534 ", "-maxplayers", "1", "-serverip", "127.0.0.1"}));
	EXPECT_EQ(CSettings::GetInteger("port"), 65534);
	EXPECT_EQ(CSettings::GetInteger("maxplayers"), 1);
}

TEST_F(SettingsTest, TypedReads)
{
	ASSERT_TRUE(CSettings::Load(m_strFile.c_str()));
	struct SBoolCase
	{
		const char* szText;
		bool bExpected;
	};
	// Only lowercase true and 1 read as true; TRUE, yes and 0 read false. bValue starts at the
	// opposite value, so a Get that wrote nothing would fail the check.
	const SBoolCase boolCases[] = {{"TRUE", false}, {"1", true}, {"true", true}, {"0", false}, {"yes", false}};
	for (const SBoolCase& c : boolCases)
	{
		CSettings::Set("flag", c.szText);
		bool bValue = !c.bExpected;
		CSettings::Get("flag", &bValue);
		EXPECT_EQ(bValue, c.bExpected) << c.szText;
	}

	CSettings::Set("custom", "abc");
	// GetInteger reads a leading number and stops at the first non-digit: abc gives 0 and 12abc
	// gives 12.
	EXPECT_EQ(CSettings::GetInteger("custom"), 0);
	CSettings::Set("custom", "12abc");
	EXPECT_EQ(CSettings::GetInteger("custom"), 12);

	// Numbers are stored as text. A float takes six decimals, so 0.5 becomes 0.500000; signed and
	// unsigned integers are stored in decimal, and true becomes 1.
	CSettings::Set("ratio", 0.5f);
	EXPECT_STREQ(CSettings::GetString("ratio"), "0.500000");
	float fRatio = 0;
	CSettings::Get("ratio", &fRatio);
	EXPECT_FLOAT_EQ(fRatio, 0.5f);
	CSettings::Set("count", -3);
	EXPECT_STREQ(CSettings::GetString("count"), "-3");
	CSettings::Set("big", 4000000000u);
	EXPECT_STREQ(CSettings::GetString("big"), "4000000000");
	CSettings::Set("on", true);
	EXPECT_STREQ(CSettings::GetString("on"), "1");

	// A missing key zeroes an int output rather than leaving it at 5. It sets a string output to
	// an empty string, never to null.
	int iMissing = 5;
	CSettings::Get("missing", &iMissing);
	EXPECT_EQ(iMissing, 0);
	const char* szMissing = nullptr;
	CSettings::Get("missing", &szMissing);
	ASSERT_NE(szMissing, nullptr);
	EXPECT_STREQ(szMissing, "");
}

TEST_F(SettingsTest, ListReadsSkipCommentsAndOtherNames)
{
	// Only resource children are returned, in file order, and an empty one comes back as an empty
	// string. The commented-out element and the other element are skipped.
	WriteConfig(
	    "<settings><resources><resource>race</resource><!-- off: <resource>x</resource> -->"
	    "<resource>admin</resource><other>no</other><resource/><resource>chat</resource></resources></settings>");
	ASSERT_TRUE(CSettings::Load(m_strFile.c_str()));
	std::list<const char*> resources = CSettings::GetList("resources", "resource");
	std::vector<std::string> names(resources.begin(), resources.end());
	const std::vector<std::string> expected = {"race", "admin", "", "chat"};
	EXPECT_EQ(names, expected);
	EXPECT_TRUE(CSettings::GetList("nothing", "x").empty());

	// Setting a list appends, so the second call adds c after a and b rather than replacing them.
	CSettings::Set("modules", "module", {"a", "b"});
	CSettings::Set("modules", "module", {"c"});
	std::list<const char*> modules = CSettings::GetList("modules", "module");
	EXPECT_EQ(std::vector<std::string>(modules.begin(), modules.end()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(SettingsTest, CommandLinePairsArePersisted)
{
	ASSERT_TRUE(CSettings::Load(m_strFile.c_str()));
	ParseArguments({"qrvt-server", "-port", "7777", "-hostname", "-x", "abc", "-maxplayers"});
	EXPECT_EQ(CSettings::GetInteger("port"), 7777);
	// The value is itself examined as a key: "-hostname -x abc" sets hostname to
	// "-x" and then meets a key "x", which the server does not read: it is warned
	// about and not stored.
	EXPECT_STREQ(CSettings::GetString("hostname"), "-x");
	EXPECT_FALSE(CSettings::Exists("x"));
	// A last key without a value changes nothing.
	EXPECT_EQ(CSettings::GetInteger("maxplayers"), 1000);
	// Close writes the changed document, so the raw file now shows the command-line values, and a
	// fresh Load reads them back.
	CSettings::Close();

	std::string strSaved = ReadConfig();
	EXPECT_NE(strSaved.find("<port>7777</port>"), std::string::npos) << strSaved;
	EXPECT_NE(strSaved.find("<hostname>-x</hostname>"), std::string::npos) << strSaved;

	ASSERT_TRUE(CSettings::Load(m_strFile.c_str()));
	EXPECT_EQ(CSettings::GetInteger("port"), 7777);
}

// A key is an element name in the file: one the XML reader cannot read back (a typo
// such as "-port=7777", or a lone "-") must not make the next start lose every setting.
TEST_F(SettingsTest, KeysTheFileCannotHoldAreRefused)
{
	ASSERT_TRUE(CSettings::Load(m_strFile.c_str()));
	// -port=7777, a lone - and -<a> would not be valid element names, so they are dropped. The
	// -maxplayers 10 pair between them is still stored.
	ParseArguments({"qrvt-server", "-port=7777", "-maxplayers", "10", "-", "x", "-<a>", "y"});
	EXPECT_EQ(CSettings::GetInteger("maxplayers"), 10);
	EXPECT_FALSE(CSettings::Exists("port=7777"));
	// A list element name containing a space is refused as well, so nothing is stored under it.
	CSettings::Set("modules", "bad name", {"m"});
	EXPECT_TRUE(CSettings::GetList("modules", "bad name").empty());
	CSettings::Close();

	// Only the default keys remain on disk, and the file loads again with maxplayers 10 and no
	// .bad copy.
	EXPECT_EQ(KeysOnDisk(), (std::vector<std::string>{"hostname", "serverip", "port", "maxplayers", "weburl",
	                                                  "password", "modules", "resources"}))
	    << ReadConfig();
	ASSERT_TRUE(CSettings::Load(m_strFile.c_str()));
	EXPECT_EQ(CSettings::GetInteger("maxplayers"), 10);
	EXPECT_EQ(ReadConfig(m_strFile + ".bad"), "");
}

TEST_F(SettingsTest, DataValuesAreStoredUnchanged)
{
	ASSERT_TRUE(CSettings::Load(m_strFile.c_str()));
	// XML special characters and printf-style sequences must round-trip through save and load
	// unchanged, neither escaped into the value nor read as a format.
	CSettings::Set("hostname", "100% <fun> & \"games\" %s%n");
	CSettings::Close();
	ASSERT_TRUE(CSettings::Load(m_strFile.c_str()));
	EXPECT_STREQ(CSettings::GetString("hostname"), "100% <fun> & \"games\" %s%n");
}

TEST_F(SettingsTest, SaveWithoutDocumentFails)
{
	// With no document loaded there is nothing to write, so Save returns false.
	CSettings::Close();
	EXPECT_FALSE(CSettings::Save());
}
