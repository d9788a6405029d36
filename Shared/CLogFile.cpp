#include "CLogFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

std::atomic<FILE*> CLogFile::m_fLogFile(nullptr);
FILE* CLogFile::m_fPreviousFile = nullptr;
bool CLogFile::m_bLogTime = true;
std::atomic<int> CLogFile::m_iSignalFile(-1);
std::atomic<long> CLogFile::m_lUtcOffset(0);
std::mutex CLogFile::m_mutex;
CLogFile::FileNamer CLogFile::m_namer;
CLogFile::Clock CLogFile::m_clock;
std::string CLogFile::m_strPath;
int CLogFile::m_iFileDate = 0;
int CLogFile::m_iFailedDate = 0;
std::atomic<CLogFile::Tap> CLogFile::m_pfnTap(nullptr);
std::atomic<void*> CLogFile::m_pTapData(nullptr);

namespace
{
// Takes the log lock for one call, waiting for it as long as another writer holds it.
// Writing a line reaches cancellation points (the stream's write); a worker cancelled
// there would keep the lock forever, so cancellation is held off while a line is written.
class CLogLock
{
public:
	CLogLock(std::mutex& mutex) : m_mutex(mutex)
	{
		pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_iOldCancelState);
		m_mutex.lock();
	}

	~CLogLock()
	{
		m_mutex.unlock();
		pthread_setcancelstate(m_iOldCancelState, nullptr);
	}

private:
	std::mutex& m_mutex;
	int m_iOldCancelState;

	CLogLock(const CLogLock&) = delete;
	CLogLock& operator=(const CLogLock&) = delete;
};

// Appends at most sRoom bytes; an escape that would not fit whole is left out.
void AppendEscaped(std::string& strOut, const char* szText, size_t sLength, size_t sRoom)
{
	for (size_t i = 0; i < sLength; i++)
	{
		unsigned char c = (unsigned char)szText[i];
		char szEscape[8];
		const char* szPiece = szEscape;
		if (c == '\n')
			szPiece = "\\n";
		else if (c == '\r')
			szPiece = "\\r";
		else if (c == '\t')
			szPiece = "\\t";
		else if (c < 0x20 || c == 0x7F)
			snprintf(szEscape, sizeof(szEscape), "\\x%02X", c);
		else
		{
			szEscape[0] = (char)c;
			szEscape[1] = '\0';
		}
		size_t sPiece = strlen(szPiece);
		if (strOut.size() + sPiece > sRoom)
			return;
		strOut.append(szPiece, sPiece);
	}
}

void AppendEscaped(std::string& strOut, const char* szText, size_t sRoom)
{
	AppendEscaped(strOut, szText, strlen(szText), sRoom);
}

// Formats one conversion with its value (and the values of its '*' width and
// precision) into a buffer of the line's size; only the first bytes can fit anyway.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename T> std::string FormatOne(const std::string& strSpec, const int* piStars, int iStars, T value)
{
	char szBuffer[LOG_FORMAT_BUFFER_SIZE];
	szBuffer[0] = '\0';
	if (iStars == 0)
		snprintf(szBuffer, sizeof(szBuffer), strSpec.c_str(), value);
	else if (iStars == 1)
		snprintf(szBuffer, sizeof(szBuffer), strSpec.c_str(), piStars[0], value);
	else
		snprintf(szBuffer, sizeof(szBuffer), strSpec.c_str(), piStars[0], piStars[1], value);
	return szBuffer;
}
#pragma GCC diagnostic pop

enum eLengthModifier
{
	LENGTH_NONE,
	LENGTH_CHAR,
	LENGTH_SHORT,
	LENGTH_LONG,
	LENGTH_LONG_LONG,
	LENGTH_INTMAX,
	LENGTH_SIZE,
	LENGTH_PTRDIFF,
	LENGTH_LONG_DOUBLE
};

const char* ReadLengthModifier(const char* p, eLengthModifier* pLength)
{
	*pLength = LENGTH_NONE;
	switch (*p)
	{
		case 'h':
			if (p[1] == 'h')
			{
				*pLength = LENGTH_CHAR;
				return p + 2;
			}
			*pLength = LENGTH_SHORT;
			return p + 1;
		case 'l':
			if (p[1] == 'l')
			{
				*pLength = LENGTH_LONG_LONG;
				return p + 2;
			}
			*pLength = LENGTH_LONG;
			return p + 1;
		case 'q':
			*pLength = LENGTH_LONG_LONG;
			return p + 1;
		case 'j':
			*pLength = LENGTH_INTMAX;
			return p + 1;
		case 'z':
		case 'Z':
			*pLength = LENGTH_SIZE;
			return p + 1;
		case 't':
			*pLength = LENGTH_PTRDIFF;
			return p + 1;
		case 'L':
			*pLength = LENGTH_LONG_DOUBLE;
			return p + 1;
	}
	return p;
}

// One conversion of a format ("%-5.*s"): its text, the values of its '*' width and
// precision, its length modifier and its conversion letter.
struct SConversion
{
	std::string strSpec;
	int aiStars[2] = {0, 0};
	int iStars = 0;
	eLengthModifier length = LENGTH_NONE;
	char cConversion = '\0';
};

// Reads the conversion that starts at the '%' p points to, taking the values of its '*'
// width and precision from the arguments. Returns where the format goes on; the
// conversion letter is '\0' when the format ended inside the conversion.
const char* ReadConversion(const char* p, va_list* pArgs, SConversion* pConversion)
{
	const char* szSpecStart = p++;
	while (*p && strchr("-+ #0'I", *p))
		p++;
	if (*p == '*')
	{
		pConversion->aiStars[pConversion->iStars++] = va_arg(*pArgs, int);
		p++;
	}
	while (*p >= '0' && *p <= '9')
		p++;
	if (*p == '.')
	{
		p++;
		if (*p == '*')
		{
			pConversion->aiStars[pConversion->iStars++] = va_arg(*pArgs, int);
			p++;
		}
		while (*p >= '0' && *p <= '9')
			p++;
	}
	p = ReadLengthModifier(p, &pConversion->length);
	pConversion->cConversion = *p;
	if (!*p)
		return p;
	p++;
	pConversion->strSpec.assign(szSpecStart, p);
	return p;
}

template <typename T> std::string FormatOne(const SConversion& conversion, T value)
{
	return FormatOne(conversion.strSpec, conversion.aiStars, conversion.iStars, value);
}

// "%d" and "%i" in the size their length modifier names.
std::string FormatSigned(const SConversion& conversion, va_list* pArgs)
{
	switch (conversion.length)
	{
		case LENGTH_LONG:
			return FormatOne(conversion, va_arg(*pArgs, long));
		case LENGTH_LONG_LONG:
			return FormatOne(conversion, va_arg(*pArgs, long long));
		case LENGTH_INTMAX:
			return FormatOne(conversion, va_arg(*pArgs, intmax_t));
		case LENGTH_SIZE:
			return FormatOne(conversion, va_arg(*pArgs, ssize_t));
		case LENGTH_PTRDIFF:
			return FormatOne(conversion, va_arg(*pArgs, ptrdiff_t));
		default:
			return FormatOne(conversion, va_arg(*pArgs, int));
	}
}

// "%u", "%o", "%x" and "%X" in the size their length modifier names.
std::string FormatUnsigned(const SConversion& conversion, va_list* pArgs)
{
	switch (conversion.length)
	{
		case LENGTH_LONG:
			return FormatOne(conversion, va_arg(*pArgs, unsigned long));
		case LENGTH_LONG_LONG:
			return FormatOne(conversion, va_arg(*pArgs, unsigned long long));
		case LENGTH_INTMAX:
			return FormatOne(conversion, va_arg(*pArgs, uintmax_t));
		case LENGTH_SIZE:
			return FormatOne(conversion, va_arg(*pArgs, size_t));
		case LENGTH_PTRDIFF:
			return FormatOne(conversion, va_arg(*pArgs, ptrdiff_t));
		default:
			return FormatOne(conversion, va_arg(*pArgs, unsigned int));
	}
}

// Appends the value of one conversion. Numbers and pointers are the program's own;
// characters and texts come from outside and are escaped.
void AppendValue(std::string& strOut, const SConversion& conversion, va_list* pArgs, size_t sRoom)
{
	switch (conversion.cConversion)
	{
		case 'd':
		case 'i':
			strOut += FormatSigned(conversion, pArgs);
			break;
		case 'u':
		case 'o':
		case 'x':
		case 'X':
			strOut += FormatUnsigned(conversion, pArgs);
			break;
		case 'f':
		case 'F':
		case 'e':
		case 'E':
		case 'g':
		case 'G':
		case 'a':
		case 'A':
			if (conversion.length == LENGTH_LONG_DOUBLE)
				strOut += FormatOne(conversion, va_arg(*pArgs, long double));
			else
				strOut += FormatOne(conversion, va_arg(*pArgs, double));
			break;
		case 'c':
		{
			std::string strValue = conversion.length == LENGTH_LONG ? FormatOne(conversion, va_arg(*pArgs, wint_t))
			                                                        : FormatOne(conversion, va_arg(*pArgs, int));
			// "%c" of a zero byte writes that byte; the buffer's text would end before it.
			if (strValue.empty() && conversion.strSpec == "%c")
				strValue.assign(1, '\0');
			AppendEscaped(strOut, strValue.data(), strValue.size(), sRoom);
			break;
		}
		case 's':
		{
			std::string strValue = conversion.length == LENGTH_LONG
			                           ? FormatOne(conversion, va_arg(*pArgs, const wchar_t*))
			                           : FormatOne(conversion, va_arg(*pArgs, const char*));
			AppendEscaped(strOut, strValue.c_str(), sRoom);
			break;
		}
		case 'p':
			strOut += FormatOne(conversion, va_arg(*pArgs, void*));
			break;
		case 'n':
			// Writes through a pointer: never from a log line.
			(void)va_arg(*pArgs, void*);
			break;
		case 'm':
			strOut += FormatOne(conversion, 0);
			break;
		default:
			// Not a conversion this reader knows: kept as text, no value taken.
			AppendEscaped(strOut, conversion.strSpec.c_str(), sRoom);
			break;
	}
}

// The message of a format and its values, at most LOG_FORMAT_BUFFER_SIZE - 1 bytes.
// The format is the program's own text and is kept as written (start-up messages
// end in "\n" or align with a tab on purpose); the values come from players,
// scripts, files and the console, so their control bytes are escaped and a value
// can never start a line of its own in the log.
std::string FormatLine(const char* szFormat, va_list vaArgs)
{
	const size_t sRoom = LOG_FORMAT_BUFFER_SIZE - 1;
	std::string strOut;
	if (!szFormat)
		return strOut;
	// A copy, so that the steps below can take values from it through a pointer.
	va_list args;
	va_copy(args, vaArgs);
	const char* p = szFormat;
	while (*p && strOut.size() < sRoom)
	{
		if (*p != '%')
		{
			strOut += *p++;
			continue;
		}
		if (p[1] == '%')
		{
			strOut += '%';
			p += 2;
			continue;
		}
		SConversion conversion;
		p = ReadConversion(p, &args, &conversion);
		if (!conversion.cConversion)
			break;
		AppendValue(strOut, conversion, &args, sRoom);
	}
	va_end(args);
	if (strOut.size() > sRoom)
		strOut.resize(sRoom);
	return strOut;
}

// The two time stamps of one line, made from one reading of the clock, in the
// caller's buffers so concurrent writers never share one.
struct SLineTime
{
	char szFile[48];    // "YYYY-MM-DD HH:MM:SS"
	char szConsole[16]; // "HH:MM:SS"
};

void FormatLineTime(const tm& date, SLineTime* pTime)
{
	strftime(pTime->szFile, sizeof(pTime->szFile), "%Y-%m-%d %H:%M:%S", &date);
	strftime(pTime->szConsole, sizeof(pTime->szConsole), "%H:%M:%S", &date);
}

int DateKey(const tm& date)
{
	return (date.tm_year + 1900) * 10000 + (date.tm_mon + 1) * 100 + date.tm_mday;
}

// Signal-safe pieces of a line: no allocation, no locale, no stdio.
struct SSignalLine
{
	char szText[LOG_FORMAT_BUFFER_SIZE + 64];
	size_t sLength = 0;

	void Append(const char* szPiece)
	{
		while (*szPiece && sLength < sizeof(szText) - 1)
			szText[sLength++] = *szPiece++;
		szText[sLength] = '\0';
	}

	void AppendDigits(long lValue, int iDigits)
	{
		char szDigits[24];
		for (int i = iDigits - 1; i >= 0; i--, lValue /= 10)
			szDigits[i] = (char)('0' + lValue % 10);
		szDigits[iDigits] = '\0';
		Append(szDigits);
	}

	void WriteTo(int iDescriptor) const
	{
		size_t sWritten = 0;
		while (sWritten < sLength)
		{
			ssize_t sDone = write(iDescriptor, szText + sWritten, sLength - sWritten);
			if (sDone <= 0)
				return;
			sWritten += (size_t)sDone;
		}
	}
};

// Year, month and day of a count of days since 1970-01-01 (the proleptic Gregorian
// calendar), without the library's time functions.
void CivilDate(long lDays, long* plYear, int* piMonth, int* piDay)
{
	lDays += 719468;
	long lEra = (lDays >= 0 ? lDays : lDays - 146096) / 146097;
	long lDayOfEra = lDays - lEra * 146097;
	long lYearOfEra = (lDayOfEra - lDayOfEra / 1460 + lDayOfEra / 36524 - lDayOfEra / 146096) / 365;
	long lDayOfYear = lDayOfEra - (365 * lYearOfEra + lYearOfEra / 4 - lYearOfEra / 100);
	long lMonthIndex = (5 * lDayOfYear + 2) / 153;
	*piDay = (int)(lDayOfYear - (153 * lMonthIndex + 2) / 5 + 1);
	*piMonth = (int)(lMonthIndex < 10 ? lMonthIndex + 3 : lMonthIndex - 9);
	*plYear = lYearOfEra + lEra * 400 + (*piMonth <= 2 ? 1 : 0);
}

// Creates the directory holding the file when missing; one level only.
void CreateParentDirectory(const std::string& strPath)
{
	size_t sSlash = strPath.rfind('/');
	if (sSlash != std::string::npos && sSlash > 0)
		mkdir(strPath.substr(0, sSlash).c_str(), 0755);
}
} // namespace

void CLogFile::Open(const char* szLogFile, bool bAppend)
{
	CLogLock lock(m_mutex);
	CloseFiles();
	if (szLogFile)
	{
		SetOpenFile(fopen(szLogFile, bAppend ? "a" : "w"));
		if (m_fLogFile)
			m_strPath = szLogFile;
	}
}

bool CLogFile::OpenDaily(FileNamer namer)
{
	CLogLock lock(m_mutex);
	CloseFiles();
	m_namer = namer;
	if (!m_namer)
		return false;
	time_t now = m_clock ? m_clock() : time(nullptr);
	tm localTime;
	localtime_r(&now, &localTime);
	return FollowDate(localTime);
}

std::string CLogFile::GetPath()
{
	CLogLock lock(m_mutex);
	return m_strPath;
}

void CLogFile::SetClock(Clock clock)
{
	CLogLock lock(m_mutex);
	m_clock = clock;
}

bool CLogFile::FollowDate(const tm& date)
{
	int iDate = DateKey(date);
	if (iDate == m_iFileDate || iDate == m_iFailedDate)
		return iDate == m_iFileDate;

	std::string strPath = m_namer(date);
	CreateParentDirectory(strPath);
	errno = ENOENT;
	FILE* pFile = strPath.empty() ? nullptr : fopen(strPath.c_str(), "a");
	int iError = errno;
	FILE* pOpen = m_fLogFile;
	SLineTime lineTime;
	FormatLineTime(date, &lineTime);
	if (!pFile)
	{
		// Once per date: every later line of the day would fail the same way.
		m_iFailedDate = iDate;
		std::string strMessage = "[error] Log file '" + EscapeMessage(strPath.c_str()) + "' cannot be opened (" +
		                         strerror(iError) + ")" +
		                         (pOpen ? "; lines go on in '" + EscapeMessage(m_strPath.c_str()) + "'." : ".");
		printf("[%s] %s\n", lineTime.szConsole, strMessage.c_str());
		fflush(stdout);
		if (pOpen)
		{
			fprintf(pOpen, "[%s] %s\n", lineTime.szFile, strMessage.c_str());
			fflush(pOpen);
		}
		return false;
	}

	if (pOpen)
	{
		fprintf(pOpen, "[%s] Log continues in '%s'.\n", lineTime.szFile, EscapeMessage(strPath.c_str()).c_str());
		fflush(pOpen);
	}
	if (m_fPreviousFile)
		fclose(m_fPreviousFile);
	m_fPreviousFile = pOpen;
	SetOpenFile(pFile);
	m_strPath = strPath;
	m_iFileDate = iDate;
	m_iFailedDate = 0;
	return true;
}

void CLogFile::SetOpenFile(FILE* pFile)
{
	m_iSignalFile = pFile ? fileno(pFile) : -1;
	m_fLogFile = pFile;
}

void CLogFile::CloseFiles()
{
	FILE* pFile = m_fLogFile;
	SetOpenFile(nullptr);
	if (pFile)
		fclose(pFile);
	if (m_fPreviousFile)
		fclose(m_fPreviousFile);
	m_fPreviousFile = nullptr;
	m_namer = nullptr;
	m_strPath.clear();
	m_iFileDate = 0;
	m_iFailedDate = 0;
}

void CLogFile::Print(const char* szString)
{
	CLogLock lock(m_mutex);
	WriteLine(EscapeMessage(szString).c_str(), true);
}

void CLogFile::PrintFromSignal(const char* szMessage)
{
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	long lLocal = (long)now.tv_sec + m_lUtcOffset.load();
	long lDays = (lLocal >= 0 ? lLocal : lLocal - 86399) / 86400;
	long lSeconds = lLocal - lDays * 86400;
	long lYear = 0;
	int iMonth = 0;
	int iDay = 0;
	CivilDate(lDays, &lYear, &iMonth, &iDay);

	SSignalLine clock;
	clock.AppendDigits(lSeconds / 3600, 2);
	clock.Append(":");
	clock.AppendDigits(lSeconds / 60 % 60, 2);
	clock.Append(":");
	clock.AppendDigits(lSeconds % 60, 2);

	bool bLogTime = m_bLogTime;
	SSignalLine console;
	if (bLogTime)
	{
		console.Append("[");
		console.Append(clock.szText);
		console.Append("] ");
	}
	console.Append(szMessage);
	console.Append("\n");
	console.WriteTo(STDOUT_FILENO);

	int iFile = m_iSignalFile;
	if (iFile < 0)
		return;
	SSignalLine file;
	if (bLogTime)
	{
		file.Append("[");
		file.AppendDigits(lYear, 4);
		file.Append("-");
		file.AppendDigits(iMonth, 2);
		file.Append("-");
		file.AppendDigits(iDay, 2);
		file.Append(" ");
		file.Append(clock.szText);
		file.Append("] ");
	}
	file.Append(szMessage);
	file.Append("\n");
	file.WriteTo(iFile);
}

void CLogFile::SetTap(Tap pfnTap, void* pUserData)
{
	// The data is in place before the function that reads it, and the function gone first.
	m_pfnTap = nullptr;
	m_pTapData = pUserData;
	m_pfnTap = pfnTap;
}

void CLogFile::Printf(const char* szFormat, ...)
{
	CLogLock lock(m_mutex);
	va_list vaArgs;
	va_start(vaArgs, szFormat);
	std::string strLine = FormatLine(szFormat, vaArgs);
	va_end(vaArgs);
	WriteLine(strLine.c_str(), true);
}

void CLogFile::PrintToFile(const char* szString)
{
	CLogLock lock(m_mutex);
	WriteLine(EscapeMessage(szString).c_str(), false);
}

void CLogFile::PrintfToFile(const char* szFormat, ...)
{
	CLogLock lock(m_mutex);
	va_list vaArgs;
	va_start(vaArgs, szFormat);
	std::string strLine = FormatLine(szFormat, vaArgs);
	va_end(vaArgs);
	WriteLine(strLine.c_str(), false);
}

std::string CLogFile::EscapeMessage(const char* szString)
{
	std::string strOut;
	if (szString)
		AppendEscaped(strOut, szString, strlen(szString), (size_t)-1);
	return strOut;
}

void CLogFile::WriteLine(const char* szLine, bool bConsole)
{
	time_t now = m_clock ? m_clock() : time(nullptr);
	tm localTime;
	localtime_r(&now, &localTime);
	m_lUtcOffset = localTime.tm_gmtoff;
	SLineTime lineTime;
	FormatLineTime(localTime, &lineTime);

	if (m_namer)
		FollowDate(localTime);

	if (bConsole)
	{
		Tap pfnTap = m_pfnTap;
		if (pfnTap)
			pfnTap(m_pTapData, szLine);
		if (m_bLogTime)
			printf("[%s] %s\n", lineTime.szConsole, szLine);
		else
			puts(szLine);
		fflush(stdout);
	}
	FILE* pFile = m_fLogFile;
	if (!pFile)
		return;
	if (!m_bLogTime)
	{
		fprintf(pFile, "%s\n", szLine);
		fflush(pFile);
		return;
	}
	// A message of the program's own may hold line breaks (a blank separator line after
	// a summary): every line of the file carries the time, an empty one too.
	const char* szPiece = szLine;
	for (;;)
	{
		const char* szBreak = strchr(szPiece, '\n');
		int iLength = szBreak ? (int)(szBreak - szPiece) : (int)strlen(szPiece);
		fprintf(pFile, "[%s] %.*s\n", lineTime.szFile, iLength, szPiece);
		if (!szBreak)
			break;
		szPiece = szBreak + 1;
	}
	fflush(pFile);
}

void CLogFile::Close()
{
	CLogLock lock(m_mutex);
	CloseFiles();
}

void CLogFile::TimeStamp(bool bEnable)
{
	m_bLogTime = bEnable;
}

bool CLogFile::IsOpen()
{
	return m_fLogFile != nullptr;
}
