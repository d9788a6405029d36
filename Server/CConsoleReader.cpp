#include "CConsoleReader.h"

#include <cstdio>
#include <unistd.h>

#include "CPulseWait.h"

// How soon the console is read again after its input ended.
#define CONSOLE_RETRY_AFTER_END_US (250 * 1000)
// How soon a full inbox is looked at again.
#define CONSOLE_RETRY_WHEN_FULL_US 1000

// A console line always ends the main loop's wait, however little of it is left.
CConsoleReader::CConsoleReader() : m_inbox(CONSOLE_INBOX_CAPACITY, CPulseWait::Wake)
{
	m_thread.pOwner = this;
}

CConsoleReader::~CConsoleReader()
{
	Stop();
}

void CConsoleReader::Start()
{
	m_thread.SetUserData<bool>(true);
	m_thread.Start(ReadLines, true);
}

void CConsoleReader::Stop()
{
	m_thread.SetUserData<bool>(false);
	m_thread.Stop(false, true);
}

void CConsoleReader::Hand(const String& strLine, CThread* pThread)
{
	while (!m_inbox.Push(strLine) && pThread->GetUserData<bool>())
		usleep(CONSOLE_RETRY_WHEN_FULL_US);
}

void CConsoleReader::ReadLines(CThread* pThread)
{
	CConsoleReader* pReader = static_cast<CReaderThread*>(pThread)->pOwner;
	char szBuffer[512];
	String strPending;
	while (pThread->GetUserData<bool>())
	{
		if (!fgets(szBuffer, sizeof(szBuffer), stdin))
		{
			// End of input or an error: nothing is queued; the server keeps running.
			// Reading again at once would spin (a closed input answers every read
			// at once); a terminal's input after an end-of-file arrives at the next
			// try.
			clearerr(stdin);
			usleep(CONSOLE_RETRY_AFTER_END_US);
			continue;
		}

		// An empty line is not queued.
		if (szBuffer[0] == '\n' && strPending.IsEmpty())
			continue;

		// A line longer than the buffer arrives in several reads and is queued whole. A
		// read that is only the line break ends a pending long line (one of exactly 511
		// bytes) instead of being dropped.
		strPending.Append(szBuffer);
		size_t sLength = strPending.GetLength();
		if (sLength == 0 || strPending.GetChar(sLength - 1) != '\n')
			continue;

		strPending.Truncate(sLength - 1);
		sLength = strPending.GetLength();
		if (sLength > 0 && strPending.GetChar(sLength - 1) == '\r')
			strPending.Truncate(sLength - 1);
		pReader->Hand(strPending, pThread);
		strPending.clear();
	}
}
