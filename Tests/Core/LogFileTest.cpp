/*
 * Tests CLogFile, a static logger that writes each line to standard output and, while a file is
 * open, to that file as well. Each test gets its own file in a temporary directory, captures
 * standard output through gtest's internal capture, and compares it with the file read back.
 * Because the logger's open file, time stamp switch and tap are global, the fixture closes the
 * file and turns time stamps back on after every test. The tests cover the two stamp shapes, the
 * 1023-character cut, opening and closing, append mode, concurrent writers, the tap hook and the
 * line written from a signal handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CLogFile.h"
#include "TempDir.h"

namespace
{
class LogFileTest : public ::testing::Test
{
protected:
	TempDir m_dir;
	std::string m_strFile;

	// Time stamps are switched on here because another test may have left them off; several tests
	// below turn them off again after Open.
	void SetUp() override
	{
		m_strFile = m_dir.File("test.log");
		CLogFile::TimeStamp(true);
	}

	// Closing here lets the next test's Open start from no file.
	void TearDown() override
	{
		CLogFile::Close();
		CLogFile::TimeStamp(true);
	}

	std::string ReadLog() const { return m_dir.ReadFile("test.log"); }
};
} // namespace

TEST_F(LogFileTest, ConsoleAndFileGetTheSameLine)
{
	CLogFile::Open(m_strFile.c_str(), true);
	::testing::internal::CaptureStdout();
	// The value "100%s" is passed as an argument, so it must appear literally and not be read as a
	// format.
	CLogFile::Printf("[join] %s has connected to the server.", "100%s");
	std::string strConsole = ::testing::internal::GetCapturedStdout();
	std::string strFile = ReadLog();

	EXPECT_TRUE(std::regex_match(strConsole,
	                             std::regex(R"(\[\d\d:\d\d:\d\d\] \[join\] 100%s has connected to the server\.\n)")))
	    << strConsole;
	// Written and flushed at once: the file has the line before Close, and the date
	// before the same time.
	ASSERT_EQ(strFile.size(), strConsole.size() + 11) << strFile;
	// The file's stamp begins "[", then the date, then a space: 12 characters against the
	// console's single "[" before the time, which accounts for the 11 extra bytes checked above.
	EXPECT_TRUE(std::regex_match(strFile.substr(0, 12), std::regex(R"(\[\d{4}-\d\d-\d\d )"))) << strFile;
	// Past those prefixes the file and the console carry the same time and text.
	EXPECT_EQ(strFile.substr(12), strConsole.substr(1));
}

TEST_F(LogFileTest, PrintfCutsAt1023Characters)
{
	CLogFile::Open(m_strFile.c_str(), false);
	CLogFile::TimeStamp(false);
	std::string strLong(2000, 'x');
	::testing::internal::CaptureStdout();
	// 2000 characters go in; console and file both get the first 1023 and a line break.
	CLogFile::Printf("%s", strLong.c_str());
	std::string strConsole = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(strConsole, strLong.substr(0, 1023) + "\n");
	EXPECT_EQ(ReadLog(), strLong.substr(0, 1023) + "\n");
}

TEST_F(LogFileTest, NoFileBeforeOpenOrAfterClose)
{
	::testing::internal::CaptureStdout();
	// The console gets all three lines; the file only gets the one printed between Open and Close.
	CLogFile::Print("before open");
	CLogFile::Open(m_strFile.c_str(), true);
	CLogFile::Print("while open");
	CLogFile::Close();
	CLogFile::Print("after close");
	std::string strConsole = ::testing::internal::GetCapturedStdout();

	EXPECT_NE(strConsole.find("before open"), std::string::npos);
	EXPECT_NE(strConsole.find("after close"), std::string::npos);
	std::string strFile = ReadLog();
	EXPECT_EQ(strFile.find("before open"), std::string::npos);
	EXPECT_NE(strFile.find("while open"), std::string::npos);
	EXPECT_EQ(strFile.find("after close"), std::string::npos);
}

TEST_F(LogFileTest, AppendModeKeepsEarlierLinesAndFileOnlyCalls)
{
	CLogFile::Open(m_strFile.c_str(), true);
	CLogFile::TimeStamp(false);
	::testing::internal::CaptureStdout();
	CLogFile::Print("first");
	CLogFile::Close();
	CLogFile::Open(m_strFile.c_str(), true);
	// PrintfToFile writes to the file only, so the console ends at "first" while the reopened file
	// keeps it and adds the new line.
	CLogFile::PrintfToFile("file only %d", 2);
	std::string strConsole = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(strConsole, "first\n");
	EXPECT_EQ(ReadLog(), "first\nfile only 2\n");
}

TEST_F(LogFileTest, TrailingLineBreakGivesAnEmptyLine)
{
	CLogFile::Open(m_strFile.c_str(), false);
	CLogFile::TimeStamp(false);
	::testing::internal::CaptureStdout();
	// The logger adds its own line break even when the message ends in one, so the file gets
	// "banner" followed by an empty line.
	CLogFile::Printf("%s\n", "banner");
	::testing::internal::GetCapturedStdout();
	EXPECT_EQ(ReadLog(), "banner\n\n");
}

TEST_F(LogFileTest, UnopenableFileLeavesConsoleWorking)
{
	// The directory does not exist, so Open fails and IsOpen reports false, while Print still
	// reaches the console.
	std::string strBad = m_dir.File("no/such/dir/x.log");
	CLogFile::Open(strBad.c_str(), true);
	EXPECT_FALSE(CLogFile::IsOpen());
	::testing::internal::CaptureStdout();
	CLogFile::Print("still here");
	EXPECT_NE(::testing::internal::GetCapturedStdout().find("still here"), std::string::npos);
}

TEST_F(LogFileTest, LinesFromSeveralThreadsStayWhole)
{
	CLogFile::Open(m_strFile.c_str(), false);
	::testing::internal::CaptureStdout();
	std::vector<std::thread> threads;
	// Four threads of 200 lines each must give 800 lines, every one matching the full pattern, so
	// no line was split by another.
	for (int t = 0; t < 4; t++)
	{
		threads.emplace_back(
		    [t]
		    {
			    for (int i = 0; i < 200; i++)
				    CLogFile::Printf("thread %d line %d end", t, i);
		    });
	}
	for (std::thread& thread : threads)
		thread.join();
	::testing::internal::GetCapturedStdout();

	std::istringstream lines(ReadLog());
	std::string strLine;
	int iLines = 0;
	std::regex pattern(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] thread \d line \d+ end)");
	while (std::getline(lines, strLine))
	{
		EXPECT_TRUE(std::regex_match(strLine, pattern)) << strLine;
		iLines++;
	}
	EXPECT_EQ(iLines, 800);
}

namespace
{
// A tap that holds the first writer inside its line until a second writer has finished,
// or until a generous bound has passed.
struct SHeldLine
{
	// Set by the tap once the first writer is inside its line.
	std::atomic<bool> bHolding{false};
	// Set by the second thread after its Print has returned.
	std::atomic<bool> bSecondDone{false};
};

// The tap receives the line text without stamp or line break, so only the exact line "first" is
// held, for at most 2000 polls of 1 ms.
void HoldFirstLine(void* pUserData, const char* szLine)
{
	SHeldLine* pHeld = (SHeldLine*)pUserData;
	if (std::string(szLine) != "first")
		return;
	pHeld->bHolding = true;
	for (int i = 0; i < 2000 && !pHeld->bSecondDone; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
} // namespace

// A writer that finds the lock held waits for the line in progress, however long it
// takes: a line written beside another one could land in the middle of it, or in a file
// that is being changed for a new date.
TEST_F(LogFileTest, AWriterWaitsForTheLineInProgress)
{
	CLogFile::Open(m_strFile.c_str(), false);
	CLogFile::TimeStamp(false);
	SHeldLine held;
	CLogFile::SetTap(HoldFirstLine, &held);
	::testing::internal::CaptureStdout();
	std::thread first([] { CLogFile::Print("first"); });
	// Waits up to 10 seconds for the first writer to be held, so the second one starts while the
	// line is still in progress.
	for (int i = 0; i < 10000 && !held.bHolding; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	std::thread second(
	    [&held]
	    {
		    CLogFile::Print("second");
		    held.bSecondDone = true;
	    });
	// If the second writer waits for the lock, it only returns after the tap's 2000 ms bound runs
	// out, and the output keeps "first" before "second".
	second.join();
	first.join();
	// The tap points at a local object, so it is removed before that object goes out of scope.
	CLogFile::SetTap(nullptr, nullptr);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "first\nsecond\n");
	EXPECT_EQ(ReadLog(), "first\nsecond\n");
}

// The fault handler's line: the same shape and local time as any other line, written
// without the log's lock.
TEST_F(LogFileTest, SignalLineHasTheShapeAndLocalTimeOfAnyLine)
{
	CLogFile::Open(m_strFile.c_str(), false);
	::testing::internal::CaptureStdout();
	// A line before the signal line gives the search below the preceding line break it anchors on.
	CLogFile::Print("before");
	time_t before = time(nullptr);
	CLogFile::PrintFromSignal("[error] The server received SIGSEGV (signal 11) and stops.");
	time_t after = time(nullptr);
	std::string strConsole = ::testing::internal::GetCapturedStdout();

	std::smatch match;
	std::string strFile = ReadLog();
	ASSERT_TRUE(std::regex_search(
	    strFile, match,
	    std::regex(
	        R"(\n\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\] \[error\] The server received SIGSEGV \(signal 11\) and stops\.\n$)")))
	    << strFile;
	tm stamp = {};
	ASSERT_NE(strptime(match[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &stamp), nullptr);
	// tm_isdst set to -1 lets mktime work out daylight saving itself, so the parsed local stamp
	// converts back correctly.
	stamp.tm_isdst = -1;
	time_t written = mktime(&stamp);
	// A second of slack either side covers the stamp falling on a second boundary between the two
	// time() calls.
	EXPECT_GE(written, before - 1);
	EXPECT_LE(written, after + 1);
	std::smatch consoleMatch;
	ASSERT_TRUE(std::regex_search(
	    strConsole, consoleMatch,
	    std::regex(R"(\n\[(\d\d:\d\d:\d\d)\] \[error\] The server received SIGSEGV \(signal 11\) and stops\.\n$)")))
	    << strConsole;
	// substr(11) drops the date and its space, leaving the time part the console shows.
	EXPECT_EQ(consoleMatch[1].str(), match[1].str().substr(11));
}
