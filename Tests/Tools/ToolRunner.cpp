/*
 * Runs a built tool as a child process without a shell: stdin comes from /dev/null, and stdout and
 * stderr go to separate pipes. The parent drains both pipes together until each reaches end of
 * file, and sends SIGKILL once the timeout passes. It then reaps the child and records its exit
 * status; strOutput is stdout followed by stderr.
 */
#include "ToolRunner.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace ToolTest
{
std::vector<std::string> SToolResult::Lines() const
{
	std::vector<std::string> lines;
	// getline splits on '\n': a final line without a newline is still kept, and a trailing newline
	// adds no empty line.
	std::stringstream stream(strStdout);
	std::string strLine;
	while (std::getline(stream, strLine))
		lines.push_back(strLine);
	return lines;
}

std::string ToolPath(const std::string& strName)
{
	return std::string(QRVT_BINARY_DIR) + "/tools/" + strName;
}

SToolResult RunTool(const std::string& strName, const std::vector<std::string>& args, int iTimeoutMs)
{
	SToolResult result;
	int outPipe[2], errPipe[2];
	if (pipe(outPipe) != 0)
		return result;
	if (pipe(errPipe) != 0)
	{
		close(outPipe[0]);
		close(outPipe[1]);
		return result;
	}

	std::string strPath = ToolPath(strName);
	std::vector<char*> argv;
	// execv takes char* but leaves the strings unchanged. The pointers stay valid because strPath
	// and args outlive the exec.
	argv.push_back(const_cast<char*>(strPath.c_str()));
	for (const std::string& strArg : args)
		argv.push_back(const_cast<char*>(strArg.c_str()));
	argv.push_back(nullptr);

	pid_t pid = fork();
	if (pid == 0)
	{
		int iNull = open("/dev/null", O_RDONLY);
		dup2(iNull, 0);
		dup2(outPipe[1], 1);
		dup2(errPipe[1], 2);
		close(outPipe[0]);
		close(errPipe[0]);
		execv(strPath.c_str(), argv.data());
		// Reached only when execv fails. _exit skips the parent's atexit handlers and stdio
		// flushes in the copied process, and the caller sees exit code 127.
		_exit(127);
	}
	// The parent must close its write ends, or read would never return 0 and the loop below would
	// never end.
	close(outPipe[1]);
	close(errPipe[1]);
	if (pid < 0)
	{
		close(outPipe[0]);
		close(errPipe[0]);
		return result;
	}

	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	bool bOutOpen = true, bErrOpen = true, bKilled = false;
	while (bOutOpen || bErrOpen)
	{
		// The kill is sent once; the loop then ends when the dead child's pipes report end of
		// file.
		if (std::chrono::steady_clock::now() >= deadline && !bKilled)
		{
			kill(pid, SIGKILL);
			bKilled = true;
		}
		// A closed pipe is left out (negative descriptor), or poll would report it forever.
		pollfd fds[2] = {{bOutOpen ? outPipe[0] : -1, POLLIN, 0}, {bErrOpen ? errPipe[0] : -1, POLLIN, 0}};
		// The 100 ms wait lets the deadline be checked even while the tool prints nothing.
		if (poll(fds, 2, 100) <= 0)
			continue;
		char szBuffer[4096];
		for (int i = 0; i < 2; i++)
		{
			if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			bool& bOpen = i == 0 ? bOutOpen : bErrOpen;
			ssize_t iRead = read(fds[i].fd, szBuffer, sizeof(szBuffer));
			// A read of 0 is end of file; an error also marks that pipe closed.
			if (iRead <= 0)
				bOpen = false;
			else
				(i == 0 ? result.strStdout : result.strStderr).append(szBuffer, (size_t)iRead);
		}
	}
	close(outPipe[0]);
	close(errPipe[0]);

	int iStatus = 0;
	waitpid(pid, &iStatus, 0);
	// A child ended by a signal, the timeout kill included, reports -1.
	result.iExitCode = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
	result.strOutput = result.strStdout + result.strStderr;
	return result;
}
} // namespace ToolTest
