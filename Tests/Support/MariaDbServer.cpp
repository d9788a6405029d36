/*
 * Runs a private MariaDB server for one test as a child process. The constructor makes a unique
 * folder under the build tree's Testing directory. The first Start prepares it: it copies a shared
 * template data folder, built once under a file lock, makes a certificate when TLS is asked for
 * and picks a free port. Each Start then forks mariadbd, polls until root can connect over the
 * Unix socket and, the first time only, creates the USER account. Exec opens a fresh root
 * connection for each statement and Value builds on it; the destructor stops the server and
 * deletes the folder.
 */
#include "Support/MariaDbServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <mysql.h>

#include "Support/ServerProcess.h"

const char* const MariaDbServer::PASSWORD = "test-pass 'quoted\"";
const char* const MariaDbServer::USER = "qrvt";

namespace
{
const char* const MARIADBD = "/usr/sbin/mariadbd";
// Small buffers: a test database holds a few rows, and many may run at once.
const char* const SIZE_OPTIONS[] = {"--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M", "--skip-name-resolve",
                                    "--innodb-flush-log-at-trx-commit=0"};

// system goes through the shell; the result is the command's exit code, or -1 when the shell did
// not exit normally (killed by a signal, or system itself failed).
int RunCommand(const std::string& strCommand)
{
	int iStatus = system(strCommand.c_str());
	return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

bool Exists(const std::string& strPath)
{
	struct stat info;
	return stat(strPath.c_str(), &info) == 0;
}

std::string ReadAll(const std::string& strPath)
{
	std::ifstream file(strPath);
	std::stringstream content;
	content << file.rdbuf();
	return content.str();
}

// Only adds the surrounding single quotes; the callers pass text that has no quotes of its own or
// is already escaped.
std::string Quote(const std::string& strText)
{
	return "'" + strText + "'";
}
} // namespace

// m_strDir stays empty when mkdtemp fails; Prepare then refuses, and the destructor has nothing to
// remove. mkdtemp rewrites the X's in place, hence the writable, NUL-terminated copy of the
// pattern; mkdir's result is ignored because the Testing folder may exist already.
MariaDbServer::MariaDbServer(bool bTls) : m_bTls(bTls), m_iPort(0), m_pid(0), m_bPrepared(false)
{
	std::string strBase = std::string(QRVT_BINARY_DIR) + "/Testing";
	mkdir(strBase.c_str(), 0755);
	std::string strPattern = strBase + "/mariadb-XXXXXX";
	std::vector<char> path(strPattern.begin(), strPattern.end());
	path.push_back('\0');
	if (mkdtemp(path.data()))
		m_strDir = path.data();
}

MariaDbServer::~MariaDbServer()
{
	Stop();
	if (!m_strDir.empty())
		RunCommand("rm -rf '" + m_strDir + "'");
}

// The exclusive flock serialises parallel test processes on the one template; it is released by
// close. The "ready" marker is written only after mariadb-install-db succeeded, so a run that died
// halfway leaves no marker, and the next caller removes the partial folder and installs again.
bool MariaDbServer::EnsureTemplate(std::string& strTemplate)
{
	strTemplate = std::string(QRVT_BINARY_DIR) + "/mariadb-template";
	std::string strLock = strTemplate + ".lock";
	int iLock = open(strLock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
	if (iLock < 0 || flock(iLock, LOCK_EX) != 0)
		return false;
	bool bReady = Exists(strTemplate + "/ready");
	if (!bReady)
	{
		RunCommand("rm -rf '" + strTemplate + "'");
		std::string strCommand = "mariadb-install-db --no-defaults --user=root --datadir='" + strTemplate +
		                         "/data' --auth-root-authentication-method=normal --skip-test-db";
		for (const char* szOption : SIZE_OPTIONS)
			strCommand += std::string(" ") + szOption;
		strCommand += " > '" + strTemplate + ".log' 2>&1";
		bReady = RunCommand(strCommand) == 0 && RunCommand("touch '" + strTemplate + "/ready'") == 0;
	}
	close(iLock);
	return bReady;
}

// cp -a keeps the owners and modes of the template's files. The port is chosen once here and kept
// across Stop and Start, so a Uri built before a restart still points at the server.
bool MariaDbServer::Prepare()
{
	std::string strTemplate;
	if (m_strDir.empty() || !EnsureTemplate(strTemplate))
		return false;
	if (RunCommand("cp -a '" + strTemplate + "/data' '" + m_strDir + "/data'") != 0)
		return false;
	if (m_bTls && RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
	                         "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
	                         m_strDir + "/key.pem' -out '" + m_strDir + "/cert.pem' > /dev/null 2>&1") != 0)
		return false;
	m_iPort = ServerProcess::FreePort();
	return true;
}

// m_bPrepared takes Prepare's result, so after a failed Prepare the next Start prepares again and
// still counts as the first, creating the user.
bool MariaDbServer::Start()
{
	if (m_pid > 0)
		return true;
	bool bFirst = !m_bPrepared;
	if (bFirst && !(m_bPrepared = Prepare()))
		return false;

	std::vector<std::string> args = {MARIADBD,
	                                 "--no-defaults",
	                                 "--user=root",
	                                 "--datadir=" + m_strDir + "/data",
	                                 "--socket=" + m_strDir + "/mariadb.sock",
	                                 "--pid-file=" + m_strDir + "/mariadb.pid",
	                                 "--log-error=" + m_strDir + "/error.log",
	                                 "--port=" + std::to_string(m_iPort),
	                                 "--bind-address=127.0.0.1",
	                                 "--max-connections=500"};
	for (const char* szOption : SIZE_OPTIONS)
		args.push_back(szOption);
	if (m_bTls)
	{
		args.push_back("--ssl-cert=" + m_strDir + "/cert.pem");
		args.push_back("--ssl-key=" + m_strDir + "/key.pem");
	}

	// The parent's pid is taken before fork so the child can check it after prctl: had the test
	// died between fork and prctl, the death signal would never come, and the child would run on.
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid < 0)
		return false;
	if (pid == 0)
	{
		// The server ends with the test, however the test ends.
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() != parent)
			_exit(1);
		// The server's own output is silenced; what it reports goes to error.log, which Log reads.
		int iNull = open("/dev/null", O_RDWR);
		dup2(iNull, 0);
		dup2(iNull, 1);
		dup2(iNull, 2);
		std::vector<char*> argv;
		for (std::string& strArg : args)
			argv.push_back(&strArg[0]);
		argv.push_back(nullptr);
		execv(MARIADBD, argv.data());
		// Reached only when execv failed; _exit skips the exit handlers and stream buffers the
		// child shares with the test.
		_exit(127);
	}
	m_pid = pid;

	// Ready once root can connect over the socket; a minute is far more than it needs.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (std::chrono::steady_clock::now() < deadline)
	{
		int iStatus = 0;
		// A server that exits during start-up (bad option, unusable data folder) is reaped here
		// and Start fails at once instead of waiting out the minute.
		if (waitpid(m_pid, &iStatus, WNOHANG) == m_pid)
		{
			m_pid = 0;
			return false;
		}
		if (Exec("SELECT 1"))
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	// One last attempt after the deadline, so a server that became ready during the final sleep
	// still counts.
	if (!Exec("SELECT 1"))
		return false;
	// The user lives in the data folder, which survives Stop and Start, so it is created only on
	// the first start. The password is escaped through a handle that is never connected.
	if (bFirst)
	{
		std::string strUser = Quote(USER) + "@'127.0.0.1'";
		char szEscaped[256];
		MYSQL* pConnection = mysql_init(nullptr);
		mysql_real_escape_string(pConnection, szEscaped, PASSWORD, (unsigned long)strlen(PASSWORD));
		mysql_close(pConnection);
		return Exec("CREATE USER " + strUser + " IDENTIFIED BY " + Quote(szEscaped)) &&
		       Exec("GRANT ALL ON *.* TO " + strUser);
	}
	return true;
}

// SIGTERM lets the server shut down cleanly; waitpid reaps it so no zombie is left, checked every
// 50 ms. Returns true in every case.
bool MariaDbServer::Stop()
{
	if (m_pid <= 0)
		return true;
	kill(m_pid, SIGTERM);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	int iStatus = 0;
	while (waitpid(m_pid, &iStatus, WNOHANG) == 0)
	{
		if (std::chrono::steady_clock::now() > deadline)
		{
			kill(m_pid, SIGKILL);
			waitpid(m_pid, &iStatus, 0);
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	m_pid = 0;
	return true;
}

std::string MariaDbServer::Uri(const std::string& strName, const std::string& strParameters) const
{
	return std::string("mariadb://") + USER + "@127.0.0.1:" + std::to_string(m_iPort) + "/" + strName +
	       (strParameters.empty() ? "" : "?" + strParameters);
}

// Each call connects anew as root with an empty password over the Unix socket, with a 10-second
// connect time-out. A statement without a result set (CREATE, GRANT) gives a null result and still
// counts as success. The lengths from mysql_fetch_lengths keep values that contain NUL bytes
// whole.
bool MariaDbServer::Exec(const std::string& strSql, std::vector<std::vector<std::string>>* pRows, std::string* pError)
{
	MYSQL* pConnection = mysql_init(nullptr);
	unsigned int uiTimeout = 10;
	mysql_optionsv(pConnection, MYSQL_OPT_CONNECT_TIMEOUT, &uiTimeout);
	std::string strSocket = m_strDir + "/mariadb.sock";
	bool bOk = mysql_real_connect(pConnection, "localhost", "root", "", nullptr, 0, strSocket.c_str(), 0) &&
	           mysql_real_query(pConnection, strSql.data(), (unsigned long)strSql.size()) == 0;
	if (bOk)
	{
		MYSQL_RES* pResult = mysql_store_result(pConnection);
		if (pResult && pRows)
		{
			unsigned int uiColumns = mysql_num_fields(pResult);
			while (MYSQL_ROW row = mysql_fetch_row(pResult))
			{
				unsigned long* pLengths = mysql_fetch_lengths(pResult);
				std::vector<std::string> values;
				for (unsigned int i = 0; i < uiColumns; i++)
					values.push_back(row[i] ? std::string(row[i], pLengths[i]) : "NULL");
				pRows->push_back(values);
			}
		}
		if (pResult)
			mysql_free_result(pResult);
	}
	else if (pError)
		*pError = mysql_error(pConnection);
	mysql_close(pConnection);
	return bOk;
}

// An empty string cannot tell a failure, an empty result and an empty value apart.
std::string MariaDbServer::Value(const std::string& strSql)
{
	std::vector<std::vector<std::string>> rows;
	if (!Exec(strSql, &rows) || rows.empty() || rows[0].empty())
		return "";
	return rows[0][0];
}

std::string MariaDbServer::Log() const
{
	return ReadAll(m_strDir + "/error.log");
}
