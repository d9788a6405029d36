/*
 * Checks the String class through its public methods. Plain text given to the constructor, to
 * assignment or to Set is copied as it is, even when it holds '%' directives. The formatting
 * constructor, Format and AppendF expand those directives and keep at most 8191 characters.
 * Searches give String::nPos on a miss, Substitute and split have fixed rules for repeats and
 * empty pieces, and the numeric and editing helpers clamp offsets that fall outside the text
 * instead of failing.
 */
#include <gtest/gtest.h>

#include <string>

#include "CString.h"

TEST(String, DataTextIsNeverAFormat)
{
	// A nickname or chat line holding "%" directives must be copied, not formatted
	// (a "%n" or "%s" read as a format would crash the server).
	const char* szData[] = {"100%s", "%n%n%n%n", "%d %x %p", "50% off", "%"};
	// Each text goes through all three copying paths: the one-argument constructor, operator= and
	// Set. If any of them read the text as a format, "100%s" or "%d %x %p" would come out changed
	// and the comparison would fail.
	for (const char* szText : szData)
	{
		EXPECT_STREQ(String(szText).Get(), szText);
		String strAssigned;
		strAssigned = szText;
		EXPECT_STREQ(strAssigned.Get(), szText);
		String strSet;
		strSet.Set(szText);
		EXPECT_STREQ(strSet.Get(), szText);
	}

	// Data texts longer than the formatting buffer are not cut either.
	std::string strLong(10000, 'y');
	// 10000 is more than the 8191 characters the formatting constructor keeps below, so this shows
	// the one-argument constructor does not apply that cut.
	EXPECT_EQ(String(strLong.c_str()).GetLength(), 10000u);
}

TEST(String, FormattingConstructor)
{
	// A null format gives an empty string, not a failure.
	EXPECT_STREQ(String(nullptr).Get(), "");
	EXPECT_TRUE(String(nullptr).IsEmpty());
	EXPECT_STREQ(String("%d-%s", 7, "x").Get(), "7-x");

	// String arguments go to the format as their text.
	String strName("%s");
	// strName holds "%s" but is passed as an argument, not as the format, so its text is placed
	// unchanged. Both a String and a std::string are accepted as arguments here.
	EXPECT_STREQ(String("[%s] %s", strName, std::string("b")).Get(), "[%s] b");

	// The formatting constructor keeps at most 8191 characters.
	std::string strLong(10000, 'z');
	String strCut("%s", strLong.c_str());
	// The cut keeps the first 8191 characters, not the last ones, as the substr comparison on the
	// next line checks.
	EXPECT_EQ(strCut.GetLength(), 8191u);
	EXPECT_EQ(strCut.GetStdString(), strLong.substr(0, 8191));

	String strFormat;
	strFormat.Format("%s", strLong.c_str());
	EXPECT_EQ(strFormat.GetLength(), 8191u);

	String strAppend("ab");
	// "%%" in the format gives a single '%', so "ab" followed by "50%" makes "ab50%".
	strAppend.AppendF("%d%%", 50);
	EXPECT_STREQ(strAppend.Get(), "ab50%");
	// A null format appends nothing and leaves the existing text as it was.
	strAppend.AppendF(nullptr);
	EXPECT_STREQ(strAppend.Get(), "ab50%");
}

TEST(String, NotFoundIsNPos)
{
	// The value is fixed at 4294967295 after the cast to size_t, so any change to nPos's
	// definition shows up here.
	EXPECT_EQ(String::nPos, (size_t)4294967295u);
	String strText("abcabc");
	EXPECT_EQ(strText.Find("zz"), String::nPos);
	EXPECT_EQ(strText.Find('z'), String::nPos);
	// From offset 4 only "bc" is left, which is too short to hold "abc", so the result is a miss.
	EXPECT_EQ(strText.Find("abc", 4), String::nPos);
	EXPECT_EQ(strText.FindLastIndexOf("xyz"), String::nPos);
	EXPECT_EQ(strText.FindLastIndexOf('q'), String::nPos);
	// Starting at offset 1 skips the first "abc", so the second one at index 3 is found.
	EXPECT_EQ(strText.Find("abc", 1), 3u);
	EXPECT_EQ(strText.Find(String("ca")), 2u);
	// A start offset of nPos lies past the end and also gives nPos.
	EXPECT_EQ(strText.Find("abc", String::nPos), String::nPos);
}

TEST(String, FindLastIndexOfSearchesASetOfCharacters)
{
	String strText("axbyc");
	// A string argument is a set of characters, not a substring to match. In "axbyc", 'x' is at 1
	// and 'y' is at 3, so the last match of either is 3.
	EXPECT_EQ(strText.FindLastIndexOf("xy", String::nPos), 3u);
	// The second argument limits the search from the right. Up to index 2, only 'x' at 1
	// qualifies.
	EXPECT_EQ(strText.FindLastIndexOf("xy", 2), 1u);
	EXPECT_EQ(strText.FindLastIndexOf(String("yx")), 3u);
	EXPECT_EQ(strText.FindLastIndexOf('a'), 0u);
	// The last '/' or '\\' in a path: the slash before "server.nut" is at index 14.
	EXPECT_EQ(String("resources/race/server.nut").FindLastIndexOf("/\\"), 14u);
}

TEST(String, SubstituteRestartsFromTheBeginning)
{
	struct SCase
	{
		const char* szText;
		const char* szSearch;
		const char* szSubstitute;
		const char* szExpected;
		unsigned int uiCount;
	};
	// Each case gives the text, search, substitute, result and replacement count. "aab" becomes
	// "ab" and then "b", two replacements. "....//x" likewise needs two removals of "../" to leave
	// "x".
	const SCase cases[] = {
	    {"aab", "ab", "b", "b", 2},     {"a.b.c.", ".", "", "abc", 3},           {"hello", "x", "y", "hello", 0},
	    {"....//x", "../", "", "x", 2}, {"a%sb", "%s", "[name]", "a[name]b", 1},
	};
	for (const SCase& c : cases)
	{
		String strText(c.szText);
		EXPECT_EQ(strText.Substitute(c.szSearch, String(c.szSubstitute)), c.uiCount) << c.szText;
		EXPECT_STREQ(strText.Get(), c.szExpected) << c.szText;
	}

	String strBytes("x-y-z-");
	// The single-byte overload with an empty substitute removes every '-', three here.
	EXPECT_EQ(strBytes.Substitute((unsigned char)'-', String()), 3u);
	EXPECT_STREQ(strBytes.Get(), "xyz");
}

TEST(String, SubstituteThatReintroducesTheSearchTextEnds)
{
	// Rescanning would loop forever here; each original occurrence is replaced once.
	String strText("a-b-c");
	// The substitute "--" contains the search text "-", yet the count is 2, one for each hyphen of
	// "a-b-c".
	EXPECT_EQ(strText.Substitute("-", String("--")), 2u);
	EXPECT_STREQ(strText.Get(), "a--b--c");
}

TEST(String, SplitKeepsEmptyPieces)
{
	struct SCase
	{
		const char* szText;
		std::vector<std::string> expected;
	};
	// An empty text gives one empty piece, and a trailing or lone separator adds an empty piece
	// after it. '%' inside pieces is kept as it is.
	const SCase cases[] = {
	    {"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}}, {"", {""}}, {",", {"", ""}}, {"100%s,%n", {"100%s", "%n"}},
	};
	for (const SCase& c : cases)
	{
		std::vector<String> pieces = String(c.szText).split(',');
		ASSERT_EQ(pieces.size(), c.expected.size()) << c.szText;
		for (size_t i = 0; i < pieces.size(); i++)
			EXPECT_EQ(pieces[i].GetStdString(), c.expected[i]) << c.szText;
	}

	std::vector<String> blank = String(" a").split(' ');
	ASSERT_EQ(blank.size(), 2u);
	EXPECT_STREQ(blank[0].Get(), "");
	EXPECT_STREQ(blank[1].Get(), "a");

	// The string overload splits on the whole "::". "::::" is two separators in a row and yields
	// exactly one empty piece.
	std::vector<String> multi = String("a::b::::c").split("::");
	ASSERT_EQ(multi.size(), 4u);
	EXPECT_STREQ(multi[0].Get(), "a");
	EXPECT_STREQ(multi[1].Get(), "b");
	EXPECT_STREQ(multi[2].Get(), "");
	EXPECT_STREQ(multi[3].Get(), "c");
}

TEST(String, ToBoolean)
{
	// " 1" and "1abc" count as true, as do TRUE, true and True. "true " with a trailing blank,
	// "2", "yes" and "-1" count as false.
	for (const char* szTrue : {"1", " 1", "1abc", "TRUE", "true", "True"})
		EXPECT_TRUE(String(szTrue).ToBoolean()) << szTrue;
	for (const char* szFalse : {"2", "yes", "true ", "", "0", "-1"})
		EXPECT_FALSE(String(szFalse).ToBoolean()) << szFalse;
}

TEST(String, NumberConversions)
{
	struct SCase
	{
		float fValue;
		const char* szExpected;
	};
	// The expected texts are what %g with six significant digits prints: 1234567 becomes
	// "1.23457e+06", and 0.1f prints as "0.1".
	const SCase cases[] = {
	    {3.0f, "3"},   {0.5f, "0.5"},           {1234567.0f, "1.23457e+06"},
	    {0.1f, "0.1"}, {100000000.0f, "1e+08"}, {-2.25f, "-2.25"},
	};
	for (const SCase& c : cases)
	{
		String strValue;
		strValue.FromFloat(c.fValue);
		EXPECT_STREQ(strValue.Get(), c.szExpected);
	}

	String strInteger;
	strInteger.FromInteger(-45);
	EXPECT_STREQ(strInteger.Get(), "-45");
	// ToInteger skips leading blanks and stops at the first non-digit, so "  -12abc" gives -12 and
	// "abc" gives 0.
	EXPECT_EQ(String("  -12abc").ToInteger(), -12);
	EXPECT_EQ(String("abc").ToInteger(), 0);
	EXPECT_FLOAT_EQ(String("2.5x").ToFloat(), 2.5f);
	String strBool;
	strBool.FromBoolean(false);
	EXPECT_STREQ(strBool.Get(), "false");
}

TEST(String, EditingAndOffsets)
{
	String strText("hello");
	// Truncating to a length beyond the text leaves it unchanged.
	strText.Truncate(10);
	EXPECT_STREQ(strText.Get(), "hello");
	strText.Truncate(4);
	EXPECT_STREQ(strText.Get(), "hell");

	String strResize("abcdef");
	strResize.Resize(3);
	EXPECT_STREQ(strResize.Get(), "abc");
	// Growing with Resize raises the length to 5, and the added positions read as zero bytes, as
	// GetChar(4) shows.
	strResize.Resize(5);
	EXPECT_EQ(strResize.GetLength(), 5u);
	EXPECT_EQ(strResize.GetChar(4), 0);

	String strChars("abc");
	// GetChar at or past the end returns 0, and SetChar there is ignored.
	EXPECT_EQ(strChars.GetChar(3), 0);
	strChars.SetChar(3, 'x');
	EXPECT_STREQ(strChars.Get(), "abc");
	strChars.SetChar(1, 'X');
	EXPECT_STREQ(strChars.Get(), "aXc");

	String strEdit("world");
	strEdit.Insert(0, "hello ");
	EXPECT_STREQ(strEdit.Get(), "hello world");
	// Erase clamps a count that runs past the end: 100 characters from index 5 just removes "
	// world".
	strEdit.Erase(5, 100);
	EXPECT_STREQ(strEdit.Get(), "hello");
	EXPECT_STREQ(strEdit.substr(1, 3).Get(), "ell");
	EXPECT_STREQ(strEdit.substr(2).Get(), "llo");
	// substr at exactly the length gives an empty string.
	EXPECT_STREQ(strEdit.substr(5).Get(), "");

	String strAppend;
	// Append ignores null and takes at most the given count: 3 characters of "abcdef", and both of
	// "xy" though 10 were asked for. Appending a zero byte adds nothing, so only '!' follows.
	strAppend.Append(nullptr);
	strAppend.Append("abcdef", 3);
	strAppend.Append("xy", 10);
	strAppend += (unsigned char)0;
	strAppend += '!';
	EXPECT_STREQ(strAppend.Get(), "abcxy!");

	String strSet("keep");
	// Set(nullptr) keeps the old text, while the formatting constructor turns null into an empty
	// string.
	strSet.Set(nullptr);
	EXPECT_STREQ(strSet.Get(), "keep");
	strSet.Set("abcdef", 2);
	EXPECT_STREQ(strSet.Get(), "ab");

	String strChar;
	strChar = (unsigned char)'q';
	EXPECT_STREQ(strChar.Get(), "q");
	// Assigning the zero byte empties the string.
	strChar = (unsigned char)0;
	EXPECT_TRUE(strChar.IsEmpty());

	String strCase("MiXeD");
	EXPECT_STREQ(strCase.ToLower().Get(), "mixed");
	EXPECT_STREQ(strCase.ToUpper().Get(), "MIXED");
}

TEST(String, ComparisonAndCopies)
{
	String strA("abc");
	// The copy is independent: changing strB leaves strA as "abc".
	String strB(strA);
	strB.SetChar(0, 'x');
	EXPECT_STREQ(strA.Get(), "abc");
	EXPECT_TRUE(strA == "abc");
	EXPECT_TRUE("abc" == strA);
	EXPECT_FALSE(strA == "ABC");
	// ICompare ignores case and returns 0 for a match. Compare returns a negative or positive
	// value depending on the order.
	EXPECT_EQ(strA.ICompare("ABC"), 0);
	EXPECT_LT(strA.Compare("abd"), 0);
	EXPECT_GT(strA.Compare(String("abb")), 0);
	EXPECT_STREQ((strA + "-" + strB).Get(), "abc-xbc");
}
