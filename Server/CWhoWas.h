// A short in-memory history of players who left cleanly: newest first, at most 30
// entries, empty at every start. The core owns the one list; the network module fills it and
// script functions read it. Main thread only.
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
	void Add(String strName, String strSerial, String strSocket);
	void Clear();
	unsigned int Count() const;
	const std::list<SWhoWas>& GetList() const { return m_whoList; }

private:
	std::list<SWhoWas> m_whoList;
};
