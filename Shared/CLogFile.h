// CLogFile: the one output channel for operator messages. Every line goes to
// standard output as "[HH:MM:SS] message" and, while a log file is open, to that
// file as "[YYYY-MM-DD HH:MM:SS] message" (a file outlives the day its name
// carries, a line alone must say when it was written), each flushed at once. Any
// thread may log: a line is written whole under the log's lock, never beside another.
// A signal handler must not take that lock (it may have interrupted its holder) and
// uses PrintFromSignal instead.
//
// The log is process-wide rather than owned by the core: it is written before the core
// exists and after it is gone, from signal handlers, and from the threads of the web
// server, the query responder and the workers.
//
// Messages are data: use Printf("%s", text), never Printf(text). The format is
// written as it stands; every byte below 0x20 and 0x7F in a value (and in a whole
// Print message) is written as an escape ("\n", "\r", "\t", "\xHH"), so text from
// players, scripts, files or the console can never start a line of its own.
#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#define LOG_FORMAT_BUFFER_SIZE 1024

class CLogFile
{
public:
	// The name of the log file for a local date. The directory holding it is
	// created when missing (one level: the parent of that directory must exist).
	typedef std::function<std::string(const tm& date)> FileNamer;
	// The source of the time every line carries; time() when empty.
	typedef std::function<time_t()> Clock;

	// On failure only the console is written.
	static void Open(const char* szLogFile, bool bAppend = true);
	// Opens, for appending, the file the namer gives for today, and whenever a line
	// is written on another local date than the open file's, that date's file: the
	// old file gets a last line naming the new one. A file that cannot be opened is
	// reported once on both outputs and the lines go on in the file open before.
	// False when today's file could not be opened (only the console is written
	// until a later date's file opens).
	static bool OpenDaily(FileNamer namer);
	// The path of the file lines go to now, or the empty text.
	static std::string GetPath();
	// Replaces the clock (tests of the change of date); an empty one restores time().
	// Set it while no other thread logs.
	static void SetClock(Clock clock);
	static void Print(const char* szString);
	// At most 1023 characters (longer results are cut, escapes included).
	static void Printf(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
	static void PrintToFile(const char* szString);
	static void PrintfToFile(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
	// From a signal handler only: writes szMessage (the program's own text, written as it
	// stands) with the line's time to standard output and the open file, using only calls
	// that are safe there (no lock, no allocation, no stdio). The time is local by the UTC
	// offset of the last ordinary line.
	static void PrintFromSignal(const char* szMessage);
	// A function handed every line written to the console (escaped, without its time), on
	// the thread that logs it: it must be quick, thread-safe and must not log. One at a time; null removes it.
	typedef void (*Tap)(void* pUserData, const char* szLine);
	static void SetTap(Tap pfnTap, void* pUserData);
	static void Close();
	static void TimeStamp(bool bEnable);
	static bool IsOpen();

private:
	// A signal handler that read the descriptor of the file open before a change of date
	// may still be writing to it, so that one stays open until the next.
	static std::atomic<FILE*> m_fLogFile;
	static FILE* m_fPreviousFile;
	static std::atomic<int> m_iSignalFile; // descriptor of m_fLogFile, -1 for none
	static std::atomic<long> m_lUtcOffset; // seconds east of UTC at the last line
	static bool m_bLogTime;
	static std::mutex m_mutex;
	static FileNamer m_namer;
	static Clock m_clock;
	static std::string m_strPath;
	static int m_iFileDate;   // YYYYMMDD of the open daily file, 0 for none
	static int m_iFailedDate; // YYYYMMDD whose file could not be opened, 0 for none
	static std::atomic<Tap> m_pfnTap;
	static std::atomic<void*> m_pTapData;

	static std::string EscapeMessage(const char* szString);
	// Writes the finished line to the file and, with bConsole, to standard output. The
	// caller holds the lock.
	static void WriteLine(const char* szLine, bool bConsole);
	// Makes pFile the open file (null: none); the caller holds the lock.
	static void SetOpenFile(FILE* pFile);
	// Opens the file of the date when it is not the open one; the caller holds the lock.
	static bool FollowDate(const tm& date);
	static void CloseFiles();
};
