/*
 * Reads and presents a query responder's reply. A CReader walks the datagram with a moving offset.
 * Parse reads from it in a fixed order: the four-byte tag, the server name, the player count and
 * limit as decimal text, the game mode, a password byte, up to count nicknames, and an optional
 * last season byte. Any shortfall ends in Fail, which names the field and the byte offset where
 * that field began. Printable and JsonString make server text fit for a terminal or a JSON
 * document, and the Format methods build qrvt-query's three outputs from a parsed reply or the raw
 * bytes.
 */
#include "CQueryReply.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Holds a reference to the datagram, not a copy, so the string must outlive the reader. Byte
// checks Left first and leaves the offset unchanged when nothing is left.
class CReader
{
public:
	explicit CReader(const std::string& strData) : m_strData(strData), m_sOffset(0) {}

	size_t Offset() const { return m_sOffset; }
	size_t Left() const { return m_strData.size() - m_sOffset; }

	bool Byte(unsigned char* pucOut)
	{
		if (Left() < 1)
			return false;
		*pucOut = (unsigned char)m_strData[m_sOffset++];
		return true;
	}

	// A length byte holding the text's length + 1 modulo 256 (so 0 stands for
	// 255 bytes), then the text without terminator.
	bool Text(const char* szField, std::string* pstrOut, std::string* pstrError)
	{
		size_t sStart = m_sOffset;
		unsigned char ucLength = 0;
		if (!Byte(&ucLength))
			return Fail(szField, sStart, "the datagram ends before its length byte", pstrError);
		// Worked: a length byte of 6 gives 5 text bytes, 1 gives the empty text, and 0 wraps round
		// to 255.
		size_t sLength = ucLength == 0 ? 255 : (size_t)ucLength - 1;
		// Checked before the copy, so a length byte that announces more than the datagram holds
		// fails with both numbers in the message instead of yielding a shorter text.
		if (Left() < sLength)
			return Fail(szField, sStart,
			            "its length byte announces " + std::to_string(sLength) + " bytes, " + std::to_string(Left()) +
			                " are left",
			            pstrError);
		pstrOut->assign(m_strData, m_sOffset, sLength);
		m_sOffset += sLength;
		return true;
	}

	// Static so Parse can also report failures found after a read succeeded, such as a count that
	// is not a number. Callers pass the offset where the field began, not where reading stopped.
	static bool Fail(const char* szField, size_t sOffset, const std::string& strWhy, std::string* pstrError)
	{
		if (pstrError)
			*pstrError = std::string(szField) + " at byte " + std::to_string(sOffset) + ": " + strWhy;
		return false;
	}

private:
	const std::string& m_strData;
	size_t m_sOffset;
};

// Decimal text as the server writes it with "%d".
bool ParseDecimal(const std::string& strText, long long* pllOut)
{
	// Eleven characters is a sign and ten digits, the most a 32-bit "%d" writes, so atoll below
	// stays in range. A lone "-" is refused by the next check.
	if (strText.empty() || strText.size() > 11)
		return false;
	size_t i = strText[0] == '-' ? 1 : 0;
	if (i == strText.size())
		return false;
	for (size_t j = i; j < strText.size(); j++)
	{
		if (strText[j] < '0' || strText[j] > '9')
			return false;
	}
	*pllOut = atoll(strText.c_str());
	return true;
}

// Length of the valid UTF-8 sequence at p (at most sLeft bytes), 0 when invalid.
size_t Utf8Sequence(const unsigned char* p, size_t sLeft)
{
	// ASCII bytes are sequences of one.
	if (p[0] < 0x80)
		return 1;
	size_t sLength;
	unsigned int uiMin;
	unsigned int uiCode;
	// The lead byte sets the length and the smallest code point that length may carry. Worked: C0
	// 80 decodes to 0, below the minimum of 0x80, so the overlong form is refused.
	if ((p[0] & 0xE0) == 0xC0)
	{
		sLength = 2;
		uiMin = 0x80;
		uiCode = p[0] & 0x1F;
	}
	else if ((p[0] & 0xF0) == 0xE0)
	{
		sLength = 3;
		uiMin = 0x800;
		uiCode = p[0] & 0x0F;
	}
	else if ((p[0] & 0xF8) == 0xF0)
	{
		sLength = 4;
		uiMin = 0x10000;
		uiCode = p[0] & 0x07;
	}
	else
		return 0;
	// A sequence cut off by the end of the text counts as invalid, so the loop never reads past
	// sLeft.
	if (sLeft < sLength)
		return 0;
	for (size_t i = 1; i < sLength; i++)
	{
		if ((p[i] & 0xC0) != 0x80)
			return 0;
		uiCode = (uiCode << 6) | (p[i] & 0x3F);
	}
	// Code points above U+10FFFF and the UTF-16 surrogate range are not valid UTF-8.
	if (uiCode < uiMin || uiCode > 0x10FFFF || (uiCode >= 0xD800 && uiCode <= 0xDFFF))
		return 0;
	return sLength;
}
} // namespace

// Resets the reply first, so after a failure it holds only the fields read before the error and
// nothing left from a previous call.
bool CQueryReply::Parse(const std::string& strDatagram, SQueryReply* pReply, std::string* pstrError)
{
	*pReply = SQueryReply();
	CReader reader(strDatagram);
	if (strDatagram.size() < 4 || strDatagram.compare(0, 4, Request()) != 0)
		return CReader::Fail("tag", 0, "the datagram does not start with \"QRVT\"", pstrError);
	unsigned char ucSkip;
	// The size check above guarantees the tag is present, so these four reads cannot fail.
	for (int i = 0; i < 4; i++)
		reader.Byte(&ucSkip);

	if (!reader.Text("server name", &pReply->strHostName, pstrError))
		return false;

	size_t sCountOffset = reader.Offset();
	if (!reader.Text("player count", &pReply->strPlayers, pstrError))
		return false;
	long long llPlayers = 0;
	// A negative count is refused because the count bounds the nickname loop below. The limit only
	// has to be a number.
	if (!ParseDecimal(pReply->strPlayers, &llPlayers) || llPlayers < 0)
		return CReader::Fail("player count", sCountOffset, "\"" + Printable(pReply->strPlayers) + "\" is not a count",
		                     pstrError);

	size_t sMaxOffset = reader.Offset();
	if (!reader.Text("player limit", &pReply->strMaxPlayers, pstrError))
		return false;
	long long llMax = 0;
	if (!ParseDecimal(pReply->strMaxPlayers, &llMax))
		return CReader::Fail("player limit", sMaxOffset, "\"" + Printable(pReply->strMaxPlayers) + "\" is not a number",
		                     pstrError);

	if (!reader.Text("game mode", &pReply->strGameMode, pstrError))
		return false;

	unsigned char ucFlag = 0;
	if (!reader.Byte(&ucFlag))
		return CReader::Fail("password flag", reader.Offset(), "the datagram ends before it", pstrError);
	// Any non-zero byte means passworded.
	pReply->bPassworded = ucFlag != 0;

	// Nicknames are 1 byte or longer, so an entry takes at least two bytes: a single
	// byte left is the season flag, also when the list was cut short to fit.
	while ((long long)pReply->nicks.size() < llPlayers && reader.Left() > 1)
	{
		std::string strNick;
		if (!reader.Text(("nickname " + std::to_string(pReply->nicks.size() + 1)).c_str(), &strNick, pstrError))
			return false;
		pReply->nicks.push_back(strNick);
	}
	// Worked: a count of 50 with 30 nicknames before the last byte gives 30 names and marks the
	// list as cut.
	pReply->bPlayerListCut = (long long)pReply->nicks.size() < llPlayers;

	// Exactly one byte left is the season flag. With none left, bHasSeason stays false.
	if (reader.Left() == 1)
	{
		reader.Byte(&ucFlag);
		pReply->bHasSeason = true;
		pReply->bSummer = ucFlag != 0;
	}
	else if (reader.Left() > 1)
	{
		// More than one byte left is only possible when the loop stopped because the count was
		// reached, so these bytes lie beyond every announced nickname.
		return CReader::Fail("end of reply", reader.Offset(),
		                     std::to_string(reader.Left()) + " bytes follow the " +
		                         std::to_string(pReply->nicks.size()) + " nicknames the count announces",
		                     pstrError);
	}
	return true;
}

// The backslash is escaped too, so a name that literally contains \x41 prints differently from an
// escaped byte. Bytes of 0x80 and above pass through unchanged.
std::string CQueryReply::Printable(const std::string& strText)
{
	std::string strOut;
	for (unsigned char c : strText)
	{
		if (c < 0x20 || c == 0x7F || c == '\\')
		{
			char szEscape[8];
			if (c == '\\')
				snprintf(szEscape, sizeof(szEscape), "\\\\");
			else
				snprintf(szEscape, sizeof(szEscape), "\\x%02X", c);
			strOut += szEscape;
		}
		else
			strOut += (char)c;
	}
	return strOut;
}

// Walks the text one UTF-8 sequence at a time. An invalid byte becomes one U+FFFD and the walk
// resumes at the next byte, so a stray lead byte before two valid characters gives one replacement
// followed by both characters.
std::string CQueryReply::JsonString(const std::string& strText)
{
	std::string strOut = "\"";
	const unsigned char* p = (const unsigned char*)strText.data();
	size_t sLeft = strText.size();
	while (sLeft > 0)
	{
		size_t sSequence = Utf8Sequence(p, sLeft);
		if (sSequence == 0)
		{
			strOut += "\\ufffd";
			p++;
			sLeft--;
			continue;
		}
		if (sSequence == 1)
		{
			unsigned char c = *p;
			if (c == '"')
				strOut += "\\\"";
			else if (c == '\\')
				strOut += "\\\\";
			else if (c < 0x20 || c == 0x7F)
			{
				char szEscape[8];
				snprintf(szEscape, sizeof(szEscape), "\\u%04x", c);
				strOut += szEscape;
			}
			else
				strOut += (char)c;
		}
		else
			strOut.append((const char*)p, sSequence);
		p += sSequence;
		sLeft -= sSequence;
	}
	return strOut + "\"";
}

std::string CQueryReply::FormatText(const SQueryReply& reply, const std::string& strAddress)
{
	std::string strOut;
	strOut += "Server:    " + Printable(reply.strHostName) + "\n";
	strOut += "Address:   " + strAddress + "\n";
	strOut += "Players:   " + reply.strPlayers + " / " + reply.strMaxPlayers + "\n";
	strOut += "Mode:      " + Printable(reply.strGameMode) + "\n";
	strOut += std::string("Password:  ") + (reply.bPassworded ? "yes" : "no") + "\n";
	if (reply.bHasSeason)
		strOut += std::string("Season:    ") + (reply.bSummer ? "summer" : "winter") + "\n";
	if (reply.bPlayerListCut)
		strOut += "Listed:    " + std::to_string(reply.nicks.size()) + " of " + reply.strPlayers +
		          " players (the reply is one datagram)\n";
	for (const std::string& strNick : reply.nicks)
		strOut += "  " + Printable(strNick) + "\n";
	return strOut;
}

std::string CQueryReply::FormatJson(const SQueryReply& reply, const std::string& strAddress)
{
	std::string strOut = "{";
	strOut += "\"address\":" + JsonString(strAddress);
	strOut += ",\"name\":" + JsonString(reply.strHostName);
	// Parse has checked both are decimal; written again so "007" still makes a JSON number.
	strOut += ",\"players\":" + std::to_string(atoll(reply.strPlayers.c_str()));
	strOut += ",\"maxPlayers\":" + std::to_string(atoll(reply.strMaxPlayers.c_str()));
	strOut += ",\"mode\":" + JsonString(reply.strGameMode);
	strOut += std::string(",\"password\":") + (reply.bPassworded ? "true" : "false");
	if (reply.bHasSeason)
		strOut += std::string(",\"season\":") + (reply.bSummer ? "\"summer\"" : "\"winter\"");
	else
		strOut += ",\"season\":null";
	strOut += ",\"playerList\":[";
	for (size_t i = 0; i < reply.nicks.size(); i++)
		strOut += (i ? "," : "") + JsonString(reply.nicks[i]);
	strOut += "]";
	// Complete is the inverse of bPlayerListCut.
	strOut += std::string(",\"playerListComplete\":") + (reply.bPlayerListCut ? "false" : "true");
	return strOut + "}\n";
}

// Each line holds the offset as four hex digits, then up to 16 bytes in hex, then the same bytes
// as characters with non-printable ones shown as dots.
std::string CQueryReply::FormatHex(const std::string& strDatagram)
{
	std::string strOut;
	for (size_t sLine = 0; sLine < strDatagram.size(); sLine += 16)
	{
		// Sixteen bytes is enough for either the offset or one " %02x" piece.
		char szPart[16];
		snprintf(szPart, sizeof(szPart), "%04zx ", sLine);
		strOut += szPart;
		std::string strChars;
		for (size_t i = sLine; i < sLine + 16; i++)
		{
			if (i < strDatagram.size())
			{
				unsigned char c = (unsigned char)strDatagram[i];
				snprintf(szPart, sizeof(szPart), " %02x", c);
				strOut += szPart;
				strChars += (c >= 0x20 && c < 0x7F) ? (char)c : '.';
			}
			else
				strOut += "   ";
		}
		strOut += "  " + strChars + "\n";
	}
	return strOut;
}
