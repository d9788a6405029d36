// ListenAddress: an address and port to listen on, as an owner writes it in a setting:
// "a.b.c.d:port" or "[v6]:port", the port from 1 to 65535.
#pragma once

#include <string>

struct SListenAddress
{
	std::string strHost; // "127.0.0.1", "::1", "0.0.0.0" ...
	unsigned short usPort = 0;
	bool bLoopback = false;
	bool bIpv6 = false;
};

// False, leaving *pAddress as it was, when the text is not of either form.
bool ParseListenAddress(const std::string& strValue, SListenAddress* pAddress);
