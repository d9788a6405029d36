// Runs a built tool (build/tools/<name>) to its end and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace ToolTest
{
struct SToolResult
{
	int iExitCode = -1;    // -1 when it did not end normally
	std::string strOutput; // standard output, then standard error
	std::string strStdout;
	std::string strStderr;
	std::vector<std::string> Lines() const; // standard output by line
};

std::string ToolPath(const std::string& strName);
// The tool gets the arguments as they are (no shell); it is killed after iTimeoutMs.
SToolResult RunTool(const std::string& strName, const std::vector<std::string>& args, int iTimeoutMs = 60000);
} // namespace ToolTest
