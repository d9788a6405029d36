// The reply of a server's query responder (UDP, game port + 1), read without trusting
// it: every length is checked against what the datagram holds. Shared by qrvt-query
// and its tests; depends on nothing but the standard library.
#pragma once

#include <string>
#include <vector>

struct SQueryReply
{
	std::string strHostName;
	std::string strPlayers; // the player count as the server wrote it (decimal text)
	std::string strMaxPlayers;
	std::string strGameMode;
	bool bPassworded = false;
	bool bSummer = false;
	bool bHasSeason = false; // false when the datagram ended before the season byte
	std::vector<std::string> nicks;
	// The reply is one datagram: on a full server it lists as many nicknames as fit,
	// while the count field keeps the true number.
	bool bPlayerListCut = false;
};

class CQueryReply
{
public:
	// The request a responder answers: the tag; anything after it is ignored.
	static const char* Request() { return "QRVT"; }

	// Parses one datagram. On failure pstrError names the field and byte offset.
	static bool Parse(const std::string& strDatagram, SQueryReply* pReply, std::string* pstrError);

	// Output forms of qrvt-query.
	static std::string FormatText(const SQueryReply& reply, const std::string& strAddress);
	static std::string FormatJson(const SQueryReply& reply, const std::string& strAddress);
	// Offset, hex bytes and printable characters, 16 bytes a line.
	static std::string FormatHex(const std::string& strDatagram);

	// Text from the server shown on a terminal: control bytes as \xHH, so a name cannot
	// move the cursor or clear the screen.
	static std::string Printable(const std::string& strText);
	// A JSON string literal; bytes that are not valid UTF-8 become U+FFFD.
	static std::string JsonString(const std::string& strText);
};
