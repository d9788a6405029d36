// String: the server's own owned, growable byte text.
//
// Data texts are never formats: String(const char*) with ONE argument copies the
// text unchanged ("100%s" stays "100%s"). Only String(szFormat, arg, ...) with at
// least one further argument formats, cut at 8191 characters. String arguments
// passed to the formatting constructor are handed to printf as their C text, so
// String("%s", strName) is safe.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#define STRING_FORMAT_BUFFER_SIZE 8192

class String
{
public:
	// "Not found" of every search, and the substr count meaning "to the end".
	static const size_t nPos = 4294967295u;

	String();
	String(const char* szText);
	String(const std::string& strText);
	String(const String& strString);

	// Formatting constructor: only with at least one argument after the format.
	template <typename TFirst, typename... TRest>
	String(const char* szFormat, const TFirst& first, const TRest&... rest) : m_sLimit(nPos)
	{
		if (szFormat)
			FormatRaw(szFormat, FormatArg(first), FormatArg(rest)...);
	}

	~String();

	String& operator=(const String& strString);
	String& operator=(const char* szText);
	String& operator=(unsigned char cChar);

	operator const char*() const;
	const char* Get() const;
	const char* c_str() const { return Get(); }
	char* GetData();
	size_t GetLength() const;
	size_t size() const { return GetLength(); }
	bool IsEmpty() const;
	bool empty() const { return IsEmpty(); }

	unsigned char GetChar(size_t sOffset) const;
	void SetChar(size_t sOffset, unsigned char cChar);

	// Replaces the text; a null pointer leaves it unchanged.
	void Set(const char* szText);
	void Set(const char* szText, unsigned int uiLength);

	// Replaces the text with the formatting of the arguments (at most 8191 characters).
	void Format(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));

	void Append(const char* szText);
	void Append(const char* szText, unsigned int uiLength);
	void Append(unsigned char cChar);
	void AppendF(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
	String& operator+=(const char* szText);
	String& operator+=(const String& strString);
	String& operator+=(unsigned char cChar);
	String& operator+=(char cChar);

	// The offset must not exceed the length.
	void Insert(size_t sOffset, const char* szText);
	void Erase(size_t sOffset, size_t sCount);
	void Resize(size_t sSize);
	void Truncate(size_t sOffset);
	void clear();
	bool LimitTruncate();

	String& ToLower();
	String& ToUpper();

	size_t Find(const char* szText, size_t sPos = 0) const;
	size_t Find(const String& strText, size_t sPos = 0) const;
	size_t Find(unsigned char cChar, size_t sPos = 0) const;
	size_t Find(char cChar, size_t sPos = 0) const { return Find((unsigned char)cChar, sPos); }
	// Last position at or before sPos whose byte is ANY of the bytes of the argument.
	size_t FindLastIndexOf(const char* szChars, size_t sPos = nPos) const;
	size_t FindLastIndexOf(const String& strChars, size_t sPos = nPos) const;
	size_t FindLastIndexOf(unsigned char cChar, size_t sPos = nPos) const;
	// The offset must not exceed the length.
	String substr(size_t sOffset, size_t sCount = nPos) const;

	int Compare(const char* szText) const;
	int Compare(const String& strString) const;
	int ICompare(const char* szText) const;
	bool operator==(const char* szText) const;
	bool operator==(const String& strString) const;
	bool operator!=(const char* szText) const { return !(*this == szText); }
	bool operator!=(const String& strString) const { return !(*this == strString); }
	bool operator<(const String& strString) const { return Compare(strString) < 0; }

	int ToInteger() const;
	void FromInteger(int iValue);
	bool ToBoolean() const;
	void FromBoolean(bool bValue);
	float ToFloat() const;
	void FromFloat(float fValue);

	// Replaces occurrences, rescanning from the start after every replacement
	// (so "ab" -> "b" in "aab" gives "b", count 2). The search text must not be
	// empty and the substitute must not contain it. Returns the replacement count.
	unsigned int Substitute(const char* szString, const String& strSubstitute);
	unsigned int Substitute(unsigned char cChar, const String& strSubstitute);
	unsigned int Substitute(const String& strString, const String& strSubstitute);

	// Pieces between delimiters; always one more than the delimiter count.
	std::vector<String> split(char cDelimitor) const;
	std::vector<String> split(const char* szDelimitor) const;

	const std::string& GetStdString() const { return m_strString; }

private:
	std::string m_strString;
	size_t m_sLimit;

	static const char* FormatArg(const String& strValue) { return strValue.Get(); }
	static const char* FormatArg(const std::string& strValue) { return strValue.c_str(); }
	template <typename T> static const T& FormatArg(const T& value)
	{
		static_assert(std::is_trivially_copyable<T>::value, "only plain values can be formatted");
		return value;
	}

	void FormatRaw(const char* szFormat, ...);
};

String operator+(const String& strLeft, const char* szRight);
String operator+(const String& strLeft, const String& strRight);
String operator+(const char* szLeft, const String& strRight);
bool operator==(const char* szLeft, const String& strRight);
bool operator!=(const char* szLeft, const String& strRight);

namespace std
{
template <> struct hash<String>
{
	size_t operator()(const String& strString) const { return hash<std::string>()(strString.GetStdString()); }
};
} // namespace std
