// MariaDbServer: a real MariaDB server of the test's own (Debian's mariadbd), with its
// data folder under the build directory, its own socket and a free loopback port.
//
// The first use in a build initialises a template data folder with mariadb-install-db
// (once, under a file lock, so parallel tests share it); every server then starts from
// a copy of it. The server runs as a child of the test that dies with the test (a test
// that crashes leaves nothing running) and is stopped and removed with this object.
//
//   MariaDbServer database;
//   ASSERT_TRUE(database.Start()) << database.Log();
//   ASSERT_TRUE(database.Exec("CREATE DATABASE game"));
//   server.SetEnv("QRVT_DATABASE_PASSWORD", MariaDbServer::PASSWORD);
//   server.AddScript("s", "db <- database(\"" + database.Uri("game") + "\"); ...");
//
// The user "qrvt" (password PASSWORD) may do everything from 127.0.0.1.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class MariaDbServer
{
public:
	static const char* const PASSWORD;
	static const char* const USER;

	// bTls: the server offers TLS with a certificate made for it.
	explicit MariaDbServer(bool bTls = false);
	// Stops the server and removes its folder.
	~MariaDbServer();

	// Starts the server (the first time in a fresh data folder); true once it accepts
	// connections.
	bool Start();
	// Stops it (SIGTERM, then SIGKILL when it does not end within a minute).
	bool Stop();
	bool IsRunning() const { return m_pid > 0; }

	int Port() const { return m_iPort; }
	// "mariadb://qrvt@127.0.0.1:<port>/<name>" with "?<strParameters>" when given.
	std::string Uri(const std::string& strName, const std::string& strParameters = "") const;
	// The server's certificate (bTls), for tls=verify.
	std::string CertificateFile() const { return m_strDir + "/cert.pem"; }

	// Runs one statement as the database's root over the socket; the rows as text
	// ("NULL" for null) in *pRows when given. False with the reason in *pError.
	bool Exec(const std::string& strSql, std::vector<std::vector<std::string>>* pRows = nullptr,
	          std::string* pError = nullptr);
	// The first value of the first row, or "" (also on failure).
	std::string Value(const std::string& strSql);

	// The server's error log.
	std::string Log() const;

private:
	bool m_bTls;
	std::string m_strDir;
	int m_iPort;
	pid_t m_pid;
	bool m_bPrepared;

	bool Prepare();
	static bool EnsureTemplate(std::string& strTemplate);
};
