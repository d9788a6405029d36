// Control bytes in logged values are escaped, so no text from outside can start a line of
// its own in the log; the program's own formats are written as they stand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "CLogFile.h"
#include "TempDir.h"

namespace
{
class LogEscapeTest : public ::testing::Test
{
protected:
	TempDir m_dir;
	std::string m_strFile;

	void SetUp() override
	{
		m_strFile = m_dir.File("escape.log");
		CLogFile::Open(m_strFile.c_str(), false);
		CLogFile::TimeStamp(false);
		::testing::internal::CaptureStdout();
	}

	void TearDown() override
	{
		::testing::internal::GetCapturedStdout();
		CLogFile::Close();
		CLogFile::TimeStamp(true);
	}

	std::string ReadLog() const { return m_dir.ReadFile("escape.log"); }

	// The console and the file got exactly this text.
	void ExpectWritten(const std::string& strExpected)
	{
		EXPECT_EQ(strExpected, ::testing::internal::GetCapturedStdout());
		EXPECT_EQ(strExpected, ReadLog());
		::testing::internal::CaptureStdout();
	}
};

const std::string FORGED = "[00:00:00] Server shutting down...";
} // namespace

TEST_F(LogEscapeTest, ValuesAreEscapedAndTheFormatIsKept)
{
	struct SCase
	{
		const char* szCase;
		std::string strValue;
		std::string strLogged;
	};
	const SCase cases[] = {
	    {"line feed", "hi\n" + FORGED, "hi\\n" + FORGED},
	    {"carriage return", "hi\r" + FORGED, "hi\\r" + FORGED},
	    {"tab", "a\tb", "a\\tb"},
	    {"terminal escape", "\x1B[2J", "\\x1B[2J"},
	    {"bell and DEL", std::string("\x07\x7F", 2), "\\x07\\x7F"},
	    {"every byte from 1 to 31", std::string("\x01\x1F"), "\\x01\\x1F"},
	    {"printable, backslash and UTF-8 unchanged", "a\\n \xC3\xAB ~", "a\\n \xC3\xAB ~"},
	};
	for (const SCase& testCase : cases)
	{
		SCOPED_TRACE(testCase.szCase);
		CLogFile::Open(m_strFile.c_str(), false);
		CLogFile::Printf("[chat] %s: %s", "Nick", testCase.strValue.c_str());
		ExpectWritten("[chat] Nick: " + testCase.strLogged + "\n");
	}

	// Start-up messages end in a line break or align with a tab of their own.
	CLogFile::Open(m_strFile.c_str(), false);
	CLogFile::Printf("= Password\t    : %s\n", "a\nb");
	ExpectWritten("= Password\t    : a\\nb\n\n");
}

TEST_F(LogEscapeTest, WholeMessagesAndFileOnlyLinesAreEscaped)
{
	CLogFile::Print(("x\n" + FORGED).c_str());
	CLogFile::PrintToFile("file\r\n");
	CLogFile::PrintfToFile("%s", "f\x1B");
	std::string strConsole = ::testing::internal::GetCapturedStdout();
	::testing::internal::CaptureStdout();
	EXPECT_EQ("x\\n" + FORGED + "\n", strConsole);
	EXPECT_EQ("x\\n" + FORGED + "\nfile\\r\\n\nf\\x1B\n", ReadLog());
}

// The values are formatted exactly as printf does; only their control bytes change.
TEST_F(LogEscapeTest, ConversionsFormatLikePrintf)
{
	char szExpected[256];
	void* pPointer = &szExpected;
	snprintf(szExpected, sizeof(szExpected),
	         "%d|%5u|%ld|%lld|%zu|%x|%X|%o|%.2f|%e|%g|%p|%c|%-4s|%.*s|%*d|%%|%hhd|%hd|%lu|%llu|%jd|%i", -7, 42u,
	         -1234567890L, -9000000000LL, (size_t)77, 255u, 255u, 8u, 3.14159, 1.5, 0.25, pPointer, 'q', "ab", 3,
	         "abcdef", 4, 9, (signed char)-3, (short)-300, 5ul, 6ull, (intmax_t)-8, 11);
	CLogFile::Printf("%d|%5u|%ld|%lld|%zu|%x|%X|%o|%.2f|%e|%g|%p|%c|%-4s|%.*s|%*d|%%|%hhd|%hd|%lu|%llu|%jd|%i", -7, 42u,
	                 -1234567890L, -9000000000LL, (size_t)77, 255u, 255u, 8u, 3.14159, 1.5, 0.25, pPointer, 'q', "ab",
	                 3, "abcdef", 4, 9, (signed char)-3, (short)-300, 5ul, 6ull, (intmax_t)-8, 11);
	ExpectWritten(std::string(szExpected) + "\n");

	CLogFile::Open(m_strFile.c_str(), false);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
#pragma GCC diagnostic ignored "-Wformat"
	CLogFile::Printf("%c%c|%s", '\n', '\0', (const char*)nullptr);
#pragma GCC diagnostic pop
	ExpectWritten("\\n\\x00|(null)\n");
}

TEST_F(LogEscapeTest, WriteThroughConversionWritesNothing)
{
	int iWritten = -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
	CLogFile::Printf("abc%n|%d", &iWritten, 5);
#pragma GCC diagnostic pop
	ExpectWritten("abc|5\n");
	EXPECT_EQ(-1, iWritten);
}

// Escaping makes a value longer; the line is still cut at 1023 characters and never in
// the middle of an escape.
TEST_F(LogEscapeTest, EscapedLineIsCutAt1023WholeEscapes)
{
	std::string strControl(600, '\x01');
	CLogFile::Printf("%s", strControl.c_str());
	std::string strWritten = ::testing::internal::GetCapturedStdout();
	::testing::internal::CaptureStdout();
	ASSERT_EQ(1020u + 1, strWritten.size()); // 255 escapes of 4 bytes fit into 1023
	EXPECT_EQ("\\x01", strWritten.substr(1016, 4));
	EXPECT_EQ(strWritten, ReadLog());

	CLogFile::Open(m_strFile.c_str(), false);
	std::string strLong(2000, 'x');
	CLogFile::Printf("%s\n", strLong.c_str());
	ExpectWritten(strLong.substr(0, 1023) + "\n");
}
