// Two servers sharing one ban list in a real MariaDB database.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "LibraryServer.h"
#include "Support/MariaDbServer.h"
#include "TestClient/TestClient.h"

namespace
{
const int LONG_WAIT_MS = 60000;

// "check <tag> <serial>" on the console reports isSerialBanned(serial) as R:<tag>.
const char* s_szCheckScript = R"NUT(
addEventHandler("onConsoleInput", function(command, arguments)
{
	if (command != "check")
		return;
	local space = arguments.find(" ");
	R(arguments.slice(0, space), isSerialBanned(arguments.slice(space + 1)));
});
R("ready", true);
)NUT";

class CBanServer : public LibraryServer
{
public:
	explicit CBanServer(const MariaDbServer& database)
	{
		SetEnv("QRVT_DATABASE_PASSWORD", MariaDbServer::PASSWORD);
		Set("bandatabase", database.Uri("network"));
		AddScript("check", Reporting(s_szCheckScript));
	}

	// isSerialBanned(serial) on this server, or "" when no answer came.
	std::string Check(const std::string& strSerial)
	{
		std::string strTag = "c" + std::to_string(m_iChecks++);
		size_t sFrom = OutputSize();
		if (!SendLine("check " + strTag + " " + strSerial) || !WaitForOutput("R:" + strTag + "=", LONG_WAIT_MS, sFrom))
			return "";
		return Results()[strTag];
	}

	// Checks until the answer is strWanted; the network is read every 2 s, so a minute is
	// far more than the change needs.
	bool WaitForBanned(const std::string& strSerial, const std::string& strWanted)
	{
		for (int i = 0; i < 240; i++)
		{
			if (Check(strSerial) == strWanted)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(250));
		}
		return false;
	}

private:
	int m_iChecks = 0;
};
} // namespace

// A ban made on one server refuses the serial on the other within the polling delay; the
// other keeps refusing it while the database is away; an unban on the other lifts it on
// both, also the first server's own ban in its bans.xml.
TEST(NetworkBans, TwoServersShareOneBanList)
{
	MariaDbServer database;
	ASSERT_TRUE(database.Start()) << database.Log();
	ASSERT_TRUE(database.Exec("CREATE DATABASE network"));

	CBanServer first(database);
	CBanServer second(database);
	ASSERT_TRUE(first.Start()) << first.Output();
	ASSERT_TRUE(second.Start()) << second.Output();
	for (CBanServer* pServer : {&first, &second})
	{
		ASSERT_TRUE(pServer->WaitForOutput("R:ready=true")) << pServer->Output();
		ASSERT_TRUE(pServer->WaitForOutput("[bans] The shared ban list holds 0 bans in force.", LONG_WAIT_MS))
		    << pServer->Output();
	}

	// A player of that serial on the second server leaves when the first bans it.
	std::unique_ptr<TestClient> pPlayer = second.Join("Cheater", "", "NETSERIAL1");
	ASSERT_TRUE(pPlayer) << second.Output();
	ASSERT_FALSE(first.Console("ban NETSERIAL1 0 wall hack").empty());
	ASSERT_TRUE(second.WaitForBanned("NETSERIAL1", "true")) << second.Output();
	EXPECT_TRUE(second.WaitForOutput("Cheater has left the server (Banned)", LONG_WAIT_MS)) << second.Output();
	EXPECT_FALSE(second.Join("Again", "", "NETSERIAL1")) << second.Output();
	EXPECT_TRUE(second.Join("Innocent", "", "OTHERSERIAL")) << second.Output();

	std::vector<std::vector<std::string>> rows;
	ASSERT_TRUE(database.Exec("SELECT serial, banner, reason, until_at, lifted_at FROM network.qrvt_bans", &rows));
	ASSERT_EQ(rows.size(), 1u);
	EXPECT_EQ(rows[0], (std::vector<std::string>{"NETSERIAL1", "Console", "wall hack", "NULL", "NULL"}));

	// The database goes away: the last list read stays in force.
	ASSERT_TRUE(database.Stop());
	ASSERT_TRUE(second.WaitForOutput("[bans] The shared ban list cannot be read", LONG_WAIT_MS)) << second.Output();
	EXPECT_EQ(second.Check("NETSERIAL1"), "true");
	EXPECT_FALSE(second.Join("WhileDown", "", "NETSERIAL1")) << second.Output();
	ASSERT_TRUE(database.Start()) << database.Log();
	ASSERT_TRUE(second.WaitForOutput("[bans] The shared ban list is read again.", LONG_WAIT_MS)) << second.Output();

	// Lifted on the second server: at once there, within the delay on the first, whose
	// own ban goes from its bans.xml as well.
	ASSERT_FALSE(second.Console("unban NETSERIAL1").empty());
	EXPECT_EQ(second.Check("NETSERIAL1"), "false");
	ASSERT_TRUE(first.WaitForBanned("NETSERIAL1", "false")) << first.Output();
	EXPECT_TRUE(first.Join("Forgiven", "", "NETSERIAL1")) << first.Output();
	EXPECT_TRUE(second.Join("ForgivenToo", "", "NETSERIAL1")) << second.Output();
	for (int i = 0; i < 100 && first.ReadFile("bans.xml").find("NETSERIAL1") != std::string::npos; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(first.ReadFile("bans.xml").find("NETSERIAL1"), std::string::npos) << first.ReadFile("bans.xml");

	EXPECT_EQ(database.Value("SELECT lifted_how FROM network.qrvt_bans WHERE serial = 'NETSERIAL1'"), "unban");
	EXPECT_EQ(database.Value("SELECT COUNT(*) FROM network.qrvt_bans WHERE lifted_at IS NULL"), "0");
}
