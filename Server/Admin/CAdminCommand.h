// CAdminCommand: the "admin" command that manages admin accounts, the same for the
// console ("admin add NAME ROLE") and for the one-shot command line of a service without
// a console ("./qrvt-server admin add NAME ROLE", run in the server's folder):
//   admin add NAME ROLE | remove NAME | role NAME ROLE | list | reset NAME
// "add" and "reset" make a one-time password that must be changed at the first login.
// It is handed back apart from the other lines (strSecretLine) so the caller can write it
// to standard output only, never to the log file.
#pragma once

#include <string>
#include <vector>

class CAdminAccounts;

struct SAdminCommandResult
{
	bool bOk = false;
	std::vector<std::string> lines;
	// "... one-time password: <password>", or empty.
	std::string strSecretLine;
	// The accounts changed (the caller starts the admin service or ends sessions).
	bool bChanged = false;
};

class CAdminCommand
{
public:
	static SAdminCommandResult Run(CAdminAccounts& accounts, const std::vector<std::string>& args);
	// The words of a console line's arguments.
	static std::vector<std::string> Split(const std::string& strArguments);
	static const char* Usage();
};
