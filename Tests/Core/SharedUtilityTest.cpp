/*
 * Checks the shared helpers against fixed inputs and expected outputs. These cover time and byte
 * formatting, string clean-up, file and directory helpers, script compilation, itoa, the Math
 * geometry and float checks, and CColor packing. Each TEST stands alone, and those that touch the
 * file system work under their own TempDir.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

#include "Common.h"
#include "CColor.h"
#include "Math.h"
#include "SharedUtility.h"
#include "TempDir.h"

TEST(SharedUtility, TimePassedFromTime)
{
	// One day in milliseconds is 24 * 60 * 60 * 1000 = 86400000, so the first case is one day plus
	// one hour, one minute and one second.
	const unsigned int uiDay = 86400000u;
	struct SCase
	{
		unsigned int uiAgo;
		const char* szExpected;
	};
	const SCase cases[] = {
	    {uiDay + 3600000u + 60000u + 1000u, "1 day(s), 1 hour(s), 1 minute(s) and 1 second(s)"},
	    {30u * uiDay, "30 day(s), 0 hour(s), 0 minute(s) and 0 second(s)"},
	    {0u, "0 day(s), 0 hour(s), 0 minute(s) and 0 second(s)"},
	};
	for (const SCase& c : cases)
	{
		// A little slack so that a millisecond tick during the call changes nothing.
		unsigned int uiStart = SharedUtility::GetTime() - c.uiAgo - 200u;
		// GetTimePassedFromTime takes a start time in GetTime's units and formats the time elapsed
		// since then. The 200 ms slack stays under one second, so the seconds field is unchanged.
		EXPECT_STREQ(SharedUtility::GetTimePassedFromTime(uiStart).Get(), c.szExpected);
	}
}

TEST(SharedUtility, TimeIsMillisecondsCutTo32Bits)
{
	// Bracketed by the steady clock: a busy machine may stretch the 20 ms sleep.
	auto outerFrom = std::chrono::steady_clock::now();
	unsigned int uiBefore = SharedUtility::GetTime();
	usleep(20000);
	unsigned int uiPassed = SharedUtility::GetTime() - uiBefore;
	long long llOuter =
	    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - outerFrom).count();
	// The lower bound is 19 rather than 20 because each reading is cut to whole milliseconds. The
	// upper bound is the steady clock's elapsed time plus one for the same rounding.
	EXPECT_GE(uiPassed, 19u);
	EXPECT_LE((long long)uiPassed, llOuter + 1);
	// The time string always has a fixed length of eight characters.
	EXPECT_EQ(strlen(SharedUtility::GetTimeString()), 8u);
}

TEST(SharedUtility, MonthNames)
{
	// Months are numbered from 1, so 0 and 13 fall outside the range and give Unknown.
	EXPECT_STREQ(SharedUtility::MonthToString(2).Get(), "Febuary");
	EXPECT_STREQ(SharedUtility::MonthToString(12).Get(), "Decemeber");
	EXPECT_STREQ(SharedUtility::MonthToString(0).Get(), "Unknown");
	EXPECT_STREQ(SharedUtility::MonthToString(13).Get(), "Unknown");
}

TEST(SharedUtility, BytesToString)
{
	struct SCase
	{
		unsigned int uiBytes;
		const char* szExpected;
	};
	// Below 1024 the count is shown in whole bytes. From 1024 up it is divided by 1024 per step
	// and shown with one decimal, so 1536 gives 1.5 KB. 1048575 is one short of 1048576 and stays
	// in KB as 1024.0.
	const SCase cases[] = {
	    {0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"},
	    {1048576, "1.0 MB"}, {1073741824u, "1.0 GB"},
	};
	for (const SCase& c : cases)
		EXPECT_STREQ(SharedUtility::BytesToString(c.uiBytes).Get(), c.szExpected) << c.uiBytes;
}

TEST(SharedUtility, IntConcat)
{
	// int_concat appends the decimal digits of the second number to the first: 7 and 0 give 70,
	// and 1 and 10 give 110. A first number of 0 vanishes, so 0 and 1000000000 give the second
	// number alone.
	EXPECT_EQ(SharedUtility::int_concat(12, 345), 12345);
	EXPECT_EQ(SharedUtility::int_concat(7, 0), 70);
	EXPECT_EQ(SharedUtility::int_concat(7, 5), 75);
	EXPECT_EQ(SharedUtility::int_concat(1, 10), 110);
	EXPECT_EQ(SharedUtility::int_concat(0, 1000000000), 1000000000);
}

TEST(SharedUtility, RemoveIllegalCharacters)
{
	struct SCase
	{
		const char* szInput;
		const char* szExpected;
	};
	// Leading dot runs, drive-letter colons and backslashes disappear, while /etc/passwd and
	// dir/.. stay as given.
	const SCase cases[] = {
	    {"....//x", "x"}, {"c:/data", "cdata"},           {"..\\..\\secret", "secret"}, {"c:\\windows", "cwindows"},
	    {".:/./", ""},    {"/etc/passwd", "/etc/passwd"}, {"dir/..", "dir/.."},         {"plain.xml", "plain.xml"},
	};
	for (const SCase& c : cases)
	{
		String strName(c.szInput);
		String strResult = SharedUtility::RemoveIllegalCharacters(strName);
		EXPECT_STREQ(strResult.Get(), c.szExpected) << c.szInput;
		// The argument itself must come back changed, not just the returned copy.
		EXPECT_STREQ(strName.Get(), c.szExpected) << "edited in place: " << c.szInput;
	}
}

TEST(SharedUtility, ScriptFileStaysInsideItsResource)
{
	TempDir dir;
	ScopedWorkingDirectory cwd(dir.Path());
	SharedUtility::CreateDirectory("resources");
	SharedUtility::CreateDirectory("resources/race");

	// A path climbing out with ../../ is kept under the script's resource, in its scriptfiles
	// folder, which the call creates. A nested sub/ path keeps its subfolder in the result, but
	// that subfolder is not created.
	EXPECT_STREQ(SharedUtility::GetFileNameForScriptFile("../../config.xml", "resources/race/server.nut", "", 0).Get(),
	             "resources/race/scriptfiles/config.xml");
	EXPECT_TRUE(SharedUtility::Exists("resources/race/scriptfiles"));
	EXPECT_STREQ(SharedUtility::GetFileNameForScriptFile("sub/data.db", "resources/race/server.nut", "", 0).Get(),
	             "resources/race/scriptfiles/sub/data.db");
	EXPECT_FALSE(SharedUtility::Exists("resources/race/scriptfiles/sub"));
}

TEST(SharedUtility, Texts)
{
	EXPECT_STREQ(SharedUtility::HideCharacters(String("secret")).Get(), "******");
	EXPECT_STREQ(SharedUtility::HideCharacters(String()).Get(), "");
	EXPECT_STREQ(SharedUtility::StripForWebRequest(String("http://www.example.org/x")).Get(), "example.org/x");
	EXPECT_STREQ(SharedUtility::StripForWebRequest(String("host/http://a")).Get(), "host/a");

	// str_rand returns exactly the requested number of characters, each of them alphanumeric.
	String strRandom = SharedUtility::str_rand(24);
	ASSERT_EQ(strRandom.GetLength(), 24u);
	for (size_t i = 0; i < strRandom.GetLength(); i++)
		EXPECT_TRUE(isalnum(strRandom.GetChar(i))) << strRandom.Get();

	// DiconnectReasonToString maps 0 through 4 to these names in order, so reason 3 is Banned,
	// matching DISCONNECT_BANNED.
	const char* szReasons[] = {"Timed Out", "Quit", "Kicked", "Banned", "Unknown"};
	for (unsigned int i = 0; i < 5; i++)
		EXPECT_STREQ(SharedUtility::DiconnectReasonToString(i).Get(), szReasons[i]);
	EXPECT_EQ(DISCONNECT_BANNED, 3);
}

TEST(SharedUtility, Files)
{
	TempDir dir;
	std::string strSource = dir.Path() + "/source.bin";
	std::string strData;
	// The data is i * 7 cut to char, which covers every byte value, zero included. A copy that
	// stopped at a NUL or translated bytes would therefore differ.
	for (int i = 0; i < 20000; i++)
		strData.push_back((char)(i * 7));
	{
		std::ofstream file(strSource, std::ios::binary);
		file << strData;
	}
	std::string strCopy = dir.Path() + "/copy.bin";
	ASSERT_TRUE(SharedUtility::CopyFile(strSource.c_str(), strCopy.c_str()));
	std::ifstream copy(strCopy, std::ios::binary);
	std::string strCopied((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
	EXPECT_EQ(strCopied, strData);
	// CopyFile returns false when the source is missing or when the target's folder does not
	// exist.
	EXPECT_FALSE(SharedUtility::CopyFile((dir.Path() + "/missing").c_str(), strCopy.c_str()));
	EXPECT_FALSE(SharedUtility::CopyFile(strSource.c_str(), (dir.Path() + "/no/such/dir/x").c_str()));

	std::string strNew = dir.Path() + "/newdir";
	// CreateDirectory returns 1 when it creates the folder, 2 when the folder already exists, and
	// 0 when a parent is missing, as with a/b/c.
	EXPECT_EQ(SharedUtility::CreateDirectory(strNew.c_str()), 1);
	EXPECT_EQ(SharedUtility::CreateDirectory(strNew.c_str()), 2);
	EXPECT_EQ(SharedUtility::CreateDirectory((dir.Path() + "/a/b/c").c_str()), 0);
	EXPECT_TRUE(SharedUtility::Exists(strNew.c_str()));
	EXPECT_FALSE(SharedUtility::Exists((dir.Path() + "/nothing").c_str()));

	// The app path ends with a slash. GetAbsolutePath fills the %s pattern with the name and
	// appends the result to that path.
	std::string strAppPath = SharedUtility::GetAppPath();
	ASSERT_FALSE(strAppPath.empty());
	EXPECT_EQ(strAppPath.back(), '/');
	EXPECT_TRUE(std::filesystem::is_directory(strAppPath));
	EXPECT_EQ(std::string(SharedUtility::GetAbsolutePath("webserver/%s", "a.nut").Get()),
	          strAppPath + "webserver/a.nut");
}

TEST(SharedUtility, CompileScript)
{
	TempDir dir;
	std::string strSource = dir.Path() + "/client.nut";
	std::string strOut = dir.Path() + "/client.nut.cnut";
	{
		std::ofstream file(strSource);
		file << "function add(a, b) { return a + b; }\n";
	}
	ASSERT_TRUE(SharedUtility::CompileScript(strSource.c_str(), strOut.c_str()));
	ASSERT_TRUE(std::filesystem::exists(strOut));
	// A closure file starts with the bytecode tag 0xFAFA.
	std::ifstream compiled(strOut, std::ios::binary);
	unsigned char tag[2] = {0, 0};
	compiled.read((char*)tag, 2);
	EXPECT_EQ(tag[0], 0xFA);
	EXPECT_EQ(tag[1], 0xFA);

	std::string strBroken = dir.Path() + "/broken.nut";
	{
		std::ofstream file(strBroken);
		file << "function broken( {\n";
	}
	// A syntax error, a missing source or an unwritable output path each make CompileScript return
	// false.
	EXPECT_FALSE(SharedUtility::CompileScript(strBroken.c_str(), (dir.Path() + "/broken.cnut").c_str()));
	EXPECT_FALSE(SharedUtility::CompileScript((dir.Path() + "/missing.nut").c_str(), (dir.Path() + "/m.cnut").c_str()));
	EXPECT_FALSE(SharedUtility::CompileScript(strSource.c_str(), (dir.Path() + "/no/such/dir/out.cnut").c_str()));
}

TEST(Itoa, Radices)
{
	char szBuffer[33];
	// Radix 10 prints a minus sign, and INT_MIN is printed in full. Radix 36 runs through the
	// digits and then the letters, so 35 is z.
	EXPECT_STREQ(itoa(-45, szBuffer, 10), "-45");
	EXPECT_STREQ(itoa(255, szBuffer, 16), "ff");
	EXPECT_STREQ(itoa(0, szBuffer, 2), "0");
	EXPECT_STREQ(itoa(5, szBuffer, 2), "101");
	EXPECT_STREQ(itoa(35, szBuffer, 36), "z");
	EXPECT_STREQ(itoa(INT_MIN, szBuffer, 10), "-2147483648");
	// Other radices show the two's-complement pattern, unsigned.
	EXPECT_STREQ(itoa(-1, szBuffer, 16), "ffffffff");
	EXPECT_STREQ(itoa(-1, szBuffer, 2), "11111111111111111111111111111111");
}

TEST(Math, Containment)
{
	CVector3 vecMin(0, 0, 0);
	CVector3 vecMax(10, 10, 10);
	// Boxes include their faces, so (10,10,10) is inside, while a point one unit past a face on z
	// is not.
	EXPECT_TRUE(Math::IsPointInArea(vecMin, vecMax, CVector3(5, 5, 5)));
	EXPECT_TRUE(Math::IsPointInArea(vecMin, vecMax, CVector3(10, 10, 10)));
	EXPECT_FALSE(Math::IsPointInArea(vecMin, vecMax, CVector3(5, 5, 11)));
	EXPECT_FALSE(Math::IsPointInArea(vecMin, vecMax, CVector3(5, 5, -1)));
	// Reversed corners contain nothing.
	EXPECT_FALSE(Math::IsPointInArea(vecMax, vecMin, CVector3(5, 5, 5)));

	// The flat overload takes two corners and then the point: x = 10 on the edge counts, but 10.5
	// does not.
	EXPECT_TRUE(Math::IsPointInArea(0, 0, 10, 10, 10, 0));
	EXPECT_FALSE(Math::IsPointInArea(0, 0, 10, 10, 10.5f, 0));

	// The ball test is strict. At (3, 3.9) the distance is sqrt(9 + 15.21) ≈ 4.92, inside radius
	// 5. At (3, 4) it is exactly 5 and counts as outside, as does (0,0,5) in space.
	EXPECT_TRUE(Math::IsPointInBall(0, 0, 5, 3, 3.9f));
	EXPECT_FALSE(Math::IsPointInBall(0, 0, 5, 3, 4));
	EXPECT_FALSE(Math::IsPointInBall(CVector3(0, 0, 0), 5, CVector3(0, 0, 5)));

	// The tube measures the distance in space, so height above the base counts.
	CVector3 vecBase(0, 0, 0);
	// Neither a point straight above the base at height 6 nor one at -0.5 below it is inside.
	EXPECT_FALSE(Math::IsPointInTube(vecBase, 10, 5, CVector3(0, 0, 6)));
	EXPECT_TRUE(Math::IsPointInTube(vecBase, 10, 5, CVector3(1, 1, 2)));
	EXPECT_FALSE(Math::IsPointInTube(vecBase, 10, 5, CVector3(0, 0, -0.5f)));

	EXPECT_FLOAT_EQ(Math::GetDistanceBetweenPoints(0, 0, 3, 4), 5.0f);
	EXPECT_FLOAT_EQ(Math::GetDistanceBetweenPoints(CVector3(1, 2, 3), CVector3(1, 2, 5)), 2.0f);
}

TEST(Math, WrapClampAndValidity)
{
	// WrapAround maps into [0, 360): -30 becomes 330, 720 becomes 0 and 370 becomes 10.
	EXPECT_FLOAT_EQ(Math::WrapAround(-30, 360), 330.0f);
	EXPECT_FLOAT_EQ(Math::WrapAround(720, 360), 0.0f);
	EXPECT_FLOAT_EQ(Math::WrapAround(370, 360), 10.0f);
	// Unlerp gives where the middle value lies between the outer two, so 5 between 0 and 10 is
	// 0.5, and equal ends give 1. The clamped form limits 15 to 1 and -5 to 0, and Clamp(0, 15,
	// 10) gives 10.
	EXPECT_FLOAT_EQ(Math::Unlerp(2, 5, 2), 1.0f);
	EXPECT_FLOAT_EQ(Math::Unlerp(0, 5, 10), 0.5f);
	EXPECT_FLOAT_EQ(Math::UnlerpClamped(0, 15, 10), 1.0f);
	EXPECT_FLOAT_EQ(Math::UnlerpClamped(0, -5, 10), 0.0f);
	EXPECT_EQ(Math::Clamp(0, 15, 10), 10);
	EXPECT_EQ(Math::Clamp<unsigned char>(1, 0, 5), 1);

	float fInf = std::numeric_limits<float>::infinity();
	float fNaN = std::nanf("");
	// IsInifity is true for NaN as well as both infinities, and IsValidFloat rejects NaN. The
	// largest finite float is still valid.
	EXPECT_TRUE(Math::IsInifity(fInf));
	EXPECT_TRUE(Math::IsInifity(-fInf));
	EXPECT_TRUE(Math::IsInifity(fNaN));
	EXPECT_TRUE(Math::IsNAN(fNaN));
	EXPECT_FALSE(Math::IsValidFloat(fNaN));
	EXPECT_TRUE(Math::IsValidFloat(std::numeric_limits<float>::max()));
	EXPECT_FALSE(Math::IsValidVector(CVector3(0, fInf, 0)));
	EXPECT_TRUE(Math::IsValidVector(CVector3()));
}

TEST(CColor, Packing)
{
	CColor white;
	// A default CColor is opaque white.
	EXPECT_EQ(white.dwHexColor, 0xFFFFFFFFu);
	EXPECT_EQ(white.R, 255);

	CColor components(0x12, 0x34, 0x56, 0x78);
	// From components, the fourth one goes into the top byte, so 0x12, 0x34, 0x56, 0x78 pack as
	// 0x78123456.
	EXPECT_EQ(components.dwHexColor, 0x78123456u);

	// The bool selects the input layout: false reads ARGB and true reads RGBA. Both are stored as
	// ARGB, so RGBA 0xFF402080 becomes 0x80FF4020.
	CColor argb(0x80FF4020ul, false);
	EXPECT_EQ(argb.A, 0x80);
	EXPECT_EQ(argb.R, 0xFF);
	EXPECT_EQ(argb.G, 0x40);
	EXPECT_EQ(argb.B, 0x20);
	EXPECT_EQ(argb.dwHexColor, 0x80FF4020u);

	CColor rgba(0xFF402080ul, true);
	EXPECT_EQ(rgba.R, 0xFF);
	EXPECT_EQ(rgba.G, 0x40);
	EXPECT_EQ(rgba.B, 0x20);
	EXPECT_EQ(rgba.A, 0x80);
	EXPECT_EQ(rgba.dwHexColor, 0x80FF4020u);

	CColor copy = rgba;
	EXPECT_TRUE(copy == rgba);
}
