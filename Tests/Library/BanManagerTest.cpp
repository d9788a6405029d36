// The ban list on disk: creation, loading, the expiry sweep, lifting and broken files.
#include <gtest/gtest.h>

#include "Support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Bans/CBanManager.h"
#include "CLogFile.h"
#include "CXML.h"
#include "SharedUtility.h"

namespace
{
std::string ReadFile(const std::string& strPath)
{
	std::ifstream file(strPath);
	std::stringstream ss;
	ss << file.rdbuf();
	return ss.str();
}

void WriteFile(const std::string& strPath, const std::string& strContent)
{
	std::ofstream file(strPath, std::ios::trunc);
	file << strContent;
}

bool Exists(const std::string& strPath)
{
	struct stat st;
	return stat(strPath.c_str(), &st) == 0;
}

// Serials of the "ban" elements in the saved file, in document order.
std::vector<std::string> SavedSerials(const std::string& strPath)
{
	std::vector<std::string> serials;
	CXML xml(strPath.c_str());
	if (!xml.GetRootNode())
		return serials;
	for (CXMLNode* pNode : xml.GetRootNode()->GetChildren())
		serials.push_back(pNode->GetValue() ? pNode->GetValue() : "");
	return serials;
}

class BanManagerTest : public ::testing::Test
{
protected:
	TempDir m_dir{"qrvt_bans"};
	std::string m_strDir;
	std::string m_strBans;
	std::string m_strLog;

	void SetUp() override
	{
		m_strDir = m_dir.Path();
		ASSERT_FALSE(m_strDir.empty());
		m_strBans = m_strDir + "/bans.xml";
		m_strLog = m_strDir + "/test.log";
		CLogFile::Open(m_strLog.c_str(), false);
	}

	void TearDown() override { CLogFile::Close(); }

	std::string Log() { return ReadFile(m_strLog); }

	// A "ban" element as the server writes it; times are signed 32-bit decimals.
	static std::string Ban(const std::string& strSerial, long long llTime, long long llUnban)
	{
		return "<ban banner=\"Console\" time=\"" + std::to_string((int)(unsigned int)llTime) + "\" unban=\"" +
		       std::to_string((int)(unsigned int)llUnban) + "\" reason=\"r\">" + strSerial + "</ban>";
	}
};
} // namespace

TEST_F(BanManagerTest, MissingFileIsCreatedAndSweepStillRuns)
{
	CBanManager bans;
	EXPECT_FALSE(bans.Load(m_strBans.c_str()));
	ASSERT_TRUE(Exists(m_strBans));
	CXML created(m_strBans.c_str());
	ASSERT_NE(created.GetRootNode(), nullptr);
	EXPECT_STREQ(created.GetRootNode()->GetName(), "bans");
	EXPECT_EQ(created.GetRootNode()->GetChildCount(), 0u);

	// Bans made during a run that started without a file must lapse and lift too.
	unsigned int uiNow = SharedUtility::GetTime();
	ASSERT_TRUE(bans.Add("FOREVER", "Console", uiNow, 0xFFFFFFFFul, "never", true));
	ASSERT_TRUE(bans.Add("LIFTED", "Admin", uiNow, 3600000, "lifted", true));
	bans.Pulse(false);
	EXPECT_EQ(SavedSerials(m_strBans), (std::vector<std::string>{"FOREVER", "LIFTED"}));
	EXPECT_NE(ReadFile(m_strBans).find("unban=\"-1\""), std::string::npos);

	ASSERT_TRUE(bans.Add("LAPSES", "Console", uiNow, 0, "zero", true));
	bans.Remove("LIFTED");
	EXPECT_TRUE(bans.IsSerialBanned("LIFTED")); // still in force until the sweep
	bans.Pulse(false);

	EXPECT_FALSE(bans.IsSerialBanned("LAPSES"));
	EXPECT_FALSE(bans.IsSerialBanned("LIFTED"));
	EXPECT_TRUE(bans.IsSerialBanned("FOREVER"));
	EXPECT_EQ(SavedSerials(m_strBans), (std::vector<std::string>{"FOREVER"}));
	std::string strLog = Log();
	EXPECT_NE(strLog.find("REMOVED NODE: LAPSES"), std::string::npos);
	EXPECT_NE(strLog.find("REMOVED NODE: LIFTED"), std::string::npos);
	EXPECT_NE(strLog.find("Successfully purged 2 bans."), std::string::npos);
}

TEST_F(BanManagerTest, LoadPurgesLapsedBansAndReportsCounts)
{
	unsigned int uiNow = SharedUtility::GetTime();
	WriteFile(m_strBans, "<bans>" + Ban("A", uiNow, 0xFFFFFFFFu) + Ban("B", uiNow - 20000, 10000) +
	                         Ban("C", uiNow, 3600000) + "</bans>");

	CBanManager bans;
	EXPECT_TRUE(bans.Load(m_strBans.c_str()));
	EXPECT_NE(Log().find("Successfully loaded 2 bans. (1 purged)"), std::string::npos);
	EXPECT_NE(Log().find("REMOVED NODE: B"), std::string::npos);
	EXPECT_TRUE(bans.IsSerialBanned("A"));
	EXPECT_FALSE(bans.IsSerialBanned("B"));
	EXPECT_TRUE(bans.IsSerialBanned("C"));
	EXPECT_EQ(SavedSerials(m_strBans), (std::vector<std::string>{"A", "C"}));

	// The load message carried the count; the next pulse must not report it again.
	bans.Pulse(false);
	EXPECT_EQ(Log().find("Successfully purged"), std::string::npos);
}

TEST_F(BanManagerTest, WhollyLapsedFileAndDuplicates)
{
	unsigned int uiNow = SharedUtility::GetTime();
	WriteFile(m_strBans, "<bans>" + Ban("X", uiNow - 5000, 1000) + Ban("Y", uiNow - 5000, 1000) + "</bans>");
	CBanManager bans;
	EXPECT_TRUE(bans.Load(m_strBans.c_str()));
	EXPECT_NE(Log().find("Successfully purged 2 bans."), std::string::npos);
	EXPECT_TRUE(SavedSerials(m_strBans).empty());

	ASSERT_TRUE(bans.Add("DUP", "Console", uiNow, 0xFFFFFFFFul, "", true));
	EXPECT_FALSE(bans.Add("DUP", "Console", uiNow, 0xFFFFFFFFul, "", true));
	EXPECT_NE(Log().find("Failed to add ban to file. (Serial is already banned!)"), std::string::npos);
	bans.Pulse(false);
	EXPECT_EQ(SavedSerials(m_strBans), (std::vector<std::string>{"DUP"}));

	// An empty serial would leave an element that no sweep can find again.
	EXPECT_FALSE(bans.Add("", "Console", uiNow, 0xFFFFFFFFul, "", true));
	EXPECT_EQ(SavedSerials(m_strBans), (std::vector<std::string>{"DUP"}));

	// Serials compare byte for byte.
	EXPECT_FALSE(bans.IsSerialBanned("dup"));
	EXPECT_FALSE(bans.IsSerialBanned("DUP "));
}

TEST_F(BanManagerTest, TimesWrittenAsSigned32AndReadBack)
{
	{
		CBanManager bans;
		bans.Load(m_strBans.c_str());
		// A stamp past 2^31 is written negative and must read back as the same stamp.
		ASSERT_TRUE(bans.Add("HIGH", "Console", 0xF0000000ul, 0xFFFFFFFFul, "", true));
	}
	EXPECT_NE(ReadFile(m_strBans).find("time=\"-268435456\""), std::string::npos);

	CBanManager reloaded;
	EXPECT_TRUE(reloaded.Load(m_strBans.c_str()));
	EXPECT_TRUE(reloaded.IsSerialBanned("HIGH"));
	EXPECT_NE(Log().find("Successfully loaded 1 bans. (0 purged)"), std::string::npos);
}

TEST_F(BanManagerTest, MalformedElementsAreSkipped)
{
	unsigned int uiNow = SharedUtility::GetTime();
	WriteFile(m_strBans, "<bans><ban time=\"1\" unban=\"-1\"></ban><ban unban=\"-1\">NOTIME</ban>"
	                     "<ban time=\"1\">NOUNBAN</ban><other>IGNORED</other>" +
	                         Ban("GOOD", uiNow, 0xFFFFFFFFu) + "</bans>");

	CBanManager bans;
	EXPECT_TRUE(bans.Load(m_strBans.c_str()));
	std::string strLog = Log();
	EXPECT_NE(strLog.find("Successfully loaded 1 bans. (0 purged)"), std::string::npos);
	EXPECT_NE(strLog.find("[warning]"), std::string::npos);
	EXPECT_FALSE(bans.IsSerialBanned("NOTIME"));
	EXPECT_FALSE(bans.IsSerialBanned("NOUNBAN"));
	EXPECT_FALSE(bans.IsSerialBanned("IGNORED"));
	EXPECT_TRUE(bans.IsSerialBanned("GOOD"));
	EXPECT_EQ(bans.GetBanCount(), 1u);
}

// Going on with an empty list would lift every ban of a file that cannot be read, and the
// next save would make that permanent.
TEST_F(BanManagerTest, BrokenFileIsRefusedAndNeverOverwritten)
{
	const std::string strBroken = "<bans>\n<ban time=\"1\" unban=\"-1\">LOST</ban>\n<ban time=\"1\" unban=\"-1\">CUT";
	WriteFile(m_strBans, strBroken);

	{
		CBanManager bans;
		EXPECT_FALSE(bans.Load(m_strBans.c_str()));
		EXPECT_FALSE(bans.IsReadable());
		std::string strLog = Log();
		size_t sizeLine = strLog.find("[error]");
		ASSERT_NE(sizeLine, std::string::npos);
		std::string strLine = strLog.substr(sizeLine, strLog.find('\n', sizeLine) - sizeLine);
		EXPECT_NE(strLine.find(m_strBans), std::string::npos) << strLine;
		EXPECT_NE(strLine.find("line 3"), std::string::npos) << strLine;

		// Nothing of this run reaches the file, not even at destruction.
		bans.Add("NEW", "Console", SharedUtility::GetTime(), 0xFFFFFFFFul, "", true);
		bans.Pulse(false);
		EXPECT_EQ(ReadFile(m_strBans), strBroken);
	}

	EXPECT_EQ(ReadFile(m_strBans), strBroken);
	EXPECT_FALSE(Exists(m_strBans + ".bad"));
	EXPECT_FALSE(Exists(m_strBans + ".tmp"));

	// A missing file is no fault: a fresh one is started.
	ASSERT_EQ(unlink(m_strBans.c_str()), 0);
	CBanManager fresh;
	EXPECT_FALSE(fresh.Load(m_strBans.c_str()));
	EXPECT_TRUE(fresh.IsReadable());
	EXPECT_TRUE(Exists(m_strBans));
}

// A ban rewrites the whole file; a script banning a list in one call must write it once,
// and bans still unsaved at an orderly stop must not be lost.
TEST_F(BanManagerTest, ChangesOfAPassAreSavedByItsPulseAndAtDestruction)
{
	unsigned int uiNow = SharedUtility::GetTime();
	{
		CBanManager bans;
		bans.Load(m_strBans.c_str());
		for (const char* szSerial : {"A", "B", "C"})
			ASSERT_TRUE(bans.Add(szSerial, "Console", uiNow, 0xFFFFFFFFul, "", true));
		EXPECT_TRUE(SavedSerials(m_strBans).empty()) << "written by the pulse, once for all three";
		bans.Pulse(false);
		EXPECT_EQ(SavedSerials(m_strBans), (std::vector<std::string>{"A", "B", "C"}));

		ASSERT_TRUE(bans.Add("D", "Console", uiNow, 0xFFFFFFFFul, "", true));
	}
	EXPECT_EQ(SavedSerials(m_strBans), (std::vector<std::string>{"A", "B", "C", "D"}));
}

// A save that cannot be written leaves the last good file in place, says so once, and the
// ban is written as soon as writing works again.
TEST_F(BanManagerTest, FailedSaveKeepsTheOldFile)
{
	unsigned int uiNow = SharedUtility::GetTime();
	{
		CBanManager bans;
		bans.Load(m_strBans.c_str());
		ASSERT_TRUE(bans.Add("A", "Console", uiNow, 0xFFFFFFFFul, "", true));
		bans.Pulse(false);
		std::string strSaved = ReadFile(m_strBans);

		// The temporary file's place is taken by a folder, so the write cannot start.
		ASSERT_EQ(mkdir((m_strBans + ".tmp").c_str(), 0755), 0);
		ASSERT_TRUE(bans.Add("B", "Console", uiNow, 0xFFFFFFFFul, "", true));
		for (int i = 0; i < 5; i++)
			bans.Pulse(false);
		EXPECT_EQ(ReadFile(m_strBans), strSaved);
		std::string strLog = Log();
		size_t sizeLine = strLog.find("[error] Could not save " + m_strBans);
		EXPECT_NE(sizeLine, std::string::npos) << strLog;
		EXPECT_EQ(strLog.find("[error]", sizeLine + 1), std::string::npos) << "one line per failing streak: " << strLog;
		EXPECT_TRUE(bans.IsSerialBanned("B"));

		ASSERT_EQ(rmdir((m_strBans + ".tmp").c_str()), 0);
	}
	EXPECT_EQ(SavedSerials(m_strBans), (std::vector<std::string>{"A", "B"}));
}

TEST_F(BanManagerTest, EmptyRootStillSweeps)
{
	WriteFile(m_strBans, "<bans/>");
	CBanManager bans;
	EXPECT_TRUE(bans.Load(m_strBans.c_str()));
	ASSERT_TRUE(bans.Add("S", "Console", SharedUtility::GetTime(), 0, "", true));
	bans.Pulse(false);
	EXPECT_FALSE(bans.IsSerialBanned("S"));
	EXPECT_TRUE(SavedSerials(m_strBans).empty());
}

// Ban times are 32-bit milliseconds that wrap every 49.7 days. A ban whose end lies past
// the next wrap must stay in force for its whole duration, in the running list and after
// a restart, instead of lapsing at the first sweep because the end time wrapped to a
// small number.
TEST_F(BanManagerTest, BansEndingPastTheClockWrapLastTheirDuration)
{
	unsigned int uiNow = SharedUtility::GetTime();
	{
		CBanManager bans;
		bans.Load(m_strBans.c_str());
		// About 46 days, made a second ago: the end wraps for every clock value except the
		// first three days after a wrap.
		ASSERT_TRUE(bans.Add("LONG", "Console", uiNow - 1000u, 0xF0000000ul, "", true));
		ASSERT_TRUE(bans.Add("SHORT", "Console", uiNow - 2000u, 1000, "", true));
		bans.Pulse(false);
		EXPECT_TRUE(bans.IsSerialBanned("LONG"));
		EXPECT_FALSE(bans.IsSerialBanned("SHORT"));
	}
	EXPECT_EQ(SavedSerials(m_strBans), (std::vector<std::string>{"LONG"}));

	CBanManager reloaded;
	EXPECT_TRUE(reloaded.Load(m_strBans.c_str()));
	EXPECT_TRUE(reloaded.IsSerialBanned("LONG"));
	EXPECT_NE(Log().find("Successfully loaded 1 bans. (0 purged)"), std::string::npos) << Log();
}

// A stop while the file cannot be written loses what the file lacks: the operator must
// learn which bans are gone and which lifted bans come back, serial by serial.
TEST_F(BanManagerTest, StopWithAFileThatCannotBeWrittenNamesEveryUnsavedBan)
{
	unsigned int uiNow = SharedUtility::GetTime();
	{
		CBanManager bans;
		bans.Load(m_strBans.c_str());
		ASSERT_TRUE(bans.Add("KEPT", "Console", uiNow, 0xFFFFFFFFul, "", true));
		ASSERT_TRUE(bans.Add("LIFTED", "Console", uiNow, 0xFFFFFFFFul, "", true));
		bans.Pulse(false);

		ASSERT_EQ(mkdir((m_strBans + ".tmp").c_str(), 0755), 0);
		ASSERT_TRUE(bans.Add("NEW1", "Admin", uiNow, 0xFFFFFFFFul, "cheating", true));
		ASSERT_TRUE(bans.Add("NEW2", "Console", uiNow, 60000, "", true));
		// Made and lifted between two saves: the file never held it, nothing is lost.
		ASSERT_TRUE(bans.Add("BRIEF", "Console", uiNow, 0xFFFFFFFFul, "", true));
		bans.Remove("BRIEF");
		bans.Remove("LIFTED");
		bans.Pulse(false);
	}
	ASSERT_EQ(rmdir((m_strBans + ".tmp").c_str()), 0);
	EXPECT_EQ(SavedSerials(m_strBans), (std::vector<std::string>{"KEPT", "LIFTED"}));

	std::string strLog = Log();
	EXPECT_NE(strLog.find("[error] 3 ban changes could not be saved to " + m_strBans + " before the stop"),
	          std::string::npos)
	    << strLog;
	EXPECT_NE(strLog.find("[error] The ban on serial 'NEW1' (by 'Admin', reason 'cheating') was not saved"),
	          std::string::npos)
	    << strLog;
	EXPECT_NE(strLog.find("[error] The ban on serial 'NEW2'"), std::string::npos) << strLog;
	EXPECT_NE(strLog.find("[error] The lifted ban on serial 'LIFTED' was not saved"), std::string::npos) << strLog;
	EXPECT_EQ(strLog.find("'BRIEF'"), std::string::npos) << strLog;
	EXPECT_EQ(strLog.find("'KEPT'"), std::string::npos) << strLog;
}

// A stop whose last save works says nothing of lost bans, even after failed saves.
TEST_F(BanManagerTest, StopAfterTheFileRecoveredReportsNothingLost)
{
	unsigned int uiNow = SharedUtility::GetTime();
	{
		CBanManager bans;
		bans.Load(m_strBans.c_str());
		ASSERT_EQ(mkdir((m_strBans + ".tmp").c_str(), 0755), 0);
		ASSERT_TRUE(bans.Add("LATE", "Console", uiNow, 0xFFFFFFFFul, "", true));
		bans.Pulse(false);
		ASSERT_EQ(rmdir((m_strBans + ".tmp").c_str()), 0);
	}
	EXPECT_EQ(SavedSerials(m_strBans), (std::vector<std::string>{"LATE"}));
	EXPECT_EQ(Log().find("could not be saved"), std::string::npos) << Log();
}
