/*
 * Helpers shared by the server and its script natives: millisecond clock and time text, file and
 * folder access, path confinement for script files, nickname checks, text formatting, a
 * nearest-name search, integer text conversion, percent-decoding, and compiling a script file to
 * bytecode. The functions hold no state in common apart from the static buffers returned by the
 * time and path helpers. Those buffers are rewritten by the next call. CompileScript relies on
 * ReadFile and CheckScriptText to vet the text before Squirrel's compiler sees it.
 */
#include "SharedUtility.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <squirrel.h>
#include <sqstdio.h>

#include "CLogFile.h"
#include "Scripting/CScriptSource.h"

namespace SharedUtility
{
// Milliseconds since the epoch, truncated to 32 bits, so the value wraps about every 49.7 days;
// compare stamps by unsigned subtraction, never by order.
unsigned int GetTime()
{
	timeval tv;
	gettimeofday(&tv, nullptr);
	unsigned long long ullMilliseconds =
	    (unsigned long long)tv.tv_sec * 1000ULL + (unsigned long long)(tv.tv_usec / 1000);
	return (unsigned int)ullMilliseconds;
}

void FormatLocalTime(char* szBuffer, size_t sSize, const char* szFormat)
{
	time_t now = time(nullptr);
	tm localTime;
	localtime_r(&now, &localTime);
	strftime(szBuffer, sSize, szFormat, &localTime);
}

const char* GetTimeString()
{
	static char szTime[256];
	FormatLocalTime(szTime, sizeof(szTime), "%H:%M:%S");
	return szTime;
}

const char* DateToString()
{
	static char szDate[256];
	// The server never calls setlocale, so "%B" is the C locale's English month name.
	FormatLocalTime(szDate, sizeof(szDate), "%B %Y");
	return szDate;
}

// The subtraction is unsigned, so a wrap between ulTime and now still gives the elapsed time. For
// example, 90061000 ms is 90061 s, which prints as 1 day(s), 1 hour(s), 1 minute(s) and 1
// second(s).
String GetTimePassedFromTime(unsigned long ulTime)
{
	unsigned int uiTotalSeconds = (unsigned int)(GetTime() - (unsigned int)ulTime) / 1000;
	unsigned int uiSeconds = uiTotalSeconds % 60;
	unsigned int uiTotalMinutes = uiTotalSeconds / 60;
	unsigned int uiMinutes = uiTotalMinutes % 60;
	unsigned int uiTotalHours = uiTotalMinutes / 60;
	unsigned int uiHours = uiTotalHours % 24;
	unsigned int uiDays = uiTotalHours / 24;
	return String("%d day(s), %d hour(s), %d minute(s) and %d second(s)", (int)uiDays, (int)uiHours, (int)uiMinutes,
	              (int)uiSeconds);
}

// Months are 1-based; 0, 13 or a negative value gives "Unknown".
String MonthToString(int iMonth)
{
	static const char* szMonths[] = {"January", "Febuary", "March",     "April",   "May",      "June",
	                                 "July",    "August",  "September", "October", "November", "Decemeber"};
	if (iMonth >= 1 && iMonth <= 12)
		return String(szMonths[iMonth - 1]);
	return String("Unknown");
}

bool Exists(const char* szPath)
{
	struct stat st;
	return szPath && stat(szPath, &st) == 0;
}

bool IsRegularFile(const char* szPath)
{
	struct stat st;
	return szPath && stat(szPath, &st) == 0 && S_ISREG(st.st_mode);
}

// Reads at most sMaxSize + 1 bytes, so a caller can tell an oversized file by strData.size() >
// sMaxSize. With sMaxSize 10 and a 100-byte file, 11 bytes are kept and the loop stops. Returns
// false only when the file cannot be opened or a read error occurs; the size limit alone is not a
// failure.
bool ReadFile(const char* szPath, std::string& strData, size_t sMaxSize)
{
	strData.clear();
	FILE* pFile = szPath ? fopen(szPath, "rb") : nullptr;
	if (!pFile)
		return false;
	char szBuffer[65536];
	size_t sRead;
	while (strData.size() <= sMaxSize && (sRead = fread(szBuffer, 1, sizeof(szBuffer), pFile)) > 0)
		strData.append(szBuffer, std::min(sRead, sMaxSize + 1 - strData.size()));
	bool bFailed = ferror(pFile) != 0;
	fclose(pFile);
	return !bFailed;
}

// Returns 1 when the folder was created, 2 when the path already exists (whatever kind of entry it
// is), and 0 on null or any other error.
int CreateDirectory(const char* szPath)
{
	if (!szPath)
		return 0;
	if (mkdir(szPath, 0755) == 0)
		return 1;
	if (errno == EEXIST)
		return 2;
	return 0;
}

// The destination is truncated on open, so a copy that fails part way leaves a partial file. A
// failed close of the destination also counts as failure, because buffered bytes are written then.
bool CopyFile(const char* szSource, const char* szDestination)
{
	if (!szSource || !szDestination)
		return false;
	FILE* pSource = fopen(szSource, "rb");
	if (!pSource)
		return false;
	FILE* pDestination = fopen(szDestination, "wb");
	if (!pDestination)
	{
		fclose(pSource);
		return false;
	}
	bool bSuccess = true;
	char szBuffer[8192];
	size_t sRead;
	while ((sRead = fread(szBuffer, 1, sizeof(szBuffer), pSource)) > 0)
	{
		if (fwrite(szBuffer, 1, sRead, pDestination) != sRead)
		{
			bSuccess = false;
			break;
		}
	}
	if (ferror(pSource))
		bSuccess = false;
	fclose(pSource);
	if (fclose(pDestination) != 0)
		bSuccess = false;
	return bSuccess;
}

// The executable's folder with a trailing slash, in a static buffer; when the link cannot be read
// or holds no slash, the result is "./".
const char* GetAppPath()
{
	static char szAppPath[4096];
	ssize_t sLength = readlink("/proc/self/exe", szAppPath, sizeof(szAppPath) - 1);
	if (sLength < 0)
		sLength = 0;
	szAppPath[sLength] = '\0';
	char* szSlash = strrchr(szAppPath, '/');
	if (szSlash)
		szSlash[1] = '\0';
	else
		strcpy(szAppPath, "./");
	return szAppPath;
}

// The formatted part is cut at 1023 bytes before it is appended to the executable's folder.
String GetAbsolutePath(const char* szFormat, ...)
{
	char szBuffer[1024];
	szBuffer[0] = '\0';
	if (szFormat)
	{
		va_list vaArgs;
		va_start(vaArgs, szFormat);
		vsnprintf(szBuffer, sizeof(szBuffer), szFormat, vaArgs);
		va_end(vaArgs);
	}
	String strPath(GetAppPath());
	strPath.Append(szBuffer);
	return strPath;
}

// Confines a script's file to its resource folder: with szScriptPath "resources/race/main.nut" and
// szName "data.xml", the result is "resources/race/scriptfiles/data.xml". The folder is created on
// the way, and an empty String is returned when the path names no resource.
String GetFileNameForScriptFile(const char* szName, const char* szScriptPath, const char* szHost, unsigned long ulPort)
{
	(void)szHost;
	(void)ulPort;
	String strName(szName);
	RemoveIllegalCharacters(strName);

	std::vector<String> pieces = String(szScriptPath).split("/");
	// A script path always is "resources/<name>/..."; without a resource name
	// there is no folder to confine the file to.
	if (pieces.size() < 2 || pieces[1].IsEmpty())
		return String();

	String strFolder("resources/%s/scriptfiles", pieces[1].Get());
	CreateDirectory(strFolder);
	return String("%s/%s", strFolder.Get(), strName.Get());
}

// Substitution repeats until a full pass removes nothing, because one removal can join a new
// sequence: "....//" loses "../" to become "../", which the next pass removes, leaving "". Changes
// the argument in place and also returns a copy.
String RemoveIllegalCharacters(String& strString)
{
	static const char* szEscapes[] = {"../", "..\\", ":/", ":\\"};
	unsigned int uiFound;
	do
	{
		uiFound = 0;
		for (const char* szEscape : szEscapes)
			uiFound += strString.Substitute(szEscape, String());
	} while (uiFound > 0);
	return strString;
}

// Checks run in order (empty, then control bytes below 0x20 or 0x7F, then length), and the first
// reason found is the one reported. Returns true, with an empty reason, when the nickname is
// accepted.
bool CheckNickname(const char* szNick, size_t sLength, String* pstrReason)
{
	String strReason;
	if (!szNick || sLength == 0)
		strReason = "Empty nickname";
	else
	{
		for (size_t i = 0; i < sLength && strReason.IsEmpty(); i++)
		{
			unsigned char c = (unsigned char)szNick[i];
			if (c < 0x20 || c == 0x7F)
				strReason = "Control characters in nickname";
		}
		if (strReason.IsEmpty() && sLength > MAX_NICK_LENGTH)
			strReason = String("Nickname too long - %u bytes, at most %d", (unsigned int)sLength, MAX_NICK_LENGTH);
	}
	if (pstrReason)
		*pstrReason = strReason;
	return strReason.IsEmpty();
}

// Shows at most 64 bytes and marks a cut with "...", so a long nickname cannot flood a log line.
String NicknameForLog(const char* szNick, size_t sLength)
{
	const size_t sShown = 64;
	if (!szNick)
		return String();
	if (sLength <= sShown)
		return String(std::string(szNick, sLength));
	return String(std::string(szNick, sShown) + "...");
}

String HideCharacters(const String& strString)
{
	String strHidden;
	strHidden.Resize(strString.GetLength());
	for (size_t i = 0; i < strHidden.GetLength(); i++)
		strHidden.SetChar(i, '*');
	return strHidden;
}

String StripForWebRequest(const String& strUrl)
{
	String strStripped(strUrl);
	size_t sFound = strStripped.Find("http://");
	if (sFound != String::nPos)
		strStripped.Erase(sFound, 7);
	sFound = strStripped.Find("www.");
	if (sFound != String::nPos)
		strStripped.Erase(sFound, 4);
	return strStripped;
}

// Case-insensitive edit distance; only candidates at distance 2 or less qualify, and the first
// candidate with the lowest distance wins. Candidates whose length differs by more than 2 are
// skipped, since their distance is at least that difference. "vehcle" against "vehicle" is
// distance 1.
const char* NearestName(const char* szName, const std::vector<const char*>& candidates)
{
	if (!szName)
		return nullptr;
	auto lower = [](const char* szText)
	{
		std::string strText(szText);
		for (char& c : strText)
			c = (char)tolower((unsigned char)c);
		return strText;
	};
	std::string a = lower(szName);
	const char* szBest = nullptr;
	size_t sBest = 3;
	for (const char* szCandidate : candidates)
	{
		std::string b = lower(szCandidate);
		if (a.size() > b.size() + 2 || b.size() > a.size() + 2)
			continue;
		// Levenshtein distance, one row at a time.
		std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
		for (size_t j = 0; j <= b.size(); ++j)
			previous[j] = j;
		for (size_t i = 1; i <= a.size(); ++i)
		{
			current[0] = i;
			for (size_t j = 1; j <= b.size(); ++j)
				current[j] = std::min(previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1),
				                      std::min(previous[j], current[j - 1]) + 1);
			previous.swap(current);
		}
		if (previous[b.size()] < sBest)
		{
			sBest = previous[b.size()];
			szBest = szCandidate;
		}
	}
	return szBest;
}

// Binary units with one decimal, for example 1536 gives "1.5 KB".
String BytesToString(unsigned int uiBytes)
{
	float fBytes = (float)uiBytes;
	if (uiBytes < 1024)
		return String("%d B", (int)uiBytes);
	if (uiBytes < 1048576)
		return String("%.1f KB", fBytes / 1024.0f);
	if (uiBytes < 1073741824)
		return String("%.1f MB", fBytes / 1048576.0f);
	return String("%.1f GB", fBytes / 1073741824.0f);
}

// Characters are drawn from the 62 digits and letters, and rand is reseeded with the current
// millisecond time on each call.
String str_rand(unsigned int uiLength)
{
	static const char szCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
	srand(GetTime());
	String strRandom;
	strRandom.Resize(uiLength);
	for (unsigned int i = 0; i < uiLength; i++)
		strRandom.SetChar(i, (unsigned char)szCharacters[rand() % 62]);
	return strRandom;
}

// Finds the largest power of ten not above b (at most 10^9), then places a before b's digits. With
// a 12 and b 345, the power becomes 100 and the result is 345 + 12 * 10 * 100 = 12345. With b 0 or
// negative, the power stays 1, so a 7 and b 0 gives 70.
int int_concat(int a, int b)
{
	unsigned int uiPower = 1;
	for (unsigned int uiCandidate = 10;; uiCandidate *= 10)
	{
		if ((long long)uiCandidate > (long long)b)
			break;
		uiPower = uiCandidate;
		if (uiCandidate == 1000000000u)
			break;
	}
	// 32-bit wrapping arithmetic, done unsigned so the wrap is defined.
	unsigned int uiResult = (unsigned int)b + (unsigned int)a * 10u * uiPower;
	return (int)uiResult;
}

String DiconnectReasonToString(unsigned int uiReason)
{
	switch (uiReason)
	{
		case 0:
			return String("Timed Out");
		case 1:
			return String("Quit");
		case 2:
			return String("Kicked");
		case 3:
			return String("Banned");
	}
	return String("Unknown");
}

static void CompilerErrorHandler(HSQUIRRELVM pVM, const SQChar* szError, const SQChar* szSource, SQInteger iLine,
                                 SQInteger iColumn)
{
	(void)pVM;
	CLogFile::Printf("ERROR: Failed to compile script '%s'. (Line: %d, Column: %d, Error: %s)", szSource, (int)iLine,
	                 (int)iColumn, szError);
}

// Squirrel's compiler recurses once per nested bracket or prefix operator:
// a client script is held to the bounds of server scripts before the server
// compiles it, so no file can overflow the stack. Compiled files pass as they are.
static bool CheckScriptText(const char* szFile)
{
	// A file that cannot be read fails in the compiler with its own message.
	std::string strText;
	// ReadFile keeps one byte past the limit, so the size test below can see an oversized text.
	if (!ReadFile(szFile, strText, CScriptSource::MAX_TEXT_SIZE))
		return true;

	// A text starting with these two bytes is taken as compiled and skips the source checks.
	if (strText.size() >= 2 && (unsigned char)strText[0] == 0xFA && (unsigned char)strText[1] == 0xFA)
		return true;
	if (strText.size() > CScriptSource::MAX_TEXT_SIZE)
	{
		CLogFile::Printf("ERROR: Failed to compile script '%s'. (Line: 0, Column: 0, Error: the script text is too "
		                 "large to compile)",
		                 szFile);
		return false;
	}
	CScriptSource source;
	if (!source.Prepare(strText.data(), strText.size()))
	{
		CLogFile::Printf("ERROR: Failed to compile script '%s'. (Line: %d, Column: 1, Error: %s)", szFile,
		                 source.GetErrorLine(), source.GetError().c_str());
		return false;
	}
	return true;
}

// The text is checked first, then compiled in a separate machine that is opened and closed here,
// and the closure is written as bytecode to szFileOut. Compile errors reach the log through
// CompilerErrorHandler.
bool CompileScript(const char* szFile, const char* szFileOut)
{
	if (!szFile || !szFileOut || !CheckScriptText(szFile))
		return false;
	HSQUIRRELVM pVM = sq_open(1024);
	if (!pVM)
		return false;
	sq_setcompilererrorhandler(pVM, CompilerErrorHandler);
	bool bSuccess = false;
	if (SQ_SUCCEEDED(sqstd_loadfile(pVM, szFile, SQTrue)))
	{
		if (SQ_SUCCEEDED(sqstd_writeclosuretofile(pVM, szFileOut)))
			bSuccess = true;
	}
	sq_close(pVM);
	return bSuccess;
}
} // namespace SharedUtility

// Base 10 writes a minus sign; other bases write the 32-bit pattern, so -1 in base 16 is
// "ffffffff". INT_MIN negates to 2147483648 in unsigned arithmetic. The buffer of 33 holds the 32
// binary digits of the longest case, and an invalid radix writes an empty string.
char* itoa(int value, char* str, int radix)
{
	static const char szDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
	if (!str)
		return str;
	if (radix < 2 || radix > 36)
	{
		str[0] = '\0';
		return str;
	}
	char szReversed[33];
	int iLength = 0;
	bool bNegative = (radix == 10 && value < 0);
	// Other radices show the two's-complement bit pattern as unsigned.
	unsigned int uiValue = bNegative ? (0u - (unsigned int)value) : (unsigned int)value;
	do
	{
		szReversed[iLength++] = szDigits[uiValue % (unsigned int)radix];
		uiValue /= (unsigned int)radix;
	} while (uiValue != 0);
	int iOut = 0;
	if (bNegative)
		str[iOut++] = '-';
	while (iLength > 0)
		str[iOut++] = szReversed[--iLength];
	str[iOut] = '\0';
	return str;
}

namespace
{
int HexDigitValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}
} // namespace

// The output is cleared first and holds the partial text when false is returned. Fails on a '%'
// without two following hex digits, or on any NUL byte, literal or decoded. With bPlusIsSpace,
// "a%20b+c" decodes to "a b c".
bool SharedUtility::PercentDecode(const std::string& strText, std::string* pstrOut, bool bPlusIsSpace)
{
	pstrOut->clear();
	for (size_t i = 0; i < strText.size(); i++)
	{
		char c = strText[i];
		if (c == '%')
		{
			// A '%' at index i needs both i + 1 and i + 2 inside the text.
			if (i + 2 >= strText.size())
				return false;
			int iHigh = HexDigitValue(strText[i + 1]);
			int iLow = HexDigitValue(strText[i + 2]);
			if (iHigh < 0 || iLow < 0)
				return false;
			c = (char)(iHigh * 16 + iLow);
			i += 2;
		}
		else if (c == '+' && bPlusIsSpace)
			c = ' ';
		if (c == '\0')
			return false;
		*pstrOut += c;
	}
	return true;
}
