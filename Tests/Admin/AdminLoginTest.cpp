// Logging in to the admin service: the first password change, the anti-forgery token,
// the lockout after failed logins, session expiry and logout, and the accounts made on
// the console and by the one-shot command line of a service without a console.
#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "Admin/AdminTestSupport.h"

namespace
{
class AdminLoginTest : public AdminTest
{
};

// Repeats the request until its status is iStatus or about 20 s have passed.
bool WaitForStatus(AdminHttp& http, const std::string& strPath, int iStatus)
{
	// 200 tries 100 ms apart, plus the time of each request, come to about 20 seconds. The first
	// answer with the wanted status returns true.
	for (int i = 0; i < 200; i++)
	{
		if (http.Get(strPath).iStatus == iStatus)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	return false;
}
} // namespace

TEST_F(AdminLoginTest, TheFirstLoginMustChangeThePasswordBeforeAnythingElse)
{
	AddAdmin("alice", "owner");
	StartServer();
	AdminHttp http(m_server.AdminPort());
	AdminHttp::Response login = http.Login("alice", m_oneTimePasswords["alice"]);
	ASSERT_EQ(login.iStatus, 200) << login.strBody;
	// A login with the one-time password succeeds, but the answer flags the account as needing a
	// password change.
	EXPECT_EQ(login.Json()["mustChangePassword"], true);
	std::string strCookie = login.Header("set-cookie");
	EXPECT_NE(strCookie.find("HttpOnly"), std::string::npos);
	EXPECT_NE(strCookie.find("SameSite=Strict"), std::string::npos);
	EXPECT_EQ(strCookie.find("Secure"), std::string::npos); // plain HTTP on loopback
	// The session value stored from the cookie is 64 characters long.
	EXPECT_EQ(http.Cookie().size(), 64u);

	// Before the change, other routes answer 403 with a pointer to the password route; /api/me
	// still answers and shows the flag.
	AdminHttp::Response status = http.Get("/api/status");
	EXPECT_EQ(status.iStatus, 403);
	EXPECT_EQ(status.Error(), "the password must be changed first (POST /api/password)");
	EXPECT_EQ(http.Get("/api/me").Json()["mustChangePassword"], true);

	// A wrong old password gives 403. A too-short or non-string new password gives 400, and none
	// of them changes the password.
	EXPECT_EQ(http.Post("/api/password", {{"old", "wrong"}, {"new", "long enough 123"}}).iStatus, 403);
	EXPECT_EQ(http.Post("/api/password", {{"old", m_oneTimePasswords["alice"]}, {"new", "short"}}).iStatus, 400);
	EXPECT_EQ(http.Post("/api/password", {{"old", m_oneTimePasswords["alice"]}, {"new", 12}}).iStatus, 400);
	ASSERT_EQ(http.Post("/api/password", {{"old", m_oneTimePasswords["alice"]}, {"new", "long enough 123"}}).iStatus,
	          200);
	// After the change the session can read the status, which matches the test server's settings.
	nlohmann::json status2 = http.Get("/api/status").Json();
	EXPECT_EQ(status2["playersOnline"], 0);
	EXPECT_EQ(status2["maxPlayers"], 16);
	EXPECT_EQ(status2["name"], "Test Server");

	// The one-time password works no more; the new one does.
	AdminHttp other(m_server.AdminPort());
	// A fresh connection shows that the old password is gone and that the new one no longer needs
	// changing.
	EXPECT_EQ(other.Login("alice", m_oneTimePasswords["alice"]).iStatus, 401);
	AdminHttp::Response again = other.Login("alice", "long enough 123");
	EXPECT_EQ(again.iStatus, 200);
	EXPECT_EQ(again.Json()["mustChangePassword"], false);

	// Neither password nor hash reached the log.
	std::string strLog = m_server.ReadLog();
	EXPECT_EQ(strLog.find(m_oneTimePasswords["alice"]), std::string::npos);
	EXPECT_EQ(strLog.find("long enough 123"), std::string::npos);
	EXPECT_NE(strLog.find("[admin] 'alice' logged in from 127.0.0.1."), std::string::npos);
}

TEST_F(AdminLoginTest, StateChangingRequestsOfASessionNeedTheAntiForgeryToken)
{
	AddAdmin("alice", "owner");
	StartServer();
	std::unique_ptr<AdminHttp> pHttp = LoggedIn("alice");
	// From here on requests are sent without the X-CSRF-Token header, while the session cookie is
	// still sent.
	pHttp->SendCsrf(false);
	AdminHttp::Response refused = pHttp->Post("/api/console", {{"line", "say forged"}});
	EXPECT_EQ(refused.iStatus, 403);
	EXPECT_EQ(refused.Error(), "the X-CSRF-Token header is missing or wrong");
	// A header with a wrong value ("00") is refused like a missing one.
	EXPECT_EQ(pHttp->Request("POST", "/api/console", "{\"line\":\"say forged\"}", {"X-CSRF-Token: 00"}).iStatus, 403);
	// Neither refused request may have run its "say" command.
	EXPECT_EQ(m_server.FindOutput("Server: forged"), std::string::npos);
	// Reading needs none.
	EXPECT_EQ(pHttp->Get("/api/status").iStatus, 200);
	pHttp->SendCsrf(true);
	AdminHttp::Response done = pHttp->Post("/api/console", {{"line", "say allowed"}});
	EXPECT_EQ(done.iStatus, 200);
	EXPECT_NE(done.strBody.find("[chat] Server: allowed"), std::string::npos) << done.strBody;
	// The refusal is in the audit trail.
	bool bRefusalAudited = false;
	for (const nlohmann::json& entry : AuditEntries())
		bRefusalAudited = bRefusalAudited || (entry["action"] == "POST /api/console" &&
		                                      entry["result"] == "refused: anti-forgery token missing or wrong");
	EXPECT_TRUE(bRefusalAudited) << m_server.ReadFile("admins-audit.log");
}

TEST_F(AdminLoginTest, FailedLoginsLockOutTheAddressAndTheNameAlikeWithOneAnswer)
{
	// Three failures lock logins out for 600 seconds.
	m_server.Set("passwordattempts", "3");
	m_server.Set("passwordlockout", "600");
	AddAdmin("alice", "owner");
	StartServer();
	AdminHttp http(m_server.AdminPort());
	// A wrong password and a name that does not exist get the same answer.
	AdminHttp::Response wrongPassword = http.Login("alice", "nope");
	AdminHttp::Response wrongName = http.Login("mallory", "nope");
	EXPECT_EQ(wrongPassword.iStatus, 401);
	EXPECT_EQ(wrongName.iStatus, 401);
	// Identical bodies keep the answer from revealing whether the account name exists.
	EXPECT_EQ(wrongPassword.strBody, wrongName.strBody);
	// Badly formed requests are refused as 400, or 415 for a wrong content type; the audit count
	// below shows they are not recorded as login attempts.
	EXPECT_EQ(http.Request("POST", "/api/login", "{\"name\":1}").iStatus, 400);
	EXPECT_EQ(http.Request("POST", "/api/login", "not json").iStatus, 400);
	EXPECT_EQ(http.Request("POST", "/api/login", "{}", {"Content-Type: text/plain"}).iStatus, 415);

	// The third failure from this address starts the lockout: the right password is refused too.
	EXPECT_EQ(http.Login("alice", "nope again").iStatus, 401);
	// Failures from one address add up across names: alice, mallory and alice again make three.
	// Even the right password then gets 429, and Retry-After gives the lockout length.
	AdminHttp::Response locked = http.Login("alice", m_oneTimePasswords["alice"]);
	EXPECT_EQ(locked.iStatus, 429);
	EXPECT_EQ(locked.Header("retry-after"), "600");
	EXPECT_TRUE(m_server.WaitForOutput("[admin] Failed login as 'alice' from 127.0.0.1; logins refused for 600 s."))
	    << m_server.Output();
	EXPECT_TRUE(m_server.WaitForOutput("[admin] Failed login as 'mallory' from 127.0.0.1."));

	// Four entries: the three failed logins in order (alice, mallory, alice) and then the refused
	// one marked "locked out".
	std::vector<nlohmann::json> audit = AuditEntries();
	ASSERT_EQ(audit.size(), 4u) << m_server.ReadFile("admins-audit.log");
	EXPECT_EQ(audit[0]["account"], "alice");
	EXPECT_EQ(audit[0]["action"], "login");
	EXPECT_EQ(audit[0]["address"], "127.0.0.1");
	EXPECT_EQ(audit[0]["result"], "failed");
	EXPECT_EQ(audit[1]["account"], "mallory");
	EXPECT_EQ(audit[3]["result"], "locked out");
}

TEST_F(AdminLoginTest, SessionsEndWhenIdleAfterTheirLongestTimeAndAtLogout)
{
	// The account keeps its one-time password: GET /api/me and logout answer before the
	// change, and no slow password change stands between a login and its first use.
	m_server.SetEnv("QRVT_TEST_ADMIN_SESSION_IDLE_SECONDS", "3");
	m_server.SetEnv("QRVT_TEST_ADMIN_SESSION_MAX_SECONDS", "6");
	AddAdmin("alice", "owner");
	StartServer();
	const std::string strPassword = m_oneTimePasswords["alice"];
	// Used all the time, a session still ends at its longest time.
	AdminHttp busy(m_server.AdminPort());
	ASSERT_EQ(busy.Login("alice", strPassword).iStatus, 200);
	ASSERT_EQ(busy.Get("/api/me").iStatus, 200);
	// Requests every 100 ms keep the session from going idle, so the 401 can only come from the
	// 6-second limit; WaitForStatus allows about 20 s for it.
	EXPECT_TRUE(WaitForStatus(busy, "/api/me", 401));

	// Left alone for longer than the idle time, it ends sooner.
	AdminHttp idle(m_server.AdminPort());
	ASSERT_EQ(idle.Login("alice", strPassword).iStatus, 200);
	// 4 s is longer than the 3-second idle limit but shorter than the 6-second maximum, so only
	// idleness explains the 401.
	std::this_thread::sleep_for(std::chrono::milliseconds(4000));
	EXPECT_EQ(idle.Get("/api/me").iStatus, 401);

	AdminHttp http(m_server.AdminPort());
	ASSERT_EQ(http.Login("alice", strPassword).iStatus, 200);
	std::string strCookie = http.Cookie();
	AdminHttp::Response logout = http.Post("/api/logout");
	EXPECT_EQ(logout.iStatus, 200);
	// Max-Age=0 tells the browser to drop the cookie.
	EXPECT_NE(logout.Header("set-cookie").find("Max-Age=0"), std::string::npos);
	// The token is dead on the server, not only forgotten by the browser.
	AdminHttp replay(m_server.AdminPort());
	replay.SetCookie(strCookie);
	EXPECT_EQ(replay.Get("/api/me").iStatus, 401);
}

TEST_F(AdminLoginTest, TheConsoleCommandStartsTheServiceAtOnceAndShowsThePasswordOnlyOnTheConsole)
{
	// Started without any admin account, the server opens no admin listener, and status 0 means no
	// answer.
	ASSERT_TRUE(m_server.Start()) << m_server.Output();
	// No account: nothing listens.
	EXPECT_EQ(AdminHttp(m_server.AdminPort()).Get("/api/me").iStatus, 0);

	// Console returns the output caused by the command, which includes the one-time password.
	std::string strCaused = m_server.Console("admin add carol moderator");
	EXPECT_NE(strCaused.find("Admin 'carol' added as moderator"), std::string::npos) << strCaused;
	size_t sAt = strCaused.find("one-time password: ");
	ASSERT_NE(sAt, std::string::npos) << strCaused;
	// The password is the 16 characters after the 19-character prefix "one-time password: ".
	std::string strPassword = strCaused.substr(sAt + 19, 16);
	// Adding the first account starts the service while the server runs, with no restart.
	ASSERT_TRUE(m_server.WaitForOutput("[admin] Admin service listening on")) << m_server.Output();
	AdminHttp http(m_server.AdminPort());
	EXPECT_EQ(http.Login("carol", strPassword).iStatus, 200);
	// The password and even the phrase around it appear only in the console answer, never in the
	// log file.
	EXPECT_EQ(m_server.ReadLog().find(strPassword), std::string::npos);
	EXPECT_EQ(m_server.ReadLog().find("one-time password"), std::string::npos);

	// Wrong uses are answered on the console and change nothing.
	EXPECT_NE(m_server.Console("admin add carol owner").find("admin: an admin 'carol' exists already"),
	          std::string::npos);
	EXPECT_NE(m_server.Console("admin add dave wizard").find("admin: unknown role 'wizard'"), std::string::npos);
	EXPECT_NE(m_server.Console("admin").find("USAGE: admin add NAME ROLE"), std::string::npos);
	// A removed account's session ends.
	EXPECT_NE(m_server.Console("admin remove carol").find("Admin 'carol' removed"), std::string::npos);
	// Removing the account makes its open session answer 401 at once.
	EXPECT_EQ(http.Get("/api/me").iStatus, 401);
}

TEST_F(AdminLoginTest, TheOneShotCommandLineManagesAccountsWithoutStartingTheServer)
{
	int iCode = -1;
	// The command runs without a server: it must write the accounts file and create neither
	// config.xml nor the logs folder.
	std::string strOut = RunAdminCommand(m_server, "add alice owner", &iCode);
	EXPECT_EQ(iCode, 0) << strOut;
	EXPECT_NE(strOut.find("Admin 'alice' one-time password: "), std::string::npos);
	EXPECT_FALSE(m_server.FileExists("config.xml"));
	EXPECT_FALSE(m_server.FileExists("logs"));
	struct stat fileStat;
	ASSERT_EQ(stat(m_server.Path("admins-accounts.xml").c_str(), &fileStat), 0);
	// The accounts file may be read and written only by its owner.
	EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
	std::string strFile = m_server.ReadFile("admins-accounts.xml");
	// The stored password is an Argon2id hash, not the password itself.
	EXPECT_NE(strFile.find("$argon2id$"), std::string::npos);

	// The cases run in order and build on each other: "role" makes alice an admin, "list" then
	// shows it, "reset" issues a new password, and after "remove" the list is empty.
	const struct
	{
		const char* szArguments;
		int iCode;
		const char* szOutput;
	} cases[] = {
	    {"add alice admin", 1, "admin: an admin 'alice' exists already"},
	    {"add 'bad name' admin", 1, "admin: a name is 1 to 32 letters"},
	    {"add alice", 1, "USAGE: admin add NAME ROLE"},
	    {"add b@d admin", 1, "admin: a name is 1 to 32 letters"},
	    {"role alice boss", 1, "admin: unknown role 'boss'"},
	    {"role nobody admin", 1, "admin: no admin 'nobody'"},
	    {"role alice admin", 0, "Admin 'alice' is now admin."},
	    {"list", 0, "  alice (admin), must change the password"},
	    {"reset nobody", 1, "admin: no admin 'nobody'"},
	    {"reset alice", 0, "Admin 'alice' one-time password: "},
	    {"remove alice", 0, "Admin 'alice' removed"},
	    {"list", 0, "Admin accounts: 0"},
	    {"", 1, "USAGE: admin add NAME ROLE"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.szArguments);
		strOut = RunAdminCommand(m_server, c.szArguments, &iCode);
		EXPECT_EQ(iCode, c.iCode) << strOut;
		EXPECT_NE(strOut.find(c.szOutput), std::string::npos) << strOut;
	}
	// Even after all these commands, no config.xml has been written.
	EXPECT_FALSE(m_server.FileExists("config.xml"));
}

TEST_F(AdminLoginTest, AnAccountAddedByTheCommandLineWhileTheServerRunsCanLogIn)
{
	AddAdmin("alice", "owner");
	StartServer();
	// Adds an account through the command line while the server is running, and gets back its
	// one-time password.
	std::string strPassword = m_server.AddAdmin("bob", "viewer");
	ASSERT_FALSE(strPassword.empty());
	// The running server picks up the changed accounts file and reports two accounts; bob can then
	// log in without a restart.
	ASSERT_TRUE(m_server.WaitForOutput("[admin] The admin accounts file changed; 2 account(s).")) << m_server.Output();
	AdminHttp http(m_server.AdminPort());
	EXPECT_EQ(http.Login("bob", strPassword).iStatus, 200);
}
