// Wire encoding of script values: exact bytes both ways, a decoder that survives
// hostile messages without reading past them, and lists pushed into a machine.
#include <gtest/gtest.h>

#include <cstring>
#include <squirrel.h>
#include <string>
#include <vector>

#include "BitStream.h"
#include "Scripting/CSquirrelArguments.h"

namespace
{
typedef std::vector<unsigned char> Bytes;

// Serialises one value into a fresh stream and copies out only the bytes used. Tests therefore
// compare exact wire bytes with nothing trailing after them.
Bytes Encode(const CSquirrelArgument& value)
{
	RakNet::BitStream bitStream;
	value.Serialise(&bitStream);
	const unsigned char* pData = bitStream.GetData();
	return Bytes(pData, pData + bitStream.GetNumberOfBytesUsed());
}

// Works like Encode but for a whole list, so the result starts with the list's count header that
// ListCountsUseOneTwoOrFiveBytes checks.
Bytes EncodeList(const CSquirrelArguments& list)
{
	RakNet::BitStream bitStream;
	list.Serialise(&bitStream);
	const unsigned char* pData = bitStream.GetData();
	return Bytes(pData, pData + bitStream.GetNumberOfBytesUsed());
}

// Renders bytes as upper-case hex pairs separated by single spaces, so {0x0A, 0x01} becomes "0A
// 01", the same form as the expected strings in the tables.
std::string Hex(const Bytes& bytes)
{
	std::string strHex;
	// Four chars fit the widest piece: a space, two hex digits and the terminator.
	char szByte[4];
	for (unsigned char ucByte : bytes)
	{
		snprintf(szByte, sizeof(szByte), strHex.empty() ? "%02X" : " %02X", ucByte);
		strHex += szByte;
	}
	return strHex;
}

// Decodes one value from exactly these bytes.
bool Decode(const Bytes& bytes, CSquirrelArgument& value)
{
	// The last argument true makes the stream work on its own copy of the bytes. Decode does not
	// check that every byte was read, so it reports only whether Deserialise succeeded.
	RakNet::BitStream bitStream((unsigned char*)bytes.data(), (unsigned int)bytes.size(), true);
	return value.Deserialise(&bitStream);
}

struct IntegerCase
{
	int iValue;
	const char* szBytes;
};

// Each value sits at an edge where the next value further from zero takes a longer code (239 to
// 240, 495 to 496, 66031 to 66032, -254 to -255, -65535 to -65536). Both sides of every switch are
// pinned, and the last two entries are the int extremes.
const IntegerCase g_integerCases[] = {
    {0, "03 00"},
    {1, "11"},
    {239, "FF"},
    {240, "02 00"},
    {495, "02 FF"},
    {496, "04 00 00"},
    {66031, "04 FF FF"},
    {66032, "06 00 01 01 F0"},
    {-1, "03 01"},
    {-254, "03 FE"},
    {-255, "05 00 FF"},
    {-65535, "05 FF FF"},
    {-65536, "06 FF FF 00 00"},
    {2147483647, "06 7F FF FF FF"},
    {(int)0x80000000, "06 80 00 00 00"},
};
} // namespace

TEST(ScriptValueEncoding, IntegersUseTheSmallestCodeAndDecodeBack)
{
	for (const IntegerCase& testCase : g_integerCases)
	{
		CSquirrelArgument value(testCase.iValue);
		Bytes bytes = Encode(value);
		// Compared as text, so a mismatch prints both byte sequences side by side.
		EXPECT_EQ(testCase.szBytes, Hex(bytes)) << "value " << testCase.iValue;

		CSquirrelArgument decoded;
		ASSERT_TRUE(Decode(bytes, decoded)) << "value " << testCase.iValue;
		EXPECT_EQ(OT_INTEGER, decoded.GetType());
		EXPECT_EQ(testCase.iValue, decoded.GetInteger());
	}
}

TEST(ScriptValueEncoding, SingleByteCodesDecodeAsSmallIntegers)
{
	// Code 16 is 0 (the writer never uses it for 0, the reader accepts it).
	CSquirrelArgument value;
	ASSERT_TRUE(Decode(Bytes{0x10}, value));
	EXPECT_EQ(OT_INTEGER, value.GetType());
	EXPECT_EQ(0, value.GetInteger());
	ASSERT_TRUE(Decode(Bytes{0xFF}, value));
	EXPECT_EQ(239, value.GetInteger());
}

TEST(ScriptValueEncoding, UnsignedValuesAreStoredBitForBit)
{
	// The unsigned constructor keeps the 32 bits unchanged, so 0xFFFFFFFF reads back as -1 and
	// encodes exactly as -1 does in the integer table.
	CSquirrelArgument value(0xFFFFFFFFu);
	EXPECT_EQ(-1, value.GetInteger());
	EXPECT_EQ("03 01", Hex(Encode(value)));
}

TEST(ScriptValueEncoding, ListCountsUseOneTwoOrFiveBytes)
{
	struct CountCase
	{
		size_t sCount;
		const char* szHeader;
	};
	const CountCase cases[] = {
	    {0, "00"}, {127, "7F"}, {128, "80 00"}, {32639, "FE FF"}, {32640, "FF 00 00 7F 80"},
	};

	for (const CountCase& testCase : cases)
	{
		CSquirrelArguments list;
		// Each argument pushed here is null, and a null encodes as one byte (the "01" in
		// BoolFloatNullAndContainers). The message is therefore the header plus one byte per item.
		for (size_t i = 0; i < testCase.sCount; ++i)
			list.push();
		Bytes bytes = EncodeList(list);
		std::string strHeader(testCase.szHeader);
		// Each hex byte takes three characters, but the last one has no trailing space. "80 00" is
		// 5 characters, so (5 + 1) / 3 = 2 bytes; "FF 00 00 7F 80" gives 15 / 3 = 5.
		size_t sHeaderBytes = (strHeader.size() + 1) / 3;
		ASSERT_EQ(sHeaderBytes + testCase.sCount, bytes.size()) << "count " << testCase.sCount;
		EXPECT_EQ(strHeader, Hex(Bytes(bytes.begin(), bytes.begin() + sHeaderBytes))) << "count " << testCase.sCount;

		// With false, the stream reads the vector's own buffer in place rather than a copy.
		RakNet::BitStream bitStream(bytes.data(), (unsigned int)bytes.size(), false);
		CSquirrelArguments decoded;
		ASSERT_TRUE(decoded.Deserialise(&bitStream)) << "count " << testCase.sCount;
		EXPECT_EQ(testCase.sCount, decoded.size());
	}
}

TEST(ScriptValueEncoding, StringsChooseTheirLengthFieldByByteLength)
{
	struct StringCase
	{
		size_t sLength;
		unsigned char ucCode;
		size_t sLengthBytes;
	};
	// Lengths on both sides of each field-size switch: 255 fits a one-byte length, 256 needs two,
	// and 65536 needs four.
	const StringCase cases[] = {
	    {0, 10, 1}, {255, 10, 1}, {256, 11, 2}, {65535, 11, 2}, {65536, 12, 4},
	};

	for (const StringCase& testCase : cases)
	{
		std::string strText(testCase.sLength, 'x');
		CSquirrelArgument value{String(strText)};
		Bytes bytes = Encode(value);
		ASSERT_EQ(1 + testCase.sLengthBytes + testCase.sLength, bytes.size());
		EXPECT_EQ(testCase.ucCode, bytes[0]);
		// The length, most significant byte first.
		size_t sWritten = 0;
		for (size_t i = 0; i < testCase.sLengthBytes; ++i)
			sWritten = sWritten * 256 + bytes[1 + i];
		EXPECT_EQ(testCase.sLength, sWritten);

		CSquirrelArgument decoded;
		ASSERT_TRUE(Decode(bytes, decoded));
		ASSERT_EQ(OT_STRING, decoded.GetType());
		EXPECT_EQ(strText, decoded.GetStringObject()->GetStdString());
	}
}

TEST(ScriptValueEncoding, StringBytesAreKeptExactly)
{
	// NUL bytes and "%" survive a round trip unchanged.
	std::string strText("a\0b%sc", 6);
	CSquirrelArgument value{String(strText)};
	Bytes bytes = Encode(value);
	// Code 0A, a one-byte length of 6, then the six text bytes verbatim, including the 00.
	EXPECT_EQ("0A 06 61 00 62 25 73 63", Hex(bytes));
	CSquirrelArgument decoded;
	ASSERT_TRUE(Decode(bytes, decoded));
	EXPECT_EQ(strText, decoded.GetStringObject()->GetStdString());
}

TEST(ScriptValueEncoding, BoolFloatNullAndContainers)
{
	EXPECT_EQ("07", Hex(Encode(CSquirrelArgument(true))));
	EXPECT_EQ("08", Hex(Encode(CSquirrelArgument(false))));
	EXPECT_EQ("01", Hex(Encode(CSquirrelArgument())));
	// 1.5f is written as its IEEE 754 bits, most significant byte first.
	EXPECT_EQ("09 3F C0 00 00", Hex(Encode(CSquirrelArgument(1.5f))));

	CSquirrelArguments* pTable = new CSquirrelArguments();
	pTable->push("a");
	pTable->push(1);
	// The flag picks the container: false gives code 0D here and true gives 0E below. The count 02
	// counts the key and the value as separate entries, which is why an odd table count is
	// rejected in the hostile cases.
	EXPECT_EQ("0D 02 0A 01 61 11", Hex(Encode(CSquirrelArgument(pTable, false))));

	CSquirrelArguments* pArray = new CSquirrelArguments();
	pArray->push(true);
	pArray->push(-1);
	EXPECT_EQ("0E 02 07 03 01", Hex(Encode(CSquirrelArgument(pArray, true))));
}

TEST(ScriptValueEncoding, NestedListRoundTrip)
{
	CSquirrelArguments inner;
	inner.push(300);
	inner.push("x");
	inner.push(2.25f);
	CSquirrelArguments table;
	table.push("list");
	table.push(inner, true);
	table.push(7);
	table.push(false);

	CSquirrelArguments list;
	list.push("onSomething");
	list.push(table, false);
	list.push();
	list.push(-70000);

	Bytes bytes = EncodeList(list);
	RakNet::BitStream bitStream(bytes.data(), (unsigned int)bytes.size(), false);
	CSquirrelArguments decoded;
	ASSERT_TRUE(decoded.Deserialise(&bitStream));
	// Re-encoding the decoded list must reproduce the original bytes exactly, which checks
	// nesting, types and order in one comparison.
	EXPECT_EQ(Hex(bytes), Hex(EncodeList(decoded)));
	ASSERT_EQ(4u, decoded.size());
	// The decoder must consume the whole message, leaving no byte unread.
	EXPECT_EQ(0u, bitStream.GetNumberOfUnreadBits() / 8);
}

TEST(ScriptValueDecoding, HostileMessagesStopDecodingWithoutOverRead)
{
	struct HostileCase
	{
		const char* szWhat;
		Bytes bytes;
	};

	// A one-element list holding forty one-element arrays nested inside each other, ending in a
	// small integer. This is deeper than the nesting accepted in NestingUpToTheBoundIsAccepted.
	Bytes deepNesting;
	deepNesting.push_back(1);
	for (int i = 0; i < 40; ++i)
	{
		deepNesting.push_back(14);
		deepNesting.push_back(1);
	}
	deepNesting.push_back(0x11);

	// Each message trips a different check: an unknown type code, a count or length larger than
	// the bytes left, a field cut short, a table count that cannot pair keys with values, excess
	// depth, or no bytes at all.
	const HostileCase cases[] = {
	    {"type code 0", Bytes{1, 0}},
	    {"type code 15", Bytes{1, 15}},
	    {"count past the end", Bytes{5, 0x11}},
	    {"u32 count past the end", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11}},
	    {"two-byte count cut short", Bytes{0x80}},
	    {"string length past the end", Bytes{1, 10, 200, 'a', 'b'}},
	    {"u32 string length past the end", Bytes{1, 12, 0xFF, 0xFF, 0xFF, 0xF0, 'a'}},
	    {"u16 length cut short", Bytes{1, 11, 0x01}},
	    {"integer cut short", Bytes{1, 6, 0x00, 0x01}},
	    {"float cut short", Bytes{1, 9, 0x3F}},
	    {"table with an odd entry count", Bytes{1, 13, 3, 0x11, 0x12, 0x13}},
	    {"nested list past the end", Bytes{1, 14, 9, 0x11}},
	    {"nesting deeper than the bound", deepNesting},
	    {"empty message", Bytes{}},
	};

	for (const HostileCase& testCase : cases)
	{
		// The message lives in a buffer of exactly its size: an over-read shows
		// under the sanitizers and valgrind, and the read offset must stay inside.
		Bytes copy = testCase.bytes;
		RakNet::BitStream bitStream(copy.data(), (unsigned int)copy.size(), false);
		CSquirrelArguments decoded;
		EXPECT_FALSE(decoded.Deserialise(&bitStream)) << testCase.szWhat;
		// Even when decoding fails, the read offset must not move past the last bit of the
		// message.
		EXPECT_LE(bitStream.GetReadOffset(), (RakNet::BitSize_t)(copy.size() * 8)) << testCase.szWhat;
	}
}

TEST(ScriptValueDecoding, NestingUpToTheBoundIsAccepted)
{
	// 31 arrays inside the top-level list still decode.
	Bytes bytes;
	bytes.push_back(1);
	// Same shape as the deep hostile case, but with SQARG_MAX_DEPTH - 1 arrays. Together with the
	// top-level list, this depth must still be accepted.
	for (int i = 0; i < SQARG_MAX_DEPTH - 1; ++i)
	{
		bytes.push_back(14);
		bytes.push_back(1);
	}
	bytes.push_back(0x11);
	RakNet::BitStream bitStream(bytes.data(), (unsigned int)bytes.size(), false);
	CSquirrelArguments decoded;
	EXPECT_TRUE(decoded.Deserialise(&bitStream));
}

TEST(ScriptValueCopies, CopiesAreDeepAndPopTakesTheFirst)
{
	CSquirrelArguments list;
	list.push("first");
	CSquirrelArguments inner;
	inner.push(5);
	list.push(inner, true);

	CSquirrelArguments copy(list);
	// Resetting the source right after copying shows that the copy holds its own values, including
	// the nested array read below.
	list.reset();
	ASSERT_EQ(2u, copy.size());
	// pop removes from the front, so the first value pushed comes out first and the array moves to
	// the front.
	CSquirrelArgument first = copy.pop();
	EXPECT_STREQ("first", first.GetString());
	ASSERT_EQ(1u, copy.size());
	ASSERT_NE(nullptr, copy.front()->GetArray());
	EXPECT_EQ(5, copy.front()->GetArray()->front()->GetInteger());
	// Popping an empty list yields a null value.
	EXPECT_EQ(OT_NULL, CSquirrelArguments().pop().GetType());
	// A bool true is not the integer 1.
	EXPECT_EQ(0, CSquirrelArgument(true).GetInteger());
}

TEST(ScriptValueCopies, MovesTakeTheValueAndLeaveNull)
{
	CSquirrelArgument text("moved text");
	CSquirrelArgument taken(std::move(text));
	EXPECT_STREQ("moved text", taken.GetString());
	EXPECT_EQ(OT_NULL, text.GetType());

	// The value taken may sit inside the one it replaces.
	CSquirrelArguments inner;
	inner.push("inner text");
	CSquirrelArguments outer;
	outer.push(inner, true);
	CSquirrelArgument holder(outer, false);
	CSquirrelArgument* pNested = holder.GetArray()->front()->GetArray()->front();
	// Source and destination overlap here: the moved value lives inside holder's own nested array.
	// The test expects the string to survive the assignment that replaces holder's contents.
	holder = std::move(*pNested);
	EXPECT_STREQ("inner text", holder.GetString());

	CSquirrelArgument number(5);
	number = std::move(holder);
	EXPECT_STREQ("inner text", number.GetString());
	EXPECT_EQ(OT_NULL, holder.GetType());
}

TEST(ScriptValuePush, ListsLongerThanTheStackGetRoomFirst)
{
	// The interpreter's push does not grow a machine's stack (1024 slots at first, as
	// the server opens them): 4000 values overran it before room was made.
	HSQUIRRELVM pVM = sq_open(1024);
	CSquirrelArguments list;
	for (int i = 0; i < 4000; ++i)
		list.push(i);
	CSquirrelArguments inner;
	inner.push("last");
	list.push(inner, true);

	ASSERT_TRUE(list.push_to_vm(pVM));
	// The 4000 integers plus the one array make 4001 slots.
	ASSERT_EQ(4001, sq_gettop(pVM));
	SQInteger iValue = -1;
	// Stack indexes start at 1, so slot 4000 holds the last integer pushed, 3999.
	ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(pVM, 4000, &iValue)));
	EXPECT_EQ(3999, iValue);
	// Index -1 is the top of the stack: the nested list arrived there as an array.
	EXPECT_EQ(OT_ARRAY, sq_gettype(pVM, -1));
	sq_close(pVM);
}
