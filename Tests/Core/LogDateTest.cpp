// The log follows the local date: each day gets its own file (in its month's folder)
// the moment a line is written on it, and every line in a file carries its date while
// the console keeps the short time. The clock is injected, so no test waits for
// midnight; times are built with mktime, so the cases hold in any time zone.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CLogFile.h"
#include "TempDir.h"

namespace
{
time_t LocalTime(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond)
{
	tm date = {};
	date.tm_year = iYear - 1900;
	date.tm_mon = iMonth - 1;
	date.tm_mday = iDay;
	date.tm_hour = iHour;
	date.tm_min = iMinute;
	date.tm_sec = iSecond;
	date.tm_isdst = -1;
	return mktime(&date);
}

class LogDateTest : public ::testing::Test
{
protected:
	TempDir m_dir;
	time_t m_now = 0;

	void SetUp() override
	{
		CLogFile::TimeStamp(true);
		CLogFile::SetClock([this] { return m_now; });
	}

	void TearDown() override
	{
		CLogFile::Close();
		CLogFile::SetClock(nullptr);
	}

	// The server's naming below the temporary directory.
	CLogFile::FileNamer Namer() const
	{
		std::string strRoot = m_dir.Path();
		return [strRoot](const tm& date)
		{
			char szMonth[64];
			strftime(szMonth, sizeof(szMonth), "%B %Y", &date);
			return strRoot + "/" + szMonth + "/qrvt-server-" + std::to_string(date.tm_mday) + "-" +
			       std::to_string(date.tm_mon + 1) + "-" + std::to_string(date.tm_year + 1900) + ".log";
		};
	}

	std::string Read(const std::string& strRelative) const
	{
		std::ifstream file(m_dir.File(strRelative));
		std::stringstream stream;
		stream << file.rdbuf();
		return stream.str();
	}

	size_t CountFiles() const
	{
		size_t sFiles = 0;
		for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.Path()))
			sFiles += entry.is_regular_file() ? 1 : 0;
		return sFiles;
	}
};
} // namespace

TEST_F(LogDateTest, FileLinesCarryTheDateConsoleKeepsTheTime)
{
	m_now = LocalTime(2026, 12, 13, 14, 5, 9);
	ASSERT_TRUE(CLogFile::OpenDaily(Namer()));
	EXPECT_EQ(CLogFile::GetPath(), m_dir.File("December 2026/qrvt-server-13-12-2026.log"));
	::testing::internal::CaptureStdout();
	CLogFile::Printf("[join] %s has connected to the server.", "Alice");
	CLogFile::PrintToFile("file only");
	std::string strConsole = ::testing::internal::GetCapturedStdout();

	EXPECT_EQ(strConsole, "[14:05:09] [join] Alice has connected to the server.\n");
	EXPECT_EQ(Read("December 2026/qrvt-server-13-12-2026.log"),
	          "[2026-12-13 14:05:09] [join] Alice has connected to the server.\n"
	          "[2026-12-13 14:05:09] file only\n");
}

TEST_F(LogDateTest, PassingMidnightOpensTheNewDaysFile)
{
	struct SCase
	{
		const char* szName;
		int aiBefore[3]; // year, month, day of the last line before midnight
		int aiAfter[3];  // the date a second later
		const char* szOldFile;
		const char* szNewFile; // in a new month's folder when the month changes
	};
	const SCase cases[] = {
	    {"day",
	     {2026, 12, 13},
	     {2026, 12, 14},
	     "December 2026/qrvt-server-13-12-2026.log",
	     "December 2026/qrvt-server-14-12-2026.log"},
	    {"year",
	     {2026, 12, 31},
	     {2027, 1, 1},
	     "December 2026/qrvt-server-31-12-2026.log",
	     "January 2027/qrvt-server-1-1-2027.log"},
	};
	for (const SCase& c : cases)
	{
		SCOPED_TRACE(c.szName);
		m_now = LocalTime(c.aiBefore[0], c.aiBefore[1], c.aiBefore[2], 23, 59, 59);
		ASSERT_TRUE(CLogFile::OpenDaily(Namer()));
		::testing::internal::CaptureStdout();
		CLogFile::Print("before midnight");
		m_now += 2;
		CLogFile::Print("after midnight");
		CLogFile::Print("later that day");
		std::string strConsole = ::testing::internal::GetCapturedStdout();
		CLogFile::Close();

		char szBefore[16];
		char szAfter[16];
		snprintf(szBefore, sizeof(szBefore), "%04d-%02d-%02d", c.aiBefore[0], c.aiBefore[1], c.aiBefore[2]);
		snprintf(szAfter, sizeof(szAfter), "%04d-%02d-%02d", c.aiAfter[0], c.aiAfter[1], c.aiAfter[2]);
		// The old file ends by naming the new one, so an operator reading it knows where to go on.
		EXPECT_EQ(Read(c.szOldFile), std::string("[") + szBefore + " 23:59:59] before midnight\n[" + szAfter +
		                                 " 00:00:01] Log continues in '" + m_dir.File(c.szNewFile) + "'.\n");
		EXPECT_EQ(Read(c.szNewFile), std::string("[") + szAfter + " 00:00:01] after midnight\n[" + szAfter +
		                                 " 00:00:01] later that day\n");
		EXPECT_EQ(strConsole, "[23:59:59] before midnight\n[00:00:01] after midnight\n[00:00:01] later that day\n");
		EXPECT_EQ(CountFiles(), 2u);
		std::filesystem::remove_all(m_dir.Path() + "/December 2026");
		std::filesystem::remove_all(m_dir.Path() + "/January 2027");
	}
}

TEST_F(LogDateTest, ReopeningOnTheSameDayAppends)
{
	m_now = LocalTime(2026, 12, 13, 9, 0, 0);
	ASSERT_TRUE(CLogFile::OpenDaily(Namer()));
	::testing::internal::CaptureStdout();
	CLogFile::Print("first run");
	CLogFile::Close();
	m_now += 3600;
	ASSERT_TRUE(CLogFile::OpenDaily(Namer()));
	CLogFile::Print("second run");
	::testing::internal::GetCapturedStdout();
	EXPECT_EQ(Read("December 2026/qrvt-server-13-12-2026.log"),
	          "[2026-12-13 09:00:00] first run\n[2026-12-13 10:00:00] second run\n");
}

// A day whose file cannot be opened (its month folder cannot be made) loses no line:
// they go on in the open file, and the failure is reported once, not on every line.
TEST_F(LogDateTest, UnopenableNewDayKeepsTheOldFileAndSaysSoOnce)
{
	m_now = LocalTime(2026, 12, 31, 23, 59, 59);
	ASSERT_TRUE(CLogFile::OpenDaily(Namer()));
	// A plain file where the next month's folder belongs.
	{
		std::ofstream blocker(m_dir.File("January 2027"));
	}
	::testing::internal::CaptureStdout();
	m_now += 2;
	CLogFile::Print("one");
	CLogFile::Print("two");
	std::string strConsole = ::testing::internal::GetCapturedStdout();

	std::string strOld = m_dir.File("December 2026/qrvt-server-31-12-2026.log");
	std::string strError = "[error] Log file '" + m_dir.File("January 2027/qrvt-server-1-1-2027.log") +
	                       "' cannot be opened (Not a directory); lines go on in '" + strOld + "'.";
	EXPECT_EQ(strConsole, "[00:00:01] " + strError + "\n[00:00:01] one\n[00:00:01] two\n");
	EXPECT_EQ(Read("December 2026/qrvt-server-31-12-2026.log"),
	          "[2027-01-01 00:00:01] " + strError + "\n[2027-01-01 00:00:01] one\n[2027-01-01 00:00:01] two\n");
	EXPECT_EQ(CLogFile::GetPath(), strOld);
}

// Without a file for today at start the console still works, and the next day's file opens.
TEST_F(LogDateTest, NoFileTodayOpensTomorrows)
{
	m_now = LocalTime(2026, 12, 13, 23, 59, 59);
	{
		std::ofstream blocker(m_dir.File("December 2026"));
	}
	::testing::internal::CaptureStdout();
	EXPECT_FALSE(CLogFile::OpenDaily(Namer()));
	CLogFile::Print("console only");
	std::filesystem::remove(m_dir.File("December 2026"));
	m_now += 2;
	CLogFile::Print("next day");
	std::string strConsole = ::testing::internal::GetCapturedStdout();

	EXPECT_NE(strConsole.find("[23:59:59] console only\n"), std::string::npos) << strConsole;
	EXPECT_EQ(strConsole.find("[error]", strConsole.find("console only")), std::string::npos) << strConsole;
	EXPECT_EQ(Read("December 2026/qrvt-server-14-12-2026.log"), "[2026-12-14 00:00:01] next day\n");
}
