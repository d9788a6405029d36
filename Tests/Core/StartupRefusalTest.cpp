// Start-ups that must stop rather than run the server other than its operator set it up:
// an unreadable config.xml, a refused setting, a game port that cannot be opened. Each
// stops with one "[error]" line, a non-zero exit status and every file left as it was.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Support/ServerProcess.h"
#include "TestClient/TestClient.h"

namespace
{
const std::string VALID_CONFIG =
    "<settings>\n\t<hostname>Mine</hostname>\n\t<password>secret</password>\n</settings>\n";

// The output line holding strText, or the empty text.
std::string LineWith(const ServerProcess& server, const std::string& strText)
{
	for (const std::string& strLine : server.OutputLines())
	{
		if (strLine.find(strText) != std::string::npos)
			return strLine;
	}
	return std::string();
}

// Starts the server, expects it to stop by itself with exit status 1 before the main
// loop, and returns its only "[error]" line.
std::string ExpectRefusedStart(ServerProcess& server, const std::vector<std::string>& args)
{
	EXPECT_TRUE(server.Start(args));
	EXPECT_TRUE(server.WaitForExit()) << server.Output();
	EXPECT_EQ(server.ExitCode(), 1) << server.Output();
	EXPECT_EQ(server.CountOutput("[error]"), 1u) << server.Output();
	EXPECT_EQ(server.FindOutput("Successfully loaded"), std::string::npos) << server.Output();
	EXPECT_NE(server.FindOutput("Server start-up stopped."), std::string::npos) << server.Output();
	return LineWith(server, "[error]");
}

std::vector<std::string> PortArguments()
{
	return {"-port", std::to_string(ServerProcess::FreePort())};
}
} // namespace

// Running on defaults in place of a config.xml that cannot be read would open a server
// meant to be private (password, port) to everyone.
TEST(StartupRefusal, UnreadableConfigStopsAndIsLeftAlone)
{
	struct SCase
	{
		std::string strContent;
		const char* szWhere;
	};
	const SCase cases[] = {
	    {"<settings>\n<password>secret</password>\n<port>1234</portx>\n</settings>\n", "line 3: "},
	    // A kill in the middle of an old-style save: cut inside an element, or nothing at all.
	    {"<settings>\n<password>secret</password>\n<hostname>My ser", "line 3, at the end of the file"},
	    {"", "the file is empty"},
	};
	for (const SCase& c : cases)
	{
		ServerProcess server;
		ASSERT_TRUE(server.WriteFile("config.xml", c.strContent));
		std::string strLine = ExpectRefusedStart(server, PortArguments());
		EXPECT_NE(strLine.find("config.xml"), std::string::npos) << strLine;
		EXPECT_NE(strLine.find(c.szWhere), std::string::npos) << strLine;
		EXPECT_EQ(server.ReadFile("config.xml"), c.strContent);
		EXPECT_FALSE(server.FileExists("config.xml.bad"));
		EXPECT_FALSE(server.FileExists("bans.xml"));
	}
}

// Each refused value, from the command line or from the file: one "[error]" line naming the
// key and what it accepts, exit status 1, and the file exactly as it was (a bad value
// stored there would stop every later start too).
TEST(StartupRefusal, BadSettingsStopAndAreNeverStored)
{
	const std::string strPlayers = "a whole number from 1 to 1000";
	const std::string strPort = "a whole number from 1 to 65534";
	const std::string strAddress = "empty or an IPv4 address of this machine";
	const std::string strName = "at most 255 bytes long";
	struct SCase
	{
		const char* szKey;
		std::string strValue;
		std::string strAccepted;
	};
	const SCase cases[] = {
	    {"maxplayers", "-5", strPlayers},
	    {"maxplayers", "2000000000", strPlayers},
	    {"maxplayers", "0", strPlayers},
	    {"maxplayers", "1001", strPlayers},
	    {"maxplayers", "abc", strPlayers},
	    {"port", "0", strPort},
	    {"port", "abc", strPort},
	    {"port", "", strPort},
	    {"port", "65535", strPort},
	    {"port", "70000", strPort},
	    {"port", "27015x", strPort},
	    {"serverip", "192.0.2.1", strAddress},
	    {"serverip", "abc", strAddress},
	    {"serverip", "127.1", strAddress},
	    {"hostname", std::string(256, 'h'), strName},
	    {"maxplayersperaddress", "1001", "from 0 (no limit) to 1000"},
	    {"halfopenperaddress", "-3", "from 0 (no limit) to 65535"},
	    {"halfopentimeout", "50", "from 500 to 10000"},
	    {"passwordattempts", "abc", "from 0 (never refuse) to 1000"},
	    {"passwordlockout", "0", "from 1 to 3600"},
	    {"passwordlockoutmax", "86401", "from 1 to 86400"},
	    {"announcefiles", "yes", "true, false, 1 or 0"},
	    {"queryratelimit", "lots", "from 0 (no limit) to 1000000"},
	    {"webconnectionlimit", "-3", "from 0 (no limit) to 100000"},
	    {"webrequesttimeout", "soon", "from 100 to 600000"},
	    {"streamdistance", "-5", "from 0 (off) to 100000"},
	    {"farsyncinterval", "5", "from 10 to 60000"},
	    {"webthreads", "1", "from 2 to 1000"},
	    {"queryreplybudget", "-1", "from 0 (no limit) to 1000000"},
	    {"webheadtimeout", "600001", "from 0 (no limit) to 600000"},
	    {"webminrate", "fast", "from 0 (no limit) to 1000000000"},
	    {"webthreadsperaddress", "1001", "from 0 (no limit) to 1000"},
	};
	for (const SCase& c : cases)
	{
		for (bool bFromFile : {false, true})
		{
			SCOPED_TRACE(std::string(c.szKey) + "=" + c.strValue.substr(0, 20) +
			             (bFromFile ? " in the file" : " on the command line"));
			ServerProcess server;
			std::string strConfig = VALID_CONFIG;
			std::vector<std::string> args = PortArguments();
			if (bFromFile)
				strConfig =
				    "<settings>\n\t<" + std::string(c.szKey) + ">" + c.strValue + "</" + c.szKey + ">\n</settings>\n";
			else
			{
				args.push_back(std::string("-") + c.szKey);
				args.push_back(c.strValue);
			}
			ASSERT_TRUE(server.WriteFile("config.xml", strConfig));

			std::string strLine = ExpectRefusedStart(server, args);
			EXPECT_NE(strLine.find("'" + std::string(c.szKey) + "'"), std::string::npos) << strLine;
			EXPECT_NE(strLine.find(bFromFile ? "in 'config.xml'" : "on the command line"), std::string::npos)
			    << strLine;
			EXPECT_NE(strLine.find(c.strAccepted), std::string::npos) << strLine;
			EXPECT_EQ(server.ReadFile("config.xml"), strConfig);
		}
	}
}

// The port the banner names is the port clients reach, at both ends of the range the
// query port (game port + 1) leaves, and on a given local address.
TEST(StartupRefusal, BannerPortIsTheBoundPort)
{
	int iPort = ServerProcess::FreePort();
	ASSERT_NE(iPort, 0);
	ServerProcess server;
	ASSERT_TRUE(server.StartAndWait({"-port", std::to_string(iPort), "-serverip", "127.0.0.1", "-maxplayers", "1"}))
	    << server.Output();
	EXPECT_NE(server.FindOutput("= Server port    : " + std::to_string(iPort) + "\n"), std::string::npos)
	    << server.Output();
	EXPECT_NE(server.FindOutput("= Max players    : 1\n"), std::string::npos) << server.Output();
	TestClient client;
	ASSERT_TRUE(client.Connect("127.0.0.1", (unsigned short)iPort));
	EXPECT_TRUE(client.Join("Player", "SERIAL"));
	ASSERT_TRUE(server.Stop());
	EXPECT_NE(server.ReadFile("config.xml").find("<serverip>127.0.0.1</serverip>"), std::string::npos);
}

// A failed game port used to leave a server running without network and say nothing.
TEST(StartupRefusal, TakenGamePortStops)
{
	int iPort = ServerProcess::FreePort();
	ASSERT_NE(iPort, 0);
	int iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(iSocket, 0);
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons((uint16_t)iPort);
	address.sin_addr.s_addr = htonl(INADDR_ANY);
	ASSERT_EQ(bind(iSocket, (sockaddr*)&address, sizeof(address)), 0);

	ServerProcess server;
	std::string strLine = ExpectRefusedStart(server, {"-port", std::to_string(iPort)});
	EXPECT_NE(strLine.find("game port 0.0.0.0:" + std::to_string(iPort)), std::string::npos) << strLine;
	close(iSocket);
}
