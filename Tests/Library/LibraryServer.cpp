#include "LibraryServer.h"

namespace
{
const char* s_szHelper = "function R(key, value)\n"
                         "{\n"
                         "\tlocal text = (value == null) ? \"null\" : value.tostring();\n"
                         "\tlog(\"R:\" + key + \"=\" + text);\n"
                         "}\n";
}

LibraryServer::LibraryServer()
{
	Set("httpserver", "http://127.0.0.1:1");
}

std::string LibraryServer::Reporting(const std::string& strScript)
{
	return s_szHelper + strScript;
}

std::map<std::string, std::string> LibraryServer::Results() const
{
	std::map<std::string, std::string> results;

	for (const std::string& strLine : OutputLines())
	{
		size_t sStart = strLine.find("] R:");

		if (sStart == std::string::npos)
			continue;

		std::string strPair = strLine.substr(sStart + 4);
		size_t sEqual = strPair.find('=');

		if (sEqual != std::string::npos)
			results[strPair.substr(0, sEqual)] = strPair.substr(sEqual + 1);
	}

	return results;
}
