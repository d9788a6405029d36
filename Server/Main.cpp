// Process entry: creates the core, runs the main loop at a 5 ms pace, hands
// console lines from the reader thread (CConsoleReader) to the console (CConsole) and shuts down
// in order.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "Admin/CAdminAccounts.h"
#include "Admin/CAdminCommand.h"
#include "Admin/CAdminSecrets.h"
#include "CConsoleReader.h"
#include "CCore.h"
#include "CLogFile.h"
#include "Console.h"
#include "CPulseWait.h"
#include "Perf/CPerfMonitor.h"
#include "SharedUtility.h"

static const char* GetFaultSignalName(int iSignal)
{
	switch (iSignal)
	{
		case SIGILL:
			return "SIGILL";
		case SIGBUS:
			return "SIGBUS";
		case SIGFPE:
			return "SIGFPE";
		case SIGSEGV:
			return "SIGSEGV";
	}
	return nullptr;
}

// The signal that asked for the stop, logged by the main thread (logging is not safe
// inside a signal handler).
static volatile sig_atomic_t s_iStopSignal = 0;
// The running core, for the signal handler only: a handler is a plain function that can be
// handed nothing. Set while the main loop runs, cleared before the core is destroyed.
static CCore* volatile s_pSignalledCore = nullptr;

void SignalHandler(int iSignal)
{
	if (iSignal == SIGHUP || iSignal == SIGTERM)
	{
		// SIGTERM is what service managers send to stop a service: it stops the
		// server in order, as SIGHUP does. Only the flag is touched here: the main
		// loop notices it after the current pass and runs the ordinary shutdown, so
		// nothing is destroyed while the main thread is inside Pulse or a console command.
		s_iStopSignal = iSignal;
		if (CCore* pSignalled = s_pSignalledCore)
			pSignalled->SetActive(false);
		return;
	}

	const char* szFault = GetFaultSignalName(iSignal);
	if (szFault)
	{
		// Returning would run the faulting instruction again forever. With the
		// default action restored first, a second fault while logging still ends
		// the process; the re-raised signal is delivered when this handler returns.
		signal(iSignal, SIG_DFL);
		// The fault may have struck inside a log line: the signal path of the log takes no
		// lock, and the line is put together without formatting (signals here are 4 to 11).
		char szMessage[96] = "[error] The server received ";
		strcat(szMessage, szFault);
		strcat(szMessage, " (signal ");
		char szNumber[3] = {0, 0, 0};
		int iDigit = 0;
		if (iSignal >= 10)
			szNumber[iDigit++] = (char)('0' + iSignal / 10);
		szNumber[iDigit] = (char)('0' + iSignal % 10);
		strcat(szMessage, szNumber);
		strcat(szMessage, ") and stops.");
		CLogFile::PrintFromSignal(szMessage);
		raise(iSignal);
		return;
	}

	// Every other signal of 1 to 14 (SIGINT among them) is ignored.
}

static void Shutdown(std::unique_ptr<CCore>& pServer, CConsoleReader& console)
{
	// A late hang-up or termination request must not reach a core that is being
	// destroyed; the shutdown already under way finishes.
	signal(SIGHUP, SIG_IGN);
	signal(SIGTERM, SIG_IGN);

	if (s_iStopSignal)
		CLogFile::Printf("Received %s, stopping in order.", s_iStopSignal == SIGTERM ? "SIGTERM" : "SIGHUP");

	console.Stop();

	CLogFile::Printf("Server shutting down...");

	s_pSignalledCore = nullptr;
	pServer.reset();
}

static int ServerMain(int argc, char** argv)
{
	std::unique_ptr<CCore> pServer = std::make_unique<CCore>();

	// A start-up that stopped has logged why; the managers it created are torn down
	// and the exit status tells scripts and service managers that it failed.
	if (!pServer->Initialise(argc, argv))
	{
		pServer.reset();
		return 1;
	}
	s_pSignalledCore = pServer.get();

	for (int iSignal = 1; iSignal <= 14; iSignal++)
		signal(iSignal, SignalHandler);
	signal(SIGTERM, SignalHandler);

	CConsoleReader console;
	console.Start();

	pServer->GetConsole()->MarkStarted();

	// A pulse drives everything, then the loop waits the pulse interval, asked anew
	// each pass (what a pulse started, a joined player or a script's timer, shortens it
	// at once). A long wait (nothing to drive) ends at once when RakNet queues a packet,
	// the web server queues a request for "onWebRequest" or a script web request
	// finishes, and a pulse follows. A busy server keeps its fixed interval: a pass for
	// every packet of a stream of sync records costs more CPU than it saves time.
	// A console line always ends the wait.
	// A pass is a pulse and the console line after it; the monitor times the passes that did
	// either (a wait is no part of a pass).
	CPerfMonitor* pPerf = pServer->GetPerfMonitor();
	std::chrono::steady_clock::time_point lastPulse;
	bool bPulseNow = true;
	while (pServer->IsActive())
	{
		pPerf->BeginPass();
		bool bPassed = false;
		if (bPulseNow || CPulseWait::TakePulseRequest() ||
		    std::chrono::steady_clock::now() >= lastPulse + std::chrono::milliseconds(pServer->GetPulseInterval()))
		{
			pServer->Pulse();
			lastPulse = std::chrono::steady_clock::now();
			bPulseNow = false;
			bPassed = true;
		}

		// One console line a pass, and a pulse right after it: what a command did (an
		// unban the ban sweep carries out, a kick, a start) is done before the next line
		// runs, however fast the lines come.
		String strInput;
		if (console.TakeLine(&strInput))
		{
			pServer->GetConsole()->Input(strInput);
			bPulseNow = true;
			bPassed = true;
		}
		if (bPassed)
			pPerf->EndPass();

		if (!bPulseNow)
			CPulseWait::WaitUntil(lastPulse + std::chrono::milliseconds(pServer->GetPulseInterval()));
	}

	Shutdown(pServer, console);
	return 0;
}

// Squirrel recurses on the native stack where scripts decide the depth: freeing
// or collecting a nested value (an array in an array, millions of levels deep;
// about 32 bytes of stack a level against a few hundred bytes of script memory,
// of which scripts may hold 1 GiB) and compiling ("!!!!...x": up to about 200
// bytes of stack per byte of a text of at most 4 MiB). The main loop therefore
// runs on a thread with a 2 GiB stack, which none of these can overflow. The
// stack is reserved address space; only pages a deep recursion touches use memory.
static const size_t MAIN_STACK_SIZE = (size_t)2 << 30;
static const size_t MAIN_STACK_GUARD = (size_t)1 << 16;

struct SMainArguments
{
	int argc;
	char** argv;
	int iResult;
};

static void* MainThread(void* pArgument)
{
	SMainArguments* pArguments = (SMainArguments*)pArgument;
	pArguments->iResult = ServerMain(pArguments->argc, pArguments->argv);
	return nullptr;
}

// "qrvt-server admin <subcommand> [args...]": the console's "admin" command for a server
// without a console (a service), run in the server's folder. It edits admins-accounts.xml
// there and ends; the server is not started and config.xml is not touched. Everything goes
// to standard output (the one-time password too, never a log file). 0 on success, 1 else.
static int AdminCommandLine(int argc, char** argv)
{
	if (!CAdminSecrets::Initialise())
	{
		printf("admin: the random source cannot be used.\n");
		return 1;
	}
	CAdminAccounts accounts;
	std::string strError;
	if (!accounts.Load(&strError))
	{
		printf("admin: the file '%s' could not be read (%s); fix or remove it.\n", ADMIN_ACCOUNTS_FILE,
		       strError.c_str());
		return 1;
	}
	std::vector<std::string> args(argv, argv + argc);
	SAdminCommandResult result = CAdminCommand::Run(accounts, args);
	for (const std::string& strLine : result.lines)
		printf("%s\n", strLine.c_str());
	if (!result.strSecretLine.empty())
		printf("%s\n", result.strSecretLine.c_str());
	if (result.bOk && result.bChanged)
		printf("A running server picks the change up within a second.\n");
	fflush(stdout);
	return result.bOk ? 0 : 1;
}

int main(int argc, char** argv)
{
	if (argc >= 2 && strcmp(argv[1], "admin") == 0)
		return AdminCommandLine(argc - 2, argv + 2);

	SMainArguments arguments = {argc, argv, 0};
	void* pStack = mmap(nullptr, MAIN_STACK_SIZE, PROT_READ | PROT_WRITE,
	                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
	pthread_attr_t attributes;
	pthread_t thread;
	bool bStarted = false;
	if (pStack != MAP_FAILED && mprotect(pStack, MAIN_STACK_GUARD, PROT_NONE) == 0 &&
	    pthread_attr_init(&attributes) == 0)
	{
		bStarted = pthread_attr_setstack(&attributes, pStack, MAIN_STACK_SIZE) == 0 &&
		           pthread_create(&thread, &attributes, MainThread, &arguments) == 0;
		pthread_attr_destroy(&attributes);
	}

	if (!bStarted)
	{
		// Without the large stack the server still runs; only values nested far
		// deeper than any real script builds could then overflow the stack.
		fprintf(stderr, "Could not reserve the main loop's stack; running on the process stack.\n");
		return ServerMain(argc, argv);
	}
	pthread_join(thread, nullptr);
	return arguments.iResult;
}
