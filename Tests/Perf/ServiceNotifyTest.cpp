// Supervision by a service manager: the real server, started with NOTIFY_SOCKET and
// WATCHDOG_USEC as systemd sets them for a Type=notify service, says READY=1 once it
// accepts players, pets the watchdog from its main loop and says STOPPING=1 when it stops.
// The test plays the manager with a unix datagram socket of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

namespace
{
// A bound unix datagram socket; strName is a path, or "@name" for an abstract one.
class CNotifySocket
{
public:
	explicit CNotifySocket(const std::string& strName) : m_strName(strName)
	{
		m_iSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		memcpy(address.sun_path, strName.data(), strName.size());
		socklen_t length = (socklen_t)(offsetof(sockaddr_un, sun_path) + strName.size());
		if (strName[0] == '@')
			address.sun_path[0] = '\0';
		else
			length += 1;
		m_bBound = m_iSocket >= 0 && bind(m_iSocket, (const sockaddr*)&address, length) == 0;
	}

	~CNotifySocket()
	{
		if (m_iSocket >= 0)
			close(m_iSocket);
		if (m_strName[0] != '@')
			unlink(m_strName.c_str());
	}

	bool IsBound() const { return m_bBound; }

	// Reads datagrams until one equals strMessage; false after iTimeoutMs. Everything read
	// is kept in Received().
	bool WaitFor(const std::string& strMessage, int iTimeoutMs = 15000)
	{
		for (const std::string& strSeen : m_received)
		{
			if (strSeen == strMessage)
				return true;
		}
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
		while (std::chrono::steady_clock::now() < deadline)
		{
			pollfd fd = {m_iSocket, POLLIN, 0};
			if (poll(&fd, 1, 100) <= 0)
				continue;
			char szBuffer[4096];
			ssize_t iRead = recv(m_iSocket, szBuffer, sizeof(szBuffer), 0);
			if (iRead < 0)
				continue;
			m_received.emplace_back(szBuffer, (size_t)iRead);
			if (m_received.back() == strMessage)
				return true;
		}
		return false;
	}

	const std::vector<std::string>& Received() const { return m_received; }

private:
	std::string m_strName;
	int m_iSocket;
	bool m_bBound;
	std::vector<std::string> m_received;
};

std::string Joined(const std::vector<std::string>& messages)
{
	std::string strAll;
	for (const std::string& strMessage : messages)
		strAll += strMessage + "|";
	return strAll;
}

struct SSocketCase
{
	const char* szKind;
	bool bAbstract;
};

void PrintTo(const SSocketCase& socketCase, std::ostream* pStream)
{
	*pStream << socketCase.szKind;
}

class ServiceNotifyTest : public ::testing::TestWithParam<SSocketCase>
{
};
} // namespace

TEST_P(ServiceNotifyTest, ReadyOnceAcceptingWatchdogFromTheLoopStoppingAtTheEnd)
{
	ScriptedServer server;
	std::string strName = GetParam().bAbstract ? "@qrvt-notify-" + std::to_string(getpid()) + "-" +
	                                                 server.Dir().substr(server.Dir().rfind('-') + 1)
	                                           : server.Dir() + "/notify.sock";
	CNotifySocket manager(strName);
	ASSERT_TRUE(manager.IsBound()) << strName;
	server.SetEnv("NOTIFY_SOCKET", strName);
	// Petted every 100 ms or so: several times while the test runs.
	server.SetEnv("WATCHDOG_USEC", "200000");
	ASSERT_TRUE(server.Start()) << server.Output();

	ASSERT_TRUE(manager.WaitFor("READY=1")) << Joined(manager.Received());
	// READY=1 comes once the game port is open: a client can join as soon as it is read.
	std::unique_ptr<TestClient> pClient = server.Join("Supervised");
	EXPECT_TRUE(pClient) << server.Output();
	ASSERT_TRUE(manager.WaitFor("WATCHDOG=1")) << Joined(manager.Received());

	ASSERT_TRUE(server.Stop()) << server.Output();
	ASSERT_TRUE(manager.WaitFor("STOPPING=1")) << Joined(manager.Received());
	const std::vector<std::string>& received = manager.Received();
	EXPECT_EQ("READY=1", received.front()) << Joined(received);
	EXPECT_EQ("STOPPING=1", received.back()) << Joined(received);
	for (const std::string& strMessage : received)
		EXPECT_TRUE(strMessage == "READY=1" || strMessage == "WATCHDOG=1" || strMessage == "STOPPING=1") << strMessage;
}

INSTANTIATE_TEST_SUITE_P(Sockets, ServiceNotifyTest,
                         ::testing::Values(SSocketCase{"Path", false}, SSocketCase{"Abstract", true}),
                         [](const ::testing::TestParamInfo<SSocketCase>& info) { return info.param.szKind; });

TEST(ServiceNotifyRefusalTest, AnUnusableSocketNameIsReportedAndTheServerRuns)
{
	ScriptedServer server;
	server.SetEnv("NOTIFY_SOCKET", "relative/notify.sock");
	ASSERT_TRUE(server.Start()) << server.Output();
	EXPECT_NE(std::string::npos, server.Output().find("[error] NOTIFY_SOCKET 'relative/notify.sock'"))
	    << server.Output();
	EXPECT_TRUE(server.Join("Unsupervised"));
}
