/*
 * Keeps the who-was list as a std::list with the newest entry at the front, trimmed to
 * MAX_WHOWAS_ENTRIES after each insert.
 */
#include "CWhoWas.h"
#include "SharedUtility.h"

void CWhoWas::Add(String strName, String strSerial, String strSocket)
{
	SWhoWas entry;
	entry.strNick = strName;
	entry.strSerial = strSerial;
	entry.uiTime = SharedUtility::GetTime();
	entry.usPort = 0;

	// With one part (no colon), the IP and the port are both read from that part. With no parts,
	// the IP stays empty and the port stays 0.
	std::vector<String> parts = strSocket.split(':');
	if (!parts.empty())
	{
		entry.strIp = parts.front();
		entry.usPort = (unsigned short)parts.back().ToInteger();
	}

	m_whoList.push_front(entry);
	while (m_whoList.size() > MAX_WHOWAS_ENTRIES)
		m_whoList.pop_back();
}

void CWhoWas::Clear()
{
	m_whoList.clear();
}

unsigned int CWhoWas::Count() const
{
	return (unsigned int)m_whoList.size();
}
