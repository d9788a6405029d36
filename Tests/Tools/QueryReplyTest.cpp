// Reading query replies in qrvt-query: the fields, a player list cut to one datagram,
// and datagrams that are not replies, each named by field and byte offset.
#include <gtest/gtest.h>

#include "CQueryReply.h"

namespace
{
// A length-prefixed text as the reply carries it: one byte holding the text's length plus one,
// then the text. Example: Field("Bob") is "\x04Bob". The & 0xFF turns a 255-byte text's 256 into
// 0.
std::string Field(const std::string& strText)
{
	return std::string(1, (char)(unsigned char)((strText.size() + 1) & 0xFF)) + strText;
}

std::string Reply(const std::string& strName, const std::string& strCount, const std::string& strMax,
                  const std::string& strMode, char cPassword, const std::vector<std::string>& nicks,
                  const std::string& strEnd)
{
	// Layout: the "QRVT" tag, then name, player count, player limit and mode as fields, then one
	// raw password byte and one field per listed nickname. strEnd adds the season byte ("\x01"
	// summer, '\0' winter) or nothing.
	std::string strReply = "QRVT" + Field(strName) + Field(strCount) + Field(strMax) + Field(strMode) + cPassword;
	for (const std::string& strNick : nicks)
		strReply += Field(strNick);
	return strReply + strEnd;
}
} // namespace

TEST(QueryReply, ReadsEveryField)
{
	SQueryReply reply;
	std::string strError;
	// The count "2" matches the two nicknames, so the list is not cut. The trailing 1 reads as
	// summer.
	ASSERT_TRUE(
	    CQueryReply::Parse(Reply("Quorvant", "2", "32", "Race", 1, {"Alice", "Bob"}, "\x01"), &reply, &strError))
	    << strError;
	EXPECT_EQ(reply.strHostName, "Quorvant");
	EXPECT_EQ(reply.strPlayers, "2");
	EXPECT_EQ(reply.strMaxPlayers, "32");
	EXPECT_EQ(reply.strGameMode, "Race");
	EXPECT_TRUE(reply.bPassworded);
	EXPECT_TRUE(reply.bHasSeason);
	EXPECT_TRUE(reply.bSummer);
	EXPECT_EQ(reply.nicks, (std::vector<std::string>{"Alice", "Bob"}));
	EXPECT_FALSE(reply.bPlayerListCut);
}

TEST(QueryReply, EdgesOfTheFormat)
{
	struct SCase
	{
		const char* szWhat;
		std::string strDatagram;
		std::string strName;
		std::string strMode;
		std::vector<std::string> nicks;
		bool bCut;
		bool bHasSeason;
		bool bSummer;
	};
	// 255 is the longest text a length byte can announce, with 0 standing for it.
	std::string strLongName(255, 'N');
	// bCut is expected whenever the count exceeds the nicknames present: 5 with two listed, 3 with
	// none. With no byte after the list, both season flags are false.
	const SCase cases[] = {
	    {"empty server, winter",
	     Reply("S", "0", "16", "Unknown", 0, {}, std::string(1, '\0')),
	     "S",
	     "Unknown",
	     {},
	     false,
	     true,
	     false},
	    // A length byte of 0 stands for 255 bytes, not for the empty text.
	    {"255-byte name",
	     "QRVT" + std::string(1, '\0') + strLongName + Field("0") + Field("2") + Field("M") + '\0' + '\x01',
	     strLongName,
	     "M",
	     {},
	     false,
	     true,
	     true},
	    {"empty game mode", Reply("S", "1", "2", "", 0, {"A"}, "\x01"), "S", "", {"A"}, false, true, true},
	    // The responder lists as many players as fit in one datagram; the count stays true.
	    {"list cut to fit",
	     Reply("S", "5", "8", "M", 0, {"Alice", "Bob"}, "\x01"),
	     "S",
	     "M",
	     {"Alice", "Bob"},
	     true,
	     true,
	     true},
	    {"every player cut", Reply("S", "3", "8", "M", 0, {}, "\x01"), "S", "M", {}, true, true, true},
	    {"no season byte", Reply("S", "1", "8", "M", 0, {"Al"}, ""), "S", "M", {"Al"}, false, false, false},
	};
	for (const SCase& test : cases)
	{
		SCOPED_TRACE(test.szWhat);
		SQueryReply reply;
		std::string strError;
		ASSERT_TRUE(CQueryReply::Parse(test.strDatagram, &reply, &strError)) << strError;
		EXPECT_EQ(reply.strHostName, test.strName);
		EXPECT_EQ(reply.strGameMode, test.strMode);
		EXPECT_EQ(reply.nicks, test.nicks);
		EXPECT_EQ(reply.bPlayerListCut, test.bCut);
		EXPECT_EQ(reply.bHasSeason, test.bHasSeason);
		EXPECT_EQ(reply.bSummer, test.bSummer);
	}
}

TEST(QueryReply, UnreadableDatagramsNameTheFieldAndOffset)
{
	struct SCase
	{
		std::string strDatagram;
		const char* szError;
	};
	// Offsets follow the layout. The tag fills bytes 0-3, so the name's length byte is at 4.
	// Field("S") takes 4-5, so the count starts at 6. "0" takes 6-7, so the limit starts at 8.
	// Four two-byte fields end at 12, where the password byte sits. "Alice" then fills 13-18, so
	// nickname 2, or the end of a one-player reply, starts at 19. Field("Bob") plus the season
	// byte makes the 5 bytes that follow.
	const SCase cases[] = {
	    {"", "tag at byte 0: the datagram does not start with \"QRVT\""},
	    {"QRVX\x02S", "tag at byte 0: the datagram does not start with \"QRVT\""},
	    {"QRVT", "server name at byte 4: the datagram ends before its length byte"},
	    {"QRVT\x09Short", "server name at byte 4: its length byte announces 8 bytes, 5 are left"},
	    {"QRVT" + Field("S") + Field("x1") + Field("2") + Field("M") + '\0' + '\x01',
	     "player count at byte 6: \"x1\" is not a count"},
	    {"QRVT" + Field("S") + Field("-1") + Field("2") + Field("M") + '\0' + '\x01',
	     "player count at byte 6: \"-1\" is not a count"},
	    {"QRVT" + Field("S") + Field("0") + Field("") + Field("M") + '\0' + '\x01',
	     "player limit at byte 8: \"\" is not a number"},
	    {"QRVT" + Field("S") + Field("0") + Field("2") + Field("M"),
	     "password flag at byte 12: the datagram ends before it"},
	    {Reply("S", "2", "8", "M", 0, {"Alice"}, std::string("\x09") + "Bo" + '\x01'),
	     "nickname 2 at byte 19: its length byte announces 8 bytes, 3 are left"},
	    {Reply("S", "1", "8", "M", 0, {"Alice", "Bob"}, "\x01"),
	     "end of reply at byte 19: 5 bytes follow the 1 nicknames the count announces"},
	};
	for (const SCase& test : cases)
	{
		SCOPED_TRACE(test.szError);
		SQueryReply reply;
		std::string strError;
		EXPECT_FALSE(CQueryReply::Parse(test.strDatagram, &reply, &strError));
		EXPECT_EQ(strError, test.szError);
	}
}

TEST(QueryReply, OutputFormsKeepServerTextHarmless)
{
	SQueryReply reply;
	std::string strError;
	// A name with a terminal escape, a quote and a byte that is not UTF-8; a UTF-8 nickname.
	ASSERT_TRUE(CQueryReply::Parse(Reply("A\x1b[2J\"B\xff", "2", "4", "M\\", 0, {"J\xc3\xbcrgen", "x"}, "\x01"), &reply,
	                               &strError))
	    << strError;

	// The text form writes the escape byte as \x1B and doubles the mode's backslash. It leaves the
	// quote and the non-UTF-8 byte as they are.
	EXPECT_EQ(CQueryReply::FormatText(reply, "127.0.0.1:7777"), "Server:    A\\x1B[2J\"B\xff\n"
	                                                            "Address:   127.0.0.1:7777\n"
	                                                            "Players:   2 / 4\n"
	                                                            "Mode:      M\\\\\n"
	                                                            "Password:  no\n"
	                                                            "Season:    summer\n"
	                                                            "  J\xc3\xbcrgen\n"
	                                                            "  x\n");
	EXPECT_EQ(CQueryReply::FormatJson(reply, "127.0.0.1:7777"),
	          "{\"address\":\"127.0.0.1:7777\",\"name\":\"A\\u001b[2J\\\"B\\ufffd\",\"players\":2,\"maxPlayers\":4,"
	          "\"mode\":\"M\\\\\",\"password\":false,\"season\":\"summer\",\"playerList\":[\"J\xc3\xbcrgen\",\"x\"],"
	          "\"playerListComplete\":true}\n");

	// Count 7 with one nickname and a 0 season byte: password yes, winter, and a cut list.
	ASSERT_TRUE(CQueryReply::Parse(Reply("S", "7", "8", "M", 1, {"Al"}, std::string(1, '\0')), &reply, &strError))
	    << strError;
	std::string strText = CQueryReply::FormatText(reply, "h:1");
	EXPECT_NE(strText.find(
	              "Password:  yes\nSeason:    winter\nListed:    1 of 7 players (the reply is one datagram)\n  Al\n"),
	          std::string::npos)
	    << strText;
	EXPECT_NE(CQueryReply::FormatJson(reply, "h:1").find("\"playerList\":[\"Al\"],\"playerListComplete\":false}"),
	          std::string::npos);
}

TEST(QueryReply, HexDump)
{
	// Sixteen bytes per line: the hex offset, the bytes, then the characters, with the unprintable
	// ones as dots. A short last line is padded so its characters line up with the column above.
	EXPECT_EQ(CQueryReply::FormatHex("QRVT\x06Smoke\x02\x31\x02\x34\x08UnknownXYZ"),
	          "0000  51 52 56 54 06 53 6d 6f 6b 65 02 31 02 34 08 55  QRVT.Smoke.1.4.U\n"
	          "0010  6e 6b 6e 6f 77 6e 58 59 5a                       nknownXYZ\n");
}
