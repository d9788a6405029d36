// A short in-memory history of players who left cleanly: newest first, at most 30
// entries, empty at every start. Filled by the network module, read by script functions.
// Main thread only.
#pragma once

#include <list>
#include "CString.h"

#define MAX_WHOWAS_ENTRIES 30

struct SWhoWas
{
	String strNick;
	String strSerial;
	String strIp;          // dotted IPv4 address
	unsigned short usPort; // the client's UDP port
	unsigned int uiTime;   // SharedUtility::GetTime() when the player left
};

class CWhoWas
{
public:
	// strSocket is "a.b.c.d:port". Inserts at the front and drops the oldest beyond 30.
	static void Add(String strName, String strSerial, String strSocket);
	static void Clear();
	static unsigned int Count();
	static const std::list<SWhoWas>& GetList() { return m_whoList; }

	static std::list<SWhoWas> m_whoList;
};
