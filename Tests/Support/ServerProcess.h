// ServerProcess: runs the real server binary for integration tests and tools.
//
// Each instance makes a fresh temporary directory, copies the server binary into
// it (the server places "webserver" and "modules" beside its own executable) and
// runs it there with the given arguments. Standard output and standard error are
// collected; console lines can be written to standard input. Every wait is
// bounded. The destructor always ends the process (SIGKILL when still running)
// and removes the directory, so nothing is left behind.
//
// Plain C++: no test framework inside, failures are reported as false / empty.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "Support/TempDir.h"

class ServerProcess
{
public:
	// szBinary: the server executable; null uses QRVT_SERVER_BIN when the build defines it.
	explicit ServerProcess(const char* szBinary = nullptr);
	~ServerProcess();

	// The temporary directory the server runs in (absolute, no trailing "/").
	const std::string& Dir() const { return m_strDir; }
	// Dir() + "/" + relative path.
	std::string Path(const std::string& strRelative) const;

	// Writes a file below Dir(), creating parent directories. Use before Start
	// for "config.xml", "resources/<name>/meta.xml" and so on.
	bool WriteFile(const std::string& strRelative, const std::string& strContent) const;
	// Writes a resource of one server script: "resources/<name>/meta.xml" naming
	// strScriptFile, and strSource as "resources/<name>/server/<strScriptFile>".
	bool WriteScriptResource(const std::string& strName, const std::string& strSource,
	                         const std::string& strScriptFile = "main.nut") const;
	// The whole file, or the empty text when it cannot be read.
	std::string ReadFile(const std::string& strRelative) const;
	bool FileExists(const std::string& strRelative) const;

	// Sets an environment variable for the server runs started after this call (the
	// test process's own environment is left alone). Tests shorten fixed time limits
	// with it: SetEnv("QRVT_TEST_SCRIPT_SECONDS", "1") and the others of TestLimits.h.
	void SetEnv(const std::string& strName, const std::string& strValue);

	// Starts the server in Dir() with the arguments. False when it is already
	// running or cannot be started. After an earlier run has ended, starts it
	// again in the same directory (files of the first run stay).
	bool Start(const std::vector<std::string>& args = {});
	// Start, then wait until the main loop runs (WaitUntilReady).
	bool StartAndWait(const std::vector<std::string>& args = {}, int iTimeoutMs = DEFAULT_TIMEOUT_MS);
	// Waits for the end of start-up ("Successfully loaded ... resources.") and,
	// while standard input is open, for the answer to "uptime", which proves
	// that the main loop and the console reader run and the signal handlers are
	// installed.
	bool WaitUntilReady(int iTimeoutMs = DEFAULT_TIMEOUT_MS);

	// Writes one console line (a line break is added).
	bool SendLine(const std::string& strLine);
	// Writes the line, then a start of a resource that does not exist, and waits
	// for the failure line naming it: console lines run in order on the main
	// thread, so everything the first line caused is in the output then.
	bool SendLineAndWait(const std::string& strLine, int iTimeoutMs = DEFAULT_TIMEOUT_MS);
	// Closes standard input: the server then reads end of file.
	void CloseStdin();

	// Everything written to standard output and standard error so far.
	std::string Output() const;
	size_t OutputSize() const;
	// Waits until strText appears in the output at or after position sFrom.
	bool WaitForOutput(const std::string& strText, int iTimeoutMs = DEFAULT_TIMEOUT_MS, size_t sFrom = 0) const;
	// Position just after the first occurrence of strText at or after sFrom, or std::string::npos.
	size_t FindOutput(const std::string& strText, size_t sFrom = 0) const;
	size_t CountOutput(const std::string& strText) const;
	// Complete output lines, without line breaks.
	std::vector<std::string> OutputLines() const;

	// The server's log file ("logs/<Month Year>/qrvt-server-D-M-YYYY.log"),
	// relative to Dir(); empty when none exists yet.
	std::string LogFile() const;
	std::string ReadLog() const;
	bool WaitForLog(const std::string& strText, int iTimeoutMs = DEFAULT_TIMEOUT_MS) const;

	pid_t Pid() const { return m_pid; }
	bool IsRunning();
	bool Signal(int iSignal);
	// Waits for the process to end. False on time-out (it keeps running).
	bool WaitForExit(int iTimeoutMs = DEFAULT_TIMEOUT_MS);
	bool HasExited() const { return m_bExited; }
	// Raw wait status of the ended process; use the helpers below.
	int ExitStatus() const { return m_iStatus; }
	bool ExitedNormally() const;
	int ExitCode() const;
	// The signal that ended the process, or 0.
	int TermSignal() const;

	// Graceful stop: "exit" on the console (or SIGHUP when standard input is
	// closed), then SIGKILL when it has not ended in time. True when it ended
	// by itself.
	bool Stop(int iTimeoutMs = DEFAULT_TIMEOUT_MS);
	void Kill();

	// A loopback port p with UDP p, UDP p + 1, TCP p + 1 and TCP p + 2 free (the game
	// port, the query port, the web server port and the admin service's port). Ports handed out in this
	// process are not handed out again. 0 when none is found.
	static int FreePort();

	static const int DEFAULT_TIMEOUT_MS = 15000;

private:
	std::string m_strBinary;
	// Removed (as a member, after the destructor has ended the process) with all in it.
	TempDir m_dir;
	const std::string& m_strDir;
	std::vector<std::pair<std::string, std::string>> m_env;
	pid_t m_pid;
	int m_iStdinFd;
	int m_iOutputFd;
	bool m_bExited;
	int m_iStatus;
	int m_iSyncLines;

	std::thread m_readerThread;
	std::atomic<bool> m_bStopReader;
	std::atomic<bool> m_bReaderDone;
	mutable std::mutex m_outputMutex;
	mutable std::condition_variable m_outputCondition;
	// Filled by the reader thread and by every look at the output (under the mutex both), so
	// a test that saw the server's answer also sees each line the server logged before it.
	mutable std::string m_strOutput;

	void ReaderLoop();
	// Appends what the pipe holds now; false at its end. The output mutex must be held.
	bool ReadAvailable() const;
	// The web server's port (game port + 1) from the banner, or 0.
	int WebPort() const;
	void CloseOutput();
	bool Reap(bool bBlock);

	ServerProcess(const ServerProcess&) = delete;
	ServerProcess& operator=(const ServerProcess&) = delete;
};
