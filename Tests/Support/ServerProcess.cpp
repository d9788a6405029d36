/*
 * Runs the server binary as a child process in a temporary directory and collects its standard
 * output and standard error through one pipe. The constructor copies the binary into that
 * directory. Start builds argv and the environment, forks and execs, then launches a reader thread
 * that polls the pipe, appends to m_strOutput under m_outputMutex and wakes m_outputCondition.
 * Every other look at the output also drains the pipe under the same mutex, and each wait runs
 * against a deadline. Reap records the child's wait status once, and the destructor kills the
 * child before joining the reader and closing the pipe ends.
 */
#include "Support/ServerProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <memory>
#include <unistd.h>

// Needed to copy this process's environment into the child's.
extern char** environ;

namespace fs = std::filesystem;

namespace
{
// A steady clock, so deadlines do not move when the wall clock is changed.
typedef std::chrono::steady_clock Clock;

Clock::time_point Deadline(int iTimeoutMs)
{
	return Clock::now() + std::chrono::milliseconds(iTimeoutMs);
}

bool CanBind(int iType, int iPort)
{
	// Binds on every address and closes at once, so true means only that the port was free at that
	// moment; nothing reserves it. SOCK_CLOEXEC keeps the socket out of a child started meanwhile.
	int iSocket = socket(AF_INET, iType | SOCK_CLOEXEC, 0);
	if (iSocket < 0)
		return false;
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons((uint16_t)iPort);
	address.sin_addr.s_addr = htonl(INADDR_ANY);
	bool bFree = bind(iSocket, (sockaddr*)&address, sizeof(address)) == 0;
	close(iSocket);
	return bFree;
}
} // namespace

ServerProcess::ServerProcess(const char* szBinary)
    : m_dir("qrvt-test"), m_strDir(m_dir.Path()), m_pid(-1), m_iStdinFd(-1), m_iOutputFd(-1), m_bExited(false),
      m_iStatus(0), m_iSyncLines(0), m_bStopReader(false), m_bReaderDone(false)
{
	// Writing a line to a server that has just ended must fail, not kill the caller.
	signal(SIGPIPE, SIG_IGN);

	// Without a binary, m_strBinary stays empty, no copy is made and Start later fails its
	// executable check.
	if (szBinary)
		m_strBinary = szBinary;
#ifdef QRVT_SERVER_BIN
	else
		m_strBinary = QRVT_SERVER_BIN;
#endif

	// A failed copy is not reported here; Start's X_OK check turns it into a false return.
	if (!m_strDir.empty() && !m_strBinary.empty())
	{
		std::error_code error;
		fs::path target = fs::path(m_strDir) / "qrvt-server";
		fs::copy_file(m_strBinary, target, fs::copy_options::overwrite_existing, error);
		if (!error)
			chmod(target.c_str(), 0755);
	}
}

// Kill comes first so that the child is gone before CloseOutput joins the reader, which notices
// the stop flag within one 100 ms poll.
ServerProcess::~ServerProcess()
{
	Kill();
	CloseOutput();
	if (m_iStdinFd >= 0)
		close(m_iStdinFd);
}

std::string ServerProcess::Path(const std::string& strRelative) const
{
	return m_strDir + "/" + strRelative;
}

bool ServerProcess::WriteFile(const std::string& strRelative, const std::string& strContent) const
{
	return m_dir.WriteFile(strRelative, strContent);
}

bool ServerProcess::WriteScriptResource(const std::string& strName, const std::string& strSource,
                                        const std::string& strScriptFile) const
{
	return m_dir.WriteScriptResource(strName, strSource, strScriptFile);
}

std::string ServerProcess::ReadFile(const std::string& strRelative) const
{
	return m_dir.ReadFile(strRelative);
}

bool ServerProcess::FileExists(const std::string& strRelative) const
{
	std::error_code error;
	// The error_code overload makes a missing path return false instead of throwing.
	return fs::exists(fs::path(m_strDir) / strRelative, error);
}

bool ServerProcess::Start(const std::vector<std::string>& args)
{
	// m_bExited is set only by Reap, so a run that has ended but has not yet been reaped (through
	// IsRunning, WaitForExit, Stop or Kill) still blocks a new Start.
	if ((m_pid > 0 && !m_bExited) || m_strDir.empty())
		return false;
	// A finished earlier run in the same directory: collect its pipes first.
	CloseOutput();
	// Closing the old stdin before new pipes are made keeps a new run from sharing the old one's
	// descriptor.
	CloseStdin();
	std::string strExecutable = Path("qrvt-server");
	// Catches a missing or non-executable copy before any pipe or fork.
	if (access(strExecutable.c_str(), X_OK) != 0)
		return false;

	// Close-on-exec, so that a server started later never inherits this one's
	// pipes (which would keep its standard input from ever reaching end of file).
	int stdinPipe[2];
	int outputPipe[2];
	// If the second pipe fails, both ends of the first are closed, so nothing leaks.
	if (pipe2(stdinPipe, O_CLOEXEC) != 0)
		return false;
	if (pipe2(outputPipe, O_CLOEXEC) != 0)
	{
		close(stdinPipe[0]);
		close(stdinPipe[1]);
		return false;
	}

	// argvStrings must outlive execve because argv holds pointers into it; argv[0] is the full
	// path that execve runs.
	std::vector<std::string> argvStrings;
	argvStrings.push_back(strExecutable);
	argvStrings.insert(argvStrings.end(), args.begin(), args.end());
	std::vector<char*> argv;
	for (std::string& strArg : argvStrings)
		argv.push_back(&strArg[0]);
	argv.push_back(nullptr);

	// The child gets this process's environment with SetEnv's entries in place; built
	// before the fork, as the child may only make async-signal-safe calls.
	std::vector<std::string> envStrings;
	// An inherited entry is dropped only when its name is followed by "=", so
	// SetEnv("QRVT_TEST_SCRIPT_SECONDS", "1") removes an inherited "QRVT_TEST_SCRIPT_SECONDS=30"
	// but keeps "QRVT_TEST_SCRIPT_SECONDS_X=5".
	for (char** ppEntry = environ; ppEntry && *ppEntry; ppEntry++)
	{
		std::string strEntry = *ppEntry;
		bool bReplaced = false;
		for (const auto& entry : m_env)
			bReplaced = bReplaced || strEntry.compare(0, entry.first.size() + 1, entry.first + "=") == 0;
		if (!bReplaced)
			envStrings.push_back(strEntry);
	}
	// SetEnv's entries are appended after the inherited ones, in the order they were set.
	for (const auto& entry : m_env)
		envStrings.push_back(entry.first + "=" + entry.second);
	std::vector<char*> envp;
	for (std::string& strEntry : envStrings)
		envp.push_back(&strEntry[0]);
	envp.push_back(nullptr);

	pid_t pid = fork();
	if (pid < 0)
	{
		close(stdinPipe[0]);
		close(stdinPipe[1]);
		close(outputPipe[0]);
		close(outputPipe[1]);
		return false;
	}

	if (pid == 0)
	{
		// Child: only async-signal-safe calls until exec.
		if (chdir(m_strDir.c_str()) != 0)
			_exit(127);
		// dup2 leaves close-on-exec off on the new descriptors, so 0, 1 and 2 survive execve while
		// the original pipe descriptors close.
		dup2(stdinPipe[0], STDIN_FILENO);
		dup2(outputPipe[1], STDOUT_FILENO);
		dup2(outputPipe[1], STDERR_FILENO);
		sigset_t mask;
		sigemptyset(&mask);
		// The blocked mask and ignored dispositions both survive exec, and this process ignores
		// SIGPIPE, so the server starts with a clear mask and default handlers.
		sigprocmask(SIG_SETMASK, &mask, nullptr);
		for (int iSignal = 1; iSignal < NSIG; iSignal++)
			signal(iSignal, SIG_DFL);
		execve(argv[0], argv.data(), envp.data());
		// Reached only when execve fails; 127 is the same code a failed chdir gives.
		_exit(127);
	}

	// The parent drops the child's ends, so the output pipe reaches end of file once the child's
	// copies are closed.
	close(stdinPipe[0]);
	close(outputPipe[1]);
	m_pid = pid;
	m_iStdinFd = stdinPipe[1];
	m_iOutputFd = outputPipe[0];
	// Non-blocking, so ReadAvailable can drain the pipe and stop at EAGAIN instead of waiting.
	fcntl(m_iOutputFd, F_SETFL, fcntl(m_iOutputFd, F_GETFL) | O_NONBLOCK);
	m_bExited = false;
	m_iStatus = 0;
	{
		// Output from the previous run is discarded under the mutex before the new reader starts.
		std::lock_guard<std::mutex> lock(m_outputMutex);
		m_strOutput.clear();
	}
	m_bStopReader = false;
	m_bReaderDone = false;
	m_readerThread = std::thread(&ServerProcess::ReaderLoop, this);
	return true;
}

void ServerProcess::SetEnv(const std::string& strName, const std::string& strValue)
{
	// Setting the same name again replaces its value in place; no duplicate entry is made.
	for (auto& entry : m_env)
	{
		if (entry.first == strName)
		{
			entry.second = strValue;
			return;
		}
	}
	m_env.emplace_back(strName, strValue);
}

int ServerProcess::WebPort() const
{
	const std::string strLabel = "= Server port    : ";
	size_t sAt = FindOutput(strLabel);
	if (sAt == std::string::npos)
		return 0;
	std::string strOutput = Output();
	// FindOutput returns the position just past the label and atoi reads the digits there, so "=
	// Server port    : 22003" gives 22004; no digits give 0.
	int iPort = atoi(strOutput.c_str() + sAt);
	return iPort > 0 ? iPort + 1 : 0;
}

bool ServerProcess::StartAndWait(const std::vector<std::string>& args, int iTimeoutMs)
{
	return Start(args) && WaitUntilReady(iTimeoutMs);
}

bool ServerProcess::WaitUntilReady(int iTimeoutMs)
{
	if (!WaitForOutput("Successfully loaded ", iTimeoutMs))
		return false;
	// With stdin closed no uptime query can be sent, so readiness rests on the load line and on
	// the process still running after 300 ms.
	if (m_iStdinFd < 0)
	{
		// Nothing to ask: give the main loop a moment to install its handlers.
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		return IsRunning();
	}
	// The answer is searched for only in output written after this mark, so earlier text cannot
	// satisfy the wait.
	size_t sFrom = OutputSize();
	if (!SendLine("uptime"))
		return false;
	if (!WaitForOutput(" second(s).", iTimeoutMs, sFrom))
		return false;
	// The answer ends with a rule line of its own: wait for it too, so a test reading the
	// output of its next command does not find it there.
	size_t sAnswer = Output().find(" second(s).", sFrom);
	// The rule line is searched for from the answer's position onward, so a rule printed earlier
	// does not count.
	return WaitForOutput(std::string(62, '=') + "\n", iTimeoutMs, sAnswer);
}

void ServerProcess::ReaderLoop()
{
	bool bOpen = true;
	while (bOpen && !m_bStopReader)
	{
		pollfd pfd;
		pfd.fd = m_iOutputFd;
		pfd.events = POLLIN;
		pfd.revents = 0;
		// The 100 ms timeout bounds how long the loop takes to notice m_bStopReader.
		int iReady = poll(&pfd, 1, 100);
		if (iReady < 0)
		{
			if (errno == EINTR)
				continue;
			break;
		}
		if (iReady == 0)
			continue;
		{
			std::lock_guard<std::mutex> lock(m_outputMutex);
			// Reading under the mutex keeps it in step with lookups that also drain the pipe;
			// notifying after the lock is released lets waiters run at once.
			bOpen = ReadAvailable();
		}
		m_outputCondition.notify_all();
	}
	{
		std::lock_guard<std::mutex> lock(m_outputMutex);
		// Setting the flag under the mutex means a waiter in WaitForExit cannot check it between
		// the store and the notify and so miss the wake-up.
		m_bReaderDone = true;
	}
	m_outputCondition.notify_all();
}

bool ServerProcess::ReadAvailable() const
{
	// Once the reader has ended, lookups stop reading, and the end of file stays recorded.
	if (m_iOutputFd < 0 || m_bReaderDone)
		return false;
	char szBuffer[4096];
	for (;;)
	{
		ssize_t sRead = read(m_iOutputFd, szBuffer, sizeof(szBuffer));
		if (sRead > 0)
			m_strOutput.append(szBuffer, (size_t)sRead);
		else if (sRead < 0 && errno == EINTR)
			continue;
		else
			return sRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
	}
}

void ServerProcess::CloseOutput()
{
	// The flag comes before the join so that the reader's loop can end.
	m_bStopReader = true;
	if (m_readerThread.joinable())
		m_readerThread.join();
	// The descriptor is closed under the mutex so that a concurrent lookup never reads a closed
	// descriptor.
	std::lock_guard<std::mutex> lock(m_outputMutex);
	if (m_iOutputFd >= 0)
	{
		close(m_iOutputFd);
		m_iOutputFd = -1;
	}
}

bool ServerProcess::SendLineAndWait(const std::string& strLine, int iTimeoutMs)
{
	// Each call uses a new number, so the third call sends "start __sync3" and waits for
	// "'__sync3'"; the failure line of an earlier marker cannot match.
	std::string strMarker = "__sync" + std::to_string(++m_iSyncLines);
	return SendLine(strLine) && SendLine("start " + strMarker) && WaitForOutput("'" + strMarker + "'", iTimeoutMs);
}

bool ServerProcess::SendLine(const std::string& strLine)
{
	if (m_iStdinFd < 0)
		return false;
	std::string strData = strLine + "\n";
	const char* pData = strData.data();
	size_t sLeft = strData.size();
	// Loops over partial writes. Because SIGPIPE is ignored, a server that has ended makes write
	// fail and the call returns false.
	while (sLeft > 0)
	{
		ssize_t sWritten = write(m_iStdinFd, pData, sLeft);
		if (sWritten < 0)
		{
			if (errno == EINTR)
				continue;
			return false;
		}
		pData += sWritten;
		sLeft -= (size_t)sWritten;
	}
	return true;
}

void ServerProcess::CloseStdin()
{
	if (m_iStdinFd >= 0)
	{
		close(m_iStdinFd);
		m_iStdinFd = -1;
	}
}

std::string ServerProcess::Output() const
{
	std::lock_guard<std::mutex> lock(m_outputMutex);
	// The pipe is drained first, so the copy holds what the pipe held at the call.
	ReadAvailable();
	return m_strOutput;
}

size_t ServerProcess::OutputSize() const
{
	std::lock_guard<std::mutex> lock(m_outputMutex);
	ReadAvailable();
	return m_strOutput.size();
}

bool ServerProcess::WaitForOutput(const std::string& strText, int iTimeoutMs, size_t sFrom) const
{
	std::unique_lock<std::mutex> lock(m_outputMutex);
	// Does not read the pipe itself and depends on the reader's notifications. An sFrom past the
	// end fails the predicate until the output grows that far, and after the reader has ended only
	// text already collected can match.
	return m_outputCondition.wait_until(
	    lock, Deadline(iTimeoutMs),
	    [&] { return sFrom <= m_strOutput.size() && m_strOutput.find(strText, sFrom) != std::string::npos; });
}

size_t ServerProcess::FindOutput(const std::string& strText, size_t sFrom) const
{
	std::lock_guard<std::mutex> lock(m_outputMutex);
	ReadAvailable();
	size_t sFound = m_strOutput.find(strText, sFrom);
	if (sFound == std::string::npos)
		return std::string::npos;
	// Returns the position after the match, so "ab" found at 5 gives 7.
	return sFound + strText.size();
}

size_t ServerProcess::CountOutput(const std::string& strText) const
{
	// An empty text is found at every position without advancing, so it is answered with 0 up
	// front.
	if (strText.empty())
		return 0;
	std::lock_guard<std::mutex> lock(m_outputMutex);
	ReadAvailable();
	size_t sCount = 0;
	// Matches are counted without overlap, so "aa" in "aaaa" counts 2 and in "aaa" counts 1.
	for (size_t sPos = m_strOutput.find(strText); sPos != std::string::npos;
	     sPos = m_strOutput.find(strText, sPos + strText.size()))
		sCount++;
	return sCount;
}

std::vector<std::string> ServerProcess::OutputLines() const
{
	std::string strOutput = Output();
	std::vector<std::string> lines;
	size_t sStart = 0;
	size_t sEnd;
	// A last line without a line break is left out.
	while ((sEnd = strOutput.find('\n', sStart)) != std::string::npos)
	{
		lines.push_back(strOutput.substr(sStart, sEnd - sStart));
		sStart = sEnd + 1;
	}
	return lines;
}

std::string ServerProcess::LogFile() const
{
	std::error_code error;
	fs::path logs = fs::path(m_strDir) / "logs";
	if (!fs::is_directory(logs, error))
		return std::string();
	// Takes the first match the directory iterator yields, and that order is unspecified, so with
	// several log files any one of them may be returned.
	for (const fs::directory_entry& month : fs::directory_iterator(logs, error))
	{
		if (!month.is_directory(error))
			continue;
		for (const fs::directory_entry& file : fs::directory_iterator(month.path(), error))
		{
			std::string strName = file.path().filename().string();
			if (strName.rfind("qrvt-server-", 0) == 0 && file.path().extension() == ".log")
				return "logs/" + month.path().filename().string() + "/" + strName;
		}
	}
	return std::string();
}

std::string ServerProcess::ReadLog() const
{
	std::string strLog = LogFile();
	return strLog.empty() ? std::string() : ReadFile(strLog);
}

bool ServerProcess::WaitForLog(const std::string& strText, int iTimeoutMs) const
{
	// Rereads the whole log every 20 ms until the text appears or the deadline passes; no log yet
	// reads as empty text.
	Clock::time_point deadline = Deadline(iTimeoutMs);
	while (true)
	{
		if (ReadLog().find(strText) != std::string::npos)
			return true;
		if (Clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
}

bool ServerProcess::Reap(bool bBlock)
{
	// No process started and an already reaped process both count as reaped.
	if (m_pid <= 0)
		return true;
	if (m_bExited)
		return true;
	int iStatus = 0;
	pid_t result;
	// WNOHANG returns 0 while the child still runs, which leads to false; EINTR retries.
	do
		result = waitpid(m_pid, &iStatus, bBlock ? 0 : WNOHANG);
	while (result < 0 && errno == EINTR);
	if (result == m_pid)
	{
		m_bExited = true;
		m_iStatus = iStatus;
		return true;
	}
	// waitpid failing for any other reason is also treated as having ended, so callers waiting on
	// it do not hang.
	if (result < 0)
	{
		// Not our child any more (already reaped elsewhere).
		m_bExited = true;
		return true;
	}
	return false;
}

bool ServerProcess::IsRunning()
{
	return m_pid > 0 && !Reap(false);
}

bool ServerProcess::Signal(int iSignal)
{
	if (!IsRunning())
		return false;
	// Checking IsRunning first means a pid that has already been reaped, and may belong to another
	// process by now, is never signalled.
	return kill(m_pid, iSignal) == 0;
}

bool ServerProcess::WaitForExit(int iTimeoutMs)
{
	if (m_pid <= 0)
		return false;
	Clock::time_point deadline = Deadline(iTimeoutMs);
	// Polls every 10 ms rather than blocking in waitpid, so the deadline holds.
	while (!Reap(false))
	{
		if (Clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	// Let the reader collect the last output the process wrote (it ends at end of file).
	std::unique_lock<std::mutex> lock(m_outputMutex);
	// Waits at most 2 s for the reader to see end of file; WaitForExit returns true even if the
	// reader has not finished.
	m_outputCondition.wait_until(lock, Deadline(2000), [&] { return m_bReaderDone.load(); });
	return true;
}

bool ServerProcess::ExitedNormally() const
{
	return m_bExited && WIFEXITED(m_iStatus);
}

int ServerProcess::ExitCode() const
{
	// Gives -1 both while running and after death by a signal.
	return (m_bExited && WIFEXITED(m_iStatus)) ? WEXITSTATUS(m_iStatus) : -1;
}

int ServerProcess::TermSignal() const
{
	return (m_bExited && WIFSIGNALED(m_iStatus)) ? WTERMSIG(m_iStatus) : 0;
}

bool ServerProcess::Stop(int iTimeoutMs)
{
	// For a process that is not running, true means some run was started (and has already ended),
	// and false means none ever was.
	if (!IsRunning())
		return m_pid > 0;
	if (m_iStdinFd >= 0)
		SendLine("exit");
	else
		Signal(SIGHUP);
	if (WaitForExit(iTimeoutMs))
		return true;
	// After a time-out the process is killed and reaped, but the result stays false.
	Kill();
	return false;
}

void ServerProcess::Kill()
{
	if (m_pid <= 0 || m_bExited)
		return;
	kill(m_pid, SIGKILL);
	// A blocking reap is used because SIGKILL cannot be caught, so the wait ends.
	Reap(true);
}

int ServerProcess::FreePort()
{
	// These statics are shared by every instance in the process, and the mutex keeps tests on
	// parallel threads from getting the same port.
	static std::mutex portMutex;
	static std::set<int> handedOut;
	// Mixing the pid into the seed gives test processes started in the same instant different
	// sequences.
	static std::mt19937 generator((unsigned int)(getpid() * 7919u) ^
	                              (unsigned int)Clock::now().time_since_epoch().count());

	std::lock_guard<std::mutex> lock(portMutex);
	// Below the kernel's ephemeral range, so outgoing connections never take them.
	std::uniform_int_distribution<int> distribution(12000, 31998);
	for (int iAttempt = 0; iAttempt < 500; iAttempt++)
	{
		int iPort = distribution(generator);
		// Each hand-out takes p to p + 2, and a candidate within two of any taken port is skipped;
		// after 20000 is handed out, 19998 to 20004 are refused.
		if (handedOut.count(iPort) || handedOut.count(iPort + 1) || handedOut.count(iPort + 2) ||
		    handedOut.count(iPort - 1) || handedOut.count(iPort - 2))
			continue;
		// Keep clear of the server's default game port and its neighbour.
		if (iPort >= 27014 && iPort <= 27016)
			continue;
		// Probes UDP p, UDP p + 1, TCP p + 1 and TCP p + 2, the four ports the header names; TCP p
		// and UDP p + 2 are not probed.
		if (CanBind(SOCK_DGRAM, iPort) && CanBind(SOCK_DGRAM, iPort + 1) && CanBind(SOCK_STREAM, iPort + 1) &&
		    CanBind(SOCK_STREAM, iPort + 2))
		{
			handedOut.insert(iPort);
			handedOut.insert(iPort + 1);
			handedOut.insert(iPort + 2);
			return iPort;
		}
	}
	// 0 after 500 rejected candidates; ScriptedServer::Start refuses to run on it.
	return 0;
}
