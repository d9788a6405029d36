#include "CLogFile.h"

#include <cstdarg>
#include <pthread.h>

#include "SharedUtility.h"


FILE* CLogFile::m_fLogFile = nullptr;
bool CLogFile::m_bLogTime = true;
CMutex CLogFile::m_mutex;

namespace
{
	// Takes the log lock for one call. Writing a line reaches cancellation points
	// (the stream's write); a worker cancelled there would keep the lock forever,
	// so cancellation is held off while a line is written.
	class CLogLock
	{
	public:
		CLogLock(CMutex& mutex)
			: m_mutex(mutex)
		{
			pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_iOldCancelState);
			m_bLocked = m_mutex.TryLock(1);
		}

		~CLogLock()
		{
			if(m_bLocked)
				m_mutex.Unlock();
			pthread_setcancelstate(m_iOldCancelState, nullptr);
		}

	private:
		CMutex& m_mutex;
		bool m_bLocked;
		int m_iOldCancelState;
	};

	// A null format gives an empty line; a longer text is cut to the buffer.
	void FormatLine(char* szBuffer, size_t sSize, const char* szFormat, va_list vaArgs)
	{
		szBuffer[0] = '\0';
		if(szFormat)
			vsnprintf(szBuffer, sSize, szFormat, vaArgs);
	}

	// The time prefix, in the caller's buffer so concurrent writers never share one.
	void GetTimePrefix(char* szBuffer, size_t sSize)
	{
		SharedUtility::FormatLocalTime(szBuffer, sSize, "%H:%M:%S");
	}
}

void CLogFile::Open(const char* szLogFile, bool bAppend)
{
	CLogLock lock(m_mutex);
	if(m_fLogFile)
	{
		fclose(m_fLogFile);
		m_fLogFile = nullptr;
	}
	if(szLogFile)
		m_fLogFile = fopen(szLogFile, bAppend ? "a" : "w");
}

void CLogFile::Print(const char* szString)
{
	CLogLock lock(m_mutex);
	if(!szString)
		szString = "";
	char szTime[64];
	GetTimePrefix(szTime, sizeof(szTime));
	if(m_bLogTime)
		printf("[%s] %s\n", szTime, szString);
	else
		puts(szString);
	fflush(stdout);
	WriteToFile(szTime, szString);
}

void CLogFile::Printf(const char* szFormat, ...)
{
	CLogLock lock(m_mutex);
	char szBuffer[LOG_FORMAT_BUFFER_SIZE];
	va_list vaArgs;
	va_start(vaArgs, szFormat);
	FormatLine(szBuffer, sizeof(szBuffer), szFormat, vaArgs);
	va_end(vaArgs);
	Print(szBuffer);
}

void CLogFile::PrintToFile(const char* szString)
{
	CLogLock lock(m_mutex);
	char szTime[64];
	GetTimePrefix(szTime, sizeof(szTime));
	WriteToFile(szTime, szString ? szString : "");
}

void CLogFile::WriteToFile(const char* szTime, const char* szString)
{
	if(!m_fLogFile)
		return;
	if(m_bLogTime)
		fprintf(m_fLogFile, "[%s] %s\n", szTime, szString);
	else
		fprintf(m_fLogFile, "%s\n", szString);
	fflush(m_fLogFile);
}

void CLogFile::PrintfToFile(const char* szFormat, ...)
{
	CLogLock lock(m_mutex);
	char szBuffer[LOG_FORMAT_BUFFER_SIZE];
	va_list vaArgs;
	va_start(vaArgs, szFormat);
	FormatLine(szBuffer, sizeof(szBuffer), szFormat, vaArgs);
	va_end(vaArgs);
	PrintToFile(szBuffer);
}

void CLogFile::Close()
{
	CLogLock lock(m_mutex);
	if(m_fLogFile)
	{
		fclose(m_fLogFile);
		m_fLogFile = nullptr;
	}
}

void CLogFile::TimeStamp(bool bEnable)
{
	m_bLogTime = bEnable;
}

bool CLogFile::IsOpen()
{
	return m_fLogFile != nullptr;
}
