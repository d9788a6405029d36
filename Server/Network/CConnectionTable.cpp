/*
 * Maps each connection slot to its address, opening time and closing mark, so an address's open
 * connections can be counted and unjoined ones named once for closing.
 */
#include "Network/CConnectionTable.h"

unsigned int CConnectionTable::Open(EntityId connection, const std::string& strAddress, uint64_t ulNowMs)
{
	// The slot's old record is erased first, so CountFrom does not count a connection the slot no
	// longer holds.
	m_connections.erase(connection);
	unsigned int uiOthers = CountFrom(strAddress);
	SConnection& record = m_connections[connection];
	record.strAddress = strAddress;
	record.ulOpenedMs = ulNowMs;
	return uiOthers;
}

void CConnectionTable::Close(EntityId connection)
{
	m_connections.erase(connection);
}

void CConnectionTable::MarkClosing(EntityId connection)
{
	auto it = m_connections.find(connection);
	if (it != m_connections.end())
		it->second.bClosing = true;
}

bool CConnectionTable::IsClosing(EntityId connection) const
{
	auto it = m_connections.find(connection);
	return it != m_connections.end() && it->second.bClosing;
}

unsigned int CConnectionTable::CountFrom(const std::string& strAddress) const
{
	unsigned int uiCount = 0;
	// A linear pass: its cost grows with every open connection, not only those from the address.
	for (const auto& entry : m_connections)
	{
		if (entry.second.strAddress == strAddress)
			uiCount++;
	}
	return uiCount;
}
