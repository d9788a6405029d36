/*
 * Wraps a std::string with an optional length limit, m_sLimit, where nPos means no limit. Most
 * methods that add text (Set, Format, Append, Insert, Substitute, +=) finish with LimitTruncate,
 * which cuts the text back to the limit. Formatting goes through a stack buffer of
 * STRING_FORMAT_BUFFER_SIZE bytes. Search and substring methods convert between std::string::npos
 * and String::nPos through ToNPos and FromNPos, so callers see only nPos. A null text pointer is
 * ignored or read as the empty text.
 */
#include "CString.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <strings.h>

// Out-of-class definition of the static constant; before C++17 the language requires it once nPos
// is bound to a reference or its address is taken.
const size_t String::nPos;

// std::string reports "not found" as its own npos; the server's value is nPos.
static size_t ToNPos(size_t sResult)
{
	return (sResult == std::string::npos) ? String::nPos : sResult;
}

// nPos as a position or count means "to the end" for std::string as well.
static size_t FromNPos(size_t sValue)
{
	return (sValue == String::nPos) ? std::string::npos : sValue;
}

String::String() : m_sLimit(nPos) {}

String::String(const char* szText) : m_sLimit(nPos)
{
	if (szText)
		m_strString.assign(szText);
}

String::String(const std::string& strText) : m_strString(strText), m_sLimit(nPos) {}

// A copy keeps the source's limit; the other constructors start without one.
String::String(const String& strString) : m_strString(strString.m_strString), m_sLimit(strString.m_sLimit) {}

String::~String() {}

void String::FormatRaw(const char* szFormat, ...)
{
	char szBuffer[STRING_FORMAT_BUFFER_SIZE];
	va_list vaArgs;
	va_start(vaArgs, szFormat);
	// vsnprintf always terminates the buffer, so output longer than STRING_FORMAT_BUFFER_SIZE - 1
	// bytes is cut there, before the limit is applied.
	vsnprintf(szBuffer, sizeof(szBuffer), szFormat, vaArgs);
	va_end(vaArgs);
	m_strString.assign(szBuffer);
	LimitTruncate();
}

String& String::operator=(const String& strString)
{
	if (this != &strString)
	{
		m_strString = strString.m_strString;
		m_sLimit = strString.m_sLimit;
	}
	return *this;
}

String& String::operator=(const char* szText)
{
	// Null clears the text. This assignment leaves m_sLimit as it is.
	if (szText)
		m_strString.assign(szText);
	else
		m_strString.clear();
	return *this;
}

String& String::operator=(unsigned char cChar)
{
	m_strString.clear();
	// A zero character yields the empty string rather than an embedded NUL.
	if (cChar != 0)
		m_strString.push_back((char)cChar);
	return *this;
}

String::operator const char*() const
{
	return m_strString.c_str();
}

const char* String::Get() const
{
	return m_strString.c_str();
}

char* String::GetData()
{
	// For an empty string this points at the terminating NUL, which C++11 guarantees to exist.
	return &m_strString[0];
}

size_t String::GetLength() const
{
	return m_strString.length();
}

bool String::IsEmpty() const
{
	return m_strString.empty();
}

unsigned char String::GetChar(size_t sOffset) const
{
	// An offset past the end reads as 0 instead of throwing.
	if (sOffset < m_strString.length())
		return (unsigned char)m_strString[sOffset];
	return 0;
}

void String::SetChar(size_t sOffset, unsigned char cChar)
{
	if (sOffset < m_strString.length())
		m_strString[sOffset] = (char)cChar;
}

void String::Set(const char* szText)
{
	if (!szText)
		return;
	m_strString.assign(szText);
	LimitTruncate();
}

void String::Set(const char* szText, unsigned int uiLength)
{
	if (!szText)
		return;
	// strnlen stops at the first NUL, so Set("hello", 3) stores "hel" and Set("hi", 10) stores
	// "hi".
	m_strString.assign(szText, strnlen(szText, uiLength));
	LimitTruncate();
}

void String::Format(const char* szFormat, ...)
{
	if (!szFormat)
		return;
	char szBuffer[STRING_FORMAT_BUFFER_SIZE];
	va_list vaArgs;
	va_start(vaArgs, szFormat);
	vsnprintf(szBuffer, sizeof(szBuffer), szFormat, vaArgs);
	va_end(vaArgs);
	m_strString.assign(szBuffer);
	LimitTruncate();
}

void String::Append(const char* szText)
{
	if (!szText)
		return;
	m_strString.append(szText);
	LimitTruncate();
}

void String::Append(const char* szText, unsigned int uiLength)
{
	if (!szText)
		return;
	m_strString.append(szText, strnlen(szText, uiLength));
	LimitTruncate();
}

void String::Append(unsigned char cChar)
{
	if (cChar == 0)
		return;
	m_strString.push_back((char)cChar);
	LimitTruncate();
}

void String::AppendF(const char* szFormat, ...)
{
	if (!szFormat)
		return;
	char szBuffer[STRING_FORMAT_BUFFER_SIZE];
	va_list vaArgs;
	va_start(vaArgs, szFormat);
	vsnprintf(szBuffer, sizeof(szBuffer), szFormat, vaArgs);
	va_end(vaArgs);
	m_strString.append(szBuffer);
	LimitTruncate();
}

String& String::operator+=(const char* szText)
{
	Append(szText);
	return *this;
}

String& String::operator+=(const String& strString)
{
	m_strString.append(strString.m_strString);
	LimitTruncate();
	return *this;
}

String& String::operator+=(unsigned char cChar)
{
	Append(cChar);
	return *this;
}

String& String::operator+=(char cChar)
{
	Append((unsigned char)cChar);
	return *this;
}

void String::Insert(size_t sOffset, const char* szText)
{
	if (!szText || sOffset > m_strString.length())
		return;
	m_strString.insert(sOffset, szText);
	LimitTruncate();
}

void String::Erase(size_t sOffset, size_t sCount)
{
	// An offset past the end is ignored; std::string::erase would throw out_of_range. A count of
	// nPos erases to the end.
	if (sOffset > m_strString.length())
		return;
	m_strString.erase(sOffset, FromNPos(sCount));
}

void String::Resize(size_t sSize)
{
	m_strString.resize(sSize, '\0');
}

void String::Truncate(size_t sOffset)
{
	// Truncate only shortens; an offset at or past the length leaves the text unchanged.
	if (sOffset < m_strString.length())
		m_strString.resize(sOffset);
}

void String::clear()
{
	m_strString.clear();
}

// Returns true when the text was cut. With a limit of 5, "abcdefg" becomes "abcde".
bool String::LimitTruncate()
{
	if (m_sLimit != nPos && m_strString.length() > m_sLimit)
	{
		m_strString.resize(m_sLimit);
		return true;
	}
	return false;
}

String& String::ToLower()
{
	// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
	// which is undefined.
	for (char& c : m_strString)
		c = (char)tolower((unsigned char)c);
	return *this;
}

String& String::ToUpper()
{
	for (char& c : m_strString)
		c = (char)toupper((unsigned char)c);
	return *this;
}

size_t String::Find(const char* szText, size_t sPos) const
{
	if (!szText)
		return nPos;
	// For example, Find(".", 0) on "a.b" gives 1, and a text that does not occur gives nPos.
	return ToNPos(m_strString.find(szText, FromNPos(sPos)));
}

size_t String::Find(const String& strText, size_t sPos) const
{
	return ToNPos(m_strString.find(strText.m_strString, FromNPos(sPos)));
}

size_t String::Find(unsigned char cChar, size_t sPos) const
{
	return ToNPos(m_strString.find((char)cChar, FromNPos(sPos)));
}

size_t String::FindLastIndexOf(const char* szChars, size_t sPos) const
{
	if (!szChars)
		return nPos;
	return ToNPos(m_strString.find_last_of(szChars, FromNPos(sPos)));
}

size_t String::FindLastIndexOf(const String& strChars, size_t sPos) const
{
	return ToNPos(m_strString.find_last_of(strChars.m_strString, FromNPos(sPos)));
}

size_t String::FindLastIndexOf(unsigned char cChar, size_t sPos) const
{
	// rfind treats sPos as the last start position to consider; nPos searches the whole text.
	return ToNPos(m_strString.rfind((char)cChar, FromNPos(sPos)));
}

String String::substr(size_t sOffset, size_t sCount) const
{
	// An offset past the end gives an empty String rather than throwing. The result has no limit.
	if (sOffset > m_strString.length())
		return String();
	return String(m_strString.substr(sOffset, FromNPos(sCount)));
}

int String::Compare(const char* szText) const
{
	return strcmp(m_strString.c_str(), szText ? szText : "");
}

int String::Compare(const String& strString) const
{
	return strcmp(m_strString.c_str(), strString.m_strString.c_str());
}

int String::ICompare(const char* szText) const
{
	return strcasecmp(m_strString.c_str(), szText ? szText : "");
}

bool String::operator==(const char* szText) const
{
	return Compare(szText) == 0;
}

bool String::operator==(const String& strString) const
{
	return Compare(strString) == 0;
}

int String::ToInteger() const
{
	return atoi(m_strString.c_str());
}

void String::FromInteger(int iValue)
{
	m_strString = std::to_string(iValue);
}

bool String::ToBoolean() const
{
	// atoi skips leading blanks and stops at the first non-digit, so "1", " 1" and "1x" are true,
	// and so are "true" and "TRUE".
	return ToInteger() == 1 || ICompare("true") == 0;
}

void String::FromBoolean(bool bValue)
{
	m_strString = bValue ? "true" : "false";
}

float String::ToFloat() const
{
	return (float)atof(m_strString.c_str());
}

void String::FromFloat(float fValue)
{
	std::ostringstream stream;
	stream << fValue;
	// The stream's default precision is six significant digits: 3.14159265 becomes "3.14159" and
	// 1e7 becomes "1e+07".
	m_strString = stream.str();
}

unsigned int String::Substitute(const char* szString, const String& strSubstitute)
{
	// An empty search text returns 0, because find("") would match at every position.
	if (!szString || !szString[0])
		return 0;
	size_t sLength = strlen(szString);
	unsigned int uiCount = 0;
	size_t sFound;
	if (strSubstitute.m_strString.find(szString) != std::string::npos)
	{
		// Rescanning from the start would never end when the substitute brings the
		// search text back, so that case replaces each original occurrence once.
		size_t sPos = 0;
		while ((sFound = m_strString.find(szString, sPos)) != std::string::npos)
		{
			m_strString.replace(sFound, sLength, strSubstitute.m_strString);
			sPos = sFound + strSubstitute.m_strString.length();
			uiCount++;
		}
		LimitTruncate();
		return uiCount;
	}
	// Each pass rescans from the start, so text formed by a replacement together with its
	// neighbours is replaced too: on "aab", replacing "ab" with "b" gives "ab", then "b", a count
	// of 2.
	while ((sFound = m_strString.find(szString)) != std::string::npos)
	{
		m_strString.erase(sFound, sLength);
		m_strString.insert(sFound, strSubstitute.m_strString);
		uiCount++;
	}
	LimitTruncate();
	return uiCount;
}

unsigned int String::Substitute(unsigned char cChar, const String& strSubstitute)
{
	// Substitute(0, ...) builds an empty search text and so returns 0.
	char szString[2] = {(char)cChar, '\0'};
	return Substitute(szString, strSubstitute);
}

unsigned int String::Substitute(const String& strString, const String& strSubstitute)
{
	return Substitute(strString.Get(), strSubstitute);
}

std::vector<String> String::split(char cDelimitor) const
{
	char szDelimitor[2] = {cDelimitor, '\0'};
	return split(szDelimitor);
}

std::vector<String> String::split(const char* szDelimitor) const
{
	std::vector<String> pieces;
	// A null or empty delimiter gives a single piece, the whole string.
	if (!szDelimitor || !szDelimitor[0])
	{
		pieces.push_back(*this);
		return pieces;
	}
	size_t sDelimitorLength = strlen(szDelimitor);
	size_t sStart = 0;
	size_t sFound;
	// Adjacent delimiters give empty pieces: "a,,b" split on ',' gives "a", "", "b". An empty
	// string gives one empty piece, and a trailing delimiter gives a trailing empty piece.
	while ((sFound = m_strString.find(szDelimitor, sStart)) != std::string::npos)
	{
		pieces.push_back(String(m_strString.substr(sStart, sFound - sStart)));
		sStart = sFound + sDelimitorLength;
	}
	pieces.push_back(String(m_strString.substr(sStart)));
	return pieces;
}

String operator+(const String& strLeft, const char* szRight)
{
	String strResult(strLeft);
	strResult.Append(szRight);
	return strResult;
}

String operator+(const String& strLeft, const String& strRight)
{
	String strResult(strLeft);
	strResult += strRight;
	return strResult;
}

String operator+(const char* szLeft, const String& strRight)
{
	String strResult(szLeft);
	strResult += strRight;
	return strResult;
}

bool operator==(const char* szLeft, const String& strRight)
{
	// Mirrors the member comparison so a C text can stand on the left; a null szLeft compares as
	// the empty text.
	return strRight == szLeft;
}

bool operator!=(const char* szLeft, const String& strRight)
{
	return !(strRight == szLeft);
}
