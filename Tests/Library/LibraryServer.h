// Runs small scripts in the real server and reads their results back.
//
// A test script reports with R("key", value), which logs "R:key=value"; Results()
// maps every key to the text of its last value ("null" for null, "true"/"false" for
// bools, Squirrel's own text for numbers).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Support/ServerProcess.h"

class LibraryServer
{
public:
	// The resource "lib" with one server script "main.nut": the R helper, then strScript.
	void WriteResource(const std::string& strScript, const std::string& strResource = "lib");
	// config.xml naming the given resources, with a fixed host name and player limit.
	void WriteConfig(const std::vector<std::string>& resources = {"lib"});
	bool Start();
	bool WaitForLine(const std::string& strText, int iTimeoutMs = ServerProcess::DEFAULT_TIMEOUT_MS);
	std::map<std::string, std::string> Results() const;

	ServerProcess& Process() { return m_server; }
	int GamePort() const { return m_iPort; }

private:
	ServerProcess m_server;
	int m_iPort = 0;
};
