// SDatabaseTarget: one MariaDB/MySQL database the server connects to, read from an
// address such as
//	mariadb://game@db.example.net:3306/network?tls=verify&ca=/etc/ssl/db-ca.pem
// or from the five parts a script gives (host, port, user, password source, name).
//
// The password is never part of the address: "user:secret@" is refused, so a script or
// a config line that is shown, logged or committed never carries it. It comes from the
// environment variable the address names (password_env=NAME), else from
// QRVT_DATABASE_PASSWORD, else from the setting "databasepassword"; it is read once,
// when the target is made, and never written anywhere.
//
// Address parameters: tls=off|on|verify (on: the connection must be encrypted; verify:
// encrypted and the server's certificate checked against ca= or the system's
// authorities), ca=<file>, socket=<path> (a Unix socket instead of host and port),
// password_env=<variable>. Text is percent-decoded; anything unknown is refused.
#pragma once

#include <memory>
#include <string>

struct SDatabaseTarget
{
	enum class eTls
	{
		Off,
		Required,
		Verify
	};

	std::string strHost = "127.0.0.1";
	unsigned int uiPort = 3306;
	std::string strUser;
	std::string strPassword;
	std::string strName;
	std::string strSocket;
	std::string strCa;
	eTls tls = eTls::Off;

	// "user@host:port/name" (or "user@socket/name"): how the log names the database.
	// Never holds the password.
	std::string Describe() const;
	// Equal for two targets that may share connections (password included).
	std::string Key() const;

	// Reads an address; false with the reason in strError (the reason never repeats
	// the text after "user:", where a password may have been written by mistake).
	// bResolvePassword false checks the form only (the settings' rule, run while the
	// settings are read).
	static bool Parse(const std::string& strUri, SDatabaseTarget& target, std::string& strError,
	                  bool bResolvePassword = true);
	// A target from parts; strPasswordSource is "" (the default sources) or "env:NAME".
	// Anything else is refused: a password in script text would end up in resource
	// folders, backups and screenshots.
	static bool FromParts(const std::string& strHost, int iPort, const std::string& strUser,
	                      const std::string& strPasswordSource, const std::string& strName, SDatabaseTarget& target,
	                      std::string& strError);
	// True for an empty text or one Parse accepts (the settings' rule).
	static bool IsValidSetting(const char* szValue);

private:
	// Fills strPassword from the variable named (empty: the default sources).
	bool ResolvePassword(const std::string& strVariable, std::string& strError);
};

typedef std::shared_ptr<const SDatabaseTarget> CDatabaseTargetPtr;
