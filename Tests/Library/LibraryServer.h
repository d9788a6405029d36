// LibraryServer: a ScriptedServer whose scripts report what the library functions
// returned.
//
// A test script reports with R("key", value), which logs "R:key=value"; Results()
// maps every key to the text of its last value ("null" for null, "true"/"false" for
// bools, Squirrel's own text for numbers). The built-in web server stays off: these
// tests fetch no files.
//
//   LibraryServer server;
//   server.AddScript("lib", LibraryServer::Reporting("R(\"sum\", 1 + 2);"));
//   ASSERT_TRUE(server.Start()) << server.Output();
//   ASSERT_TRUE(server.WaitForOutput("R:sum=3"));
#pragma once

#include <map>
#include <string>

#include "Support/ScriptedServer.h"

class LibraryServer : public ScriptedServer
{
public:
	LibraryServer();

	// The source of a script that can report: the R helper, then strScript.
	static std::string Reporting(const std::string& strScript);
	// Every key reported so far, with the text of its last value.
	std::map<std::string, std::string> Results() const;
};
