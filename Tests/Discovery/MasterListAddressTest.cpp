// Reading the "weburl" setting: "host" or "host:port".
#include <gtest/gtest.h>

#include "Discovery/CMasterList.h"

// Each case runs ParseAddress on one "weburl" value. A bare host gets port 80. A port must be all
// digits in 1..65535. An empty host or port, a space, a slash or a line break makes the value
// invalid.
TEST(MasterListAddress, HostWithOptionalPort)
{
	struct SCase
	{
		const char* szAddress;
		bool bValid;
		const char* szHost;
		unsigned short usPort;
	} cases[] = {
	    {"list.example.org", true, "list.example.org", 80},
	    {"127.0.0.1:8080", true, "127.0.0.1", 8080},
	    {"host:1", true, "host", 1},
	    {"host:65535", true, "host", 65535},
	    {"host:", false, "", 0},
	    {":80", false, "", 0},
	    {"host:0", false, "", 0},
	    {"host:65536", false, "", 0},
	    {"host:123456", false, "", 0},
	    {"host:8o", false, "", 0},
	    {"host:-1", false, "", 0},
	    {"host name", false, "", 0},
	    {"host/path", false, "", 0},
	    {"host\r\nX-Injected: 1", false, "", 0},
	};

	for (const SCase& c : cases)
	{
		// The outputs start with marker values, so a rejected address can be shown to leave both
		// of them unwritten.
		String strHost("unchanged");
		unsigned short usPort = 7;
		bool bValid = CMasterList::ParseAddress(String(c.szAddress), strHost, usPort);
		EXPECT_EQ(bValid, c.bValid) << c.szAddress;
		if (c.bValid)
		{
			EXPECT_STREQ(strHost.Get(), c.szHost) << c.szAddress;
			EXPECT_EQ(usPort, c.usPort) << c.szAddress;
		}
		else
		{
			// On failure the host and port must keep their markers, not a partly parsed value.
			EXPECT_STREQ(strHost.Get(), "unchanged") << c.szAddress;
			EXPECT_EQ(usPort, 7) << c.szAddress;
		}
	}
}
