// CLogFile: the one output channel for operator messages. Every line goes to
// standard output and, while a log file is open, to that file, each as
// "[HH:MM:SS] message" and flushed at once. Any thread may log; no call waits
// longer than about a millisecond for the lock.
//
// Messages are data: use Printf("%s", text), never Printf(text).
#pragma once

#include <cstdio>

#include "Threading/CMutex.h"

#define LOG_FORMAT_BUFFER_SIZE 1024

class CLogFile
{
public:
	// On failure only the console is written.
	static void Open(const char* szLogFile, bool bAppend = true);
	static void Print(const char* szString);
	// Formats at most 1023 characters (longer results are cut), then Print.
	static void Printf(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
	static void PrintToFile(const char* szString);
	static void PrintfToFile(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
	static void Close();
	static void TimeStamp(bool bEnable);
	static bool IsOpen();

private:
	static FILE* m_fLogFile;
	static bool m_bLogTime;
	static CMutex m_mutex;

	// Writes one line with the given time prefix; the caller holds the lock.
	static void WriteToFile(const char* szTime, const char* szString);
};
