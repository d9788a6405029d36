// CLogFile: the one output channel for operator messages. Every line goes to
// standard output and, while a log file is open, to that file, each as
// "[HH:MM:SS] message" and flushed at once. Any thread may log; no call waits
// longer than about a millisecond for the lock.
//
// Messages are data: use Printf("%s", text), never Printf(text). The format is
// written as it stands; every byte below 0x20 and 0x7F in a value (and in a whole
// Print message) is written as an escape ("\n", "\r", "\t", "\xHH"), so text from
// players, scripts, files or the console can never start a line of its own.
#pragma once

#include <cstdio>
#include <string>

#include "Threading/CMutex.h"

#define LOG_FORMAT_BUFFER_SIZE 1024

class CLogFile
{
public:
	// On failure only the console is written.
	static void Open(const char* szLogFile, bool bAppend = true);
	static void Print(const char* szString);
	// At most 1023 characters (longer results are cut, escapes included).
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

	static std::string EscapeMessage(const char* szString);
	// Writes the finished line to the file and, with bConsole, to standard output;
	// the caller holds the lock.
	static void WriteLine(const char* szLine, bool bConsole);
};
