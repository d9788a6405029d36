// Process entry: creates the core, runs the main loop at a 5 ms pace, hands
// console lines from the reader thread to ConsoleInput and shuts down in order.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <queue>
#include <unistd.h>

#include "CCore.h"
#include "CLogFile.h"
#include "Console.h"
#include "SharedUtility.h"
#include "Threading/CMutex.h"
#include "Threading/CThread.h"

std::queue<String> consoleInputQueue;
CMutex consoleInputQueueMutex;
// Defined after the queue and its mutex so that it is destroyed first: its
// destructor collects the cancelled reader before the queue goes away.
CThread inputThread;

static const char* GetFaultSignalName(int iSignal)
{
	switch(iSignal)
	{
	case SIGILL: return "SIGILL";
	case SIGBUS: return "SIGBUS";
	case SIGFPE: return "SIGFPE";
	case SIGSEGV: return "SIGSEGV";
	}
	return nullptr;
}

void SignalHandler(int iSignal)
{
	if(iSignal == SIGHUP)
	{
		// Only the flag is touched here: the main loop notices it after the
		// current pass and runs the ordinary shutdown, so nothing is destroyed
		// while the main thread is inside Pulse or ConsoleInput.
		if(pCore)
			pCore->SetActive(false);
		return;
	}

	const char* szFault = GetFaultSignalName(iSignal);
	if(szFault)
	{
		// Returning would run the faulting instruction again forever. With the
		// default action restored first, a second fault while logging still ends
		// the process; the re-raised signal is delivered when this handler returns.
		signal(iSignal, SIG_DFL);
		CLogFile::Printf("[error] The server received %s (signal %d) and stops.", szFault, iSignal);
		fflush(stdout);
		raise(iSignal);
		return;
	}

	// Every other signal of 1 to 14 (SIGINT among them) is ignored.
}

void InputThread(CThread* pThread)
{
	char szBuffer[512];
	String strPending;
	while(pThread->GetUserData<bool>())
	{
		if(fgets(szBuffer, sizeof(szBuffer), stdin))
		{
			if(szBuffer[0] == '\n' && strPending.IsEmpty())
			{
				// An empty line is not queued.
			}
			else
			{
				// A line longer than the buffer arrives in several reads and is
				// queued whole. A read that is only the line break ends a pending
				// long line (one of exactly 511 bytes) instead of being dropped.
				strPending.Append(szBuffer);
				size_t sLength = strPending.GetLength();
				if(sLength > 0 && strPending.GetChar(sLength - 1) == '\n')
				{
					strPending.Truncate(sLength - 1);
					sLength = strPending.GetLength();
					if(sLength > 0 && strPending.GetChar(sLength - 1) == '\r')
						strPending.Truncate(sLength - 1);

					consoleInputQueueMutex.Lock();
					consoleInputQueue.push(strPending);
					consoleInputQueueMutex.Unlock();
					strPending.clear();
				}
			}
		}
		else
		{
			// End of input or an error: nothing is queued; the server keeps running.
			clearerr(stdin);
		}
		usleep(10000);
	}
}

static void Shutdown()
{
	// A late hang-up must not reach a core that is being destroyed.
	signal(SIGHUP, SIG_IGN);

	inputThread.SetUserData<bool>(false);
	inputThread.Stop(false, true);

	CLogFile::Printf("Server shutting down...");

	if(pCore)
	{
		delete pCore;
		pCore = nullptr;
	}
}

int main(int argc, char** argv)
{
	pCore = new CCore();

	if(!pCore->Initialise(argc, argv))
		return 0;

	for(int iSignal = 1; iSignal <= 14; iSignal++)
		signal(iSignal, SignalHandler);

	inputThread.SetUserData<bool>(true);
	inputThread.Start(InputThread, true);

	m_ulStartTime = SharedUtility::GetTime();

	while(pCore->IsActive())
	{
		pCore->Pulse();

		if(consoleInputQueueMutex.TryLock(0))
		{
			while(!consoleInputQueue.empty())
			{
				String strInput = consoleInputQueue.front();
				consoleInputQueue.pop();
				ConsoleInput(strInput);
			}
			consoleInputQueueMutex.Unlock();
		}

		usleep(5000);
	}

	Shutdown();
	return 0;
}
