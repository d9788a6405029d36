// The query reply's byte layout, built from fixed values.
#include <gtest/gtest.h>

#include <string>

#include "Discovery/CQuery.h"

namespace
{
// Each int is cast through unsigned char, so 0..255 become one raw byte each; used to spell length
// bytes and flags.
std::string Bytes(std::initializer_list<int> values)
{
	std::string out;
	for (int value : values)
		out += (char)(unsigned char)value;
	return out;
}

// A small fixed server: "Srv", 0 of 32 players, mode "DM", no password, season byte 1. Each test
// changes only the fields it checks.
SQueryReplyData BaseData()
{
	SQueryReplyData data;
	data.strHostName = "Srv";
	data.iPlayerCount = 0;
	data.iMaxPlayers = 32;
	data.strGameModeText = "DM";
	data.bPassworded = false;
	data.bSummer = true;
	return data;
}
} // namespace

TEST(QueryReply, NoPlayersEndsWithSeasonRightAfterPassword)
{
	// Every text field has a leading byte of its length plus one: "Srv" is 4, "0" is 2, "32" is 3.
	// The password byte 0 and the season byte 1 follow with no player entries.
	std::string expected = "QRVT" + Bytes({4}) + "Srv" + Bytes({2}) + "0" + Bytes({3}) + "32" + Bytes({3}) + "DM" +
	                       Bytes({0}) + Bytes({1});
	EXPECT_EQ(CQuery::BuildReply(BaseData()), expected);
}

TEST(QueryReply, PlayersFollowInGivenOrderWithoutTerminators)
{
	SQueryReplyData data = BaseData();
	data.iPlayerCount = 2;
	data.bPassworded = true;
	data.bSummer = false;
	data.nicks = {String("Ann"), String("Bo%s")};

	// Nicknames follow the password byte in the given order, each with its own length-plus-one
	// byte. "Bo%s" appears literally, and bSummer false gives season byte 0.
	std::string expected = "QRVT" + Bytes({4}) + "Srv" + Bytes({2}) + "2" + Bytes({3}) + "32" + Bytes({3}) + "DM" +
	                       Bytes({1}) + Bytes({4}) + "Ann" + Bytes({5}) + "Bo%s" + Bytes({0});
	EXPECT_EQ(CQuery::BuildReply(data), expected);
}

TEST(QueryReply, EmptyGameModeIsLengthByteOneAlone)
{
	SQueryReplyData data = BaseData();
	data.strGameModeText = "";
	std::string reply = CQuery::BuildReply(data);
	// An empty mode leaves only the length byte 1, directly followed by password 0 and season 1.
	std::string expected =
	    "QRVT" + Bytes({4}) + "Srv" + Bytes({2}) + "0" + Bytes({3}) + "32" + Bytes({1}) + Bytes({0, 1});
	EXPECT_EQ(reply, expected);
}

TEST(QueryReply, LengthBytesWrapModulo256)
{
	SQueryReplyData data = BaseData();
	data.strHostName = String(std::string(255, 'n'));
	// Longer than a length byte can say: sent cut to 255 bytes, so the reply stays readable.
	data.strGameModeText = String(std::string(300, 'g'));
	// 256 + 1 = 257 wraps to length byte 1, and all 256 bytes still follow.
	data.nicks = {String(std::string(256, 'p'))};
	data.iPlayerCount = 1;

	std::string reply = CQuery::BuildReply(data);
	size_t sOffset = 4;
	ASSERT_EQ((unsigned char)reply[sOffset], 0); // 255 + 1
	EXPECT_EQ(reply.substr(sOffset + 1, 255), std::string(255, 'n'));
	sOffset += 1 + 255;
	EXPECT_EQ(reply.substr(sOffset, 2), Bytes({2}) + "1");
	sOffset += 2;
	EXPECT_EQ(reply.substr(sOffset, 3), Bytes({3}) + "32");
	sOffset += 3;
	ASSERT_EQ((unsigned char)reply[sOffset], 0); // 255 + 1
	EXPECT_EQ(reply.substr(sOffset + 1, 255), std::string(255, 'g'));
	sOffset += 1 + 255;
	EXPECT_EQ((unsigned char)reply[sOffset++], 0); // password
	ASSERT_EQ((unsigned char)reply[sOffset], 1);   // 256 + 1
	EXPECT_EQ(reply.substr(sOffset + 1, 256), std::string(256, 'p'));
	sOffset += 1 + 256;
	EXPECT_EQ((unsigned char)reply[sOffset++], 1); // season
	EXPECT_EQ(reply.size(), sOffset);
}

TEST(QueryReply, NegativeAndLargeNumbersAreDecimalText)
{
	SQueryReplyData data = BaseData();
	data.iMaxPlayers = -5;
	data.iPlayerCount = 1000;
	std::string reply = CQuery::BuildReply(data);
	// 1000 becomes "1000" with length byte 5, and -5 becomes "-5" with length byte 3.
	EXPECT_NE(reply.find(Bytes({5}) + "1000" + Bytes({3}) + "-5"), std::string::npos);
}

TEST(QueryRequest, OnlyDatagramsStartingWithTheTagAreQueries)
{
	struct SCase
	{
		std::string strData;
		bool bQuery;
	} cases[] = {
	    {"QRVT", true},
	    {"QRVTanything after the tag", true},
	    {std::string("QRVT\0\0", 6), true},
	    {"QRV", false},
	    {"", false},
	    {"qrvt", false},
	    {"XQRVT", false},
	    {"QRVU", false},
	};
	for (const SCase& c : cases)
		EXPECT_EQ(CQuery::IsQuery(c.strData.data(), (int)c.strData.size()), c.bQuery) << c.strData;
	// A query needs its first four bytes to be the exact, case-sensitive tag; later bytes, even
	// NULs, don't matter. A null pointer is no query even with length 4.
	EXPECT_FALSE(CQuery::IsQuery(nullptr, 4));
}
