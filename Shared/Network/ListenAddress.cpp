/*
 * Parses a listen setting into an SListenAddress. A text starting with "[" is split at "]:" and
 * read as IPv6; any other text is split at its last colon and read as IPv4. The port must then be
 * one to five digits with a value from 1 to 65535. The result is copied out only after every check
 * passes.
 */
#include "Network/ListenAddress.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>

bool ParseListenAddress(const std::string& strValue, SListenAddress* pAddress)
{
	SListenAddress parsed;
	std::string strPort;
	if (!strValue.empty() && strValue[0] == '[')
	{
		size_t sClose = strValue.find("]:");
		if (sClose == std::string::npos)
			return false;
		parsed.strHost = strValue.substr(1, sClose - 1);
		strPort = strValue.substr(sClose + 2);
		in6_addr address;
		if (inet_pton(AF_INET6, parsed.strHost.c_str(), &address) != 1)
			return false;
		parsed.bIpv6 = true;
		parsed.bLoopback = IN6_IS_ADDR_LOOPBACK(&address);
	}
	else
	{
		size_t sColon = strValue.rfind(':');
		if (sColon == std::string::npos)
			return false;
		parsed.strHost = strValue.substr(0, sColon);
		strPort = strValue.substr(sColon + 1);
		in_addr address;
		if (inet_pton(AF_INET, parsed.strHost.c_str(), &address) != 1)
			return false;
		// Shifting the address right by 24 bits leaves the first octet, so any 127.x.y.z gives 127
		// and counts as loopback.
		parsed.bLoopback = (ntohl(address.s_addr) >> 24) == 127;
	}
	if (strPort.empty() || strPort.size() > 5 || strPort.find_first_not_of("0123456789") != std::string::npos)
		return false;
	unsigned long ulPort = strtoul(strPort.c_str(), nullptr, 10);
	if (ulPort < 1 || ulPort > 65535)
		return false;
	parsed.usPort = (unsigned short)ulPort;
	*pAddress = parsed;
	return true;
}
