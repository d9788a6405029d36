// CXML saves replace the file whole or not at all; failed loads say where and why.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CLogFile.h"
#include "CXML.h"
#include "TempDir.h"

namespace
{
std::string ReadFile(const std::string& strPath)
{
	std::ifstream file(strPath);
	std::stringstream stream;
	stream << file.rdbuf();
	return stream.str();
}

void WriteFile(const std::string& strPath, const std::string& strContent)
{
	std::ofstream file(strPath, std::ios::trunc);
	file << strContent;
}

class XMLSaveTest : public ::testing::Test
{
protected:
	TempDir m_dir;
	std::string m_strFile;

	void SetUp() override
	{
		m_strFile = m_dir.File("doc.xml");
		CLogFile::Open(m_dir.File("test.log").c_str(), false);
	}

	void TearDown() override { CLogFile::Close(); }

	std::string Log() { return ReadFile(m_dir.File("test.log")); }
};
} // namespace

// The save goes through a temporary file that is renamed over the old one: the old file's
// permissions (a config.xml with a password may be private) and a symbolic link pointing at
// the real file must both survive that.
TEST_F(XMLSaveTest, ReplacesTheFileKeepingItsModeAndLinks)
{
	WriteFile(m_strFile, "<root/>");
	ASSERT_EQ(chmod(m_strFile.c_str(), 0600), 0);
	std::string strLink = m_dir.File("link.xml");
	ASSERT_EQ(symlink(m_strFile.c_str(), strLink.c_str()), 0);

	CXML xml(strLink.c_str());
	ASSERT_NE(xml.GetRootNode(), nullptr);
	xml.GetRootNode()->CreateSubNode("child")->SetValue("v");
	ASSERT_TRUE(xml.Save());

	struct stat linkStat;
	ASSERT_EQ(lstat(strLink.c_str(), &linkStat), 0);
	EXPECT_TRUE(S_ISLNK(linkStat.st_mode));
	struct stat fileStat;
	ASSERT_EQ(stat(m_strFile.c_str(), &fileStat), 0);
	EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
	EXPECT_NE(ReadFile(m_strFile).find("<child>v</child>"), std::string::npos) << ReadFile(m_strFile);
	EXPECT_NE(access((m_strFile + ".tmp").c_str(), F_OK), 0) << "no temporary file is left behind";
}

TEST_F(XMLSaveTest, FailedSaveLeavesTheOldFileAndNamesIt)
{
	WriteFile(m_strFile, "<root><old/></root>");
	CXML xml(m_strFile.c_str());
	ASSERT_NE(xml.GetRootNode(), nullptr);
	xml.GetRootNode()->CreateSubNode("new");

	// A folder where the temporary file goes: the write cannot even start.
	ASSERT_EQ(mkdir((m_strFile + ".tmp").c_str(), 0755), 0);
	EXPECT_FALSE(xml.Save());
	EXPECT_FALSE(xml.Save());
	EXPECT_EQ(ReadFile(m_strFile), "<root><old/></root>");
	std::string strLog = Log();
	size_t sizeLine = strLog.find("[error] Could not save " + m_strFile);
	EXPECT_NE(sizeLine, std::string::npos) << strLog;
	EXPECT_EQ(strLog.find("[error]", sizeLine + 1), std::string::npos) << "once per failing streak: " << strLog;

	ASSERT_EQ(rmdir((m_strFile + ".tmp").c_str()), 0);
	EXPECT_TRUE(xml.Save());
	EXPECT_NE(ReadFile(m_strFile).find("<new />"), std::string::npos) << ReadFile(m_strFile);
}

TEST_F(XMLSaveTest, LoadErrorNamesLineAndReason)
{
	struct SCase
	{
		const char* szContent; // null: no file
		const char* szExpected;
	};
	const SCase cases[] = {
	    {"<a>\n<b>x</c>\n</a>", "line 2: Error reading end tag."},
	    // Cut off by a kill: TinyXML gives no place, the last line is named.
	    {"<a>\n<b>x</b>\n<b>cut\n", "line 3, at the end of the file: "},
	    {"", "the file is empty"},
	    {"<!-- only a comment -->", "no root element"},
	    {nullptr, "No such file or directory"},
	};
	for (const SCase& c : cases)
	{
		unlink(m_strFile.c_str());
		if (c.szContent)
			WriteFile(m_strFile, c.szContent);
		CXML xml(m_strFile.c_str());
		EXPECT_EQ(xml.GetRootNode(), nullptr) << c.szExpected;
		EXPECT_NE(std::string(xml.GetLoadError().Get()).find(c.szExpected), std::string::npos)
		    << "got '" << xml.GetLoadError().Get() << "', expected '" << c.szExpected << "'";
	}

	WriteFile(m_strFile, "<a/>");
	CXML good(m_strFile.c_str());
	EXPECT_NE(good.GetRootNode(), nullptr);
	EXPECT_STREQ(good.GetLoadError().Get(), "");
}
