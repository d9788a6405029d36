// CConsoleReader: the thread that reads the operator's lines from standard input and
// hands each whole line to the main thread through an inbox, which runs them one a pass
// (see Main.cpp).
#pragma once

#include "CString.h"
#include "Threading/CMainThreadInbox.h"
#include "Threading/CThread.h"

// Lines typed but not yet run. A paste larger than this waits in the reader (and in the
// terminal behind it) instead of being dropped.
#define CONSOLE_INBOX_CAPACITY 1024

class CConsoleReader
{
public:
	CConsoleReader();
	// Stops the reader if it still runs.
	~CConsoleReader();

	void Start();
	// Cancels the reader without waiting for it (it may be blocked in a read).
	void Stop();

	// Main thread: the oldest line not yet taken; false when none is waiting.
	bool TakeLine(String* pstrLine) { return m_inbox.TakeOne(pstrLine); }

private:
	// The thread object also tells the work function whose reader it is; its user data
	// stays the run flag.
	struct CReaderThread : public CThread
	{
		CConsoleReader* pOwner = nullptr;
	};

	CMainThreadInbox<String> m_inbox;
	// Declared after the inbox so that it is destroyed first: its destructor collects the
	// cancelled reader before the inbox goes away.
	CReaderThread m_thread;

	static void ReadLines(CThread* pThread);
	// Queues one finished line, waiting while the inbox is full.
	void Hand(const String& strLine, CThread* pThread);
};
