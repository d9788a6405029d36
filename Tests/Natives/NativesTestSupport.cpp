/*
 * Carries out the console evaluation round trip behind the natives fixture. The constructor adds a
 * resource whose script, on the console command "eval", compiles "return (<expression>);", runs it
 * and prints the result or the error after a tag. Run sends the command with a fresh numeric tag,
 * waits for that tag in output written after the send, and returns the rest of its line. Eval maps
 * that line to the value, "error: <message>" or "no answer: <text>". HexBytes writes RPC payloads
 * in a form the tests compare byte for byte.
 */
#include "NativesTestSupport.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
// The script splits "eval" arguments at the first space into tag and code. Wrapping the code in
// "return (...)" makes only expressions valid. dump sorts table keys so the printed text does not
// depend on the table's iteration order.
const char* const HARNESS_SCRIPT = R"nut(
function dump(v)
{
	switch(typeof v)
	{
		case "array":
		{
			local s = "[";
			foreach(i, e in v)
				s += (i ? "," : "") + dump(e);
			return s + "]";
		}
		case "table":
		{
			local keys = [];
			foreach(k, e in v)
				keys.append(k);
			keys.sort();
			local s = "{";
			foreach(i, k in keys)
				s += (i ? "," : "") + k + "=" + dump(v[k]);
			return s + "}";
		}
		case "string":
			return "\"" + v + "\"";
		case "float":
			return format("%.3f", v);
		case "null":
			return "null";
	}
	return v.tostring();
}

addEventHandler("onConsoleInput", function(command, args)
{
	if(command != "eval")
		return;
	local space = args.find(" ");
	local tag = args.slice(0, space);
	local code = args.slice(space + 1);
	try
	{
		local result = compilestring("return (" + code + ");")();
		print("#" + tag + "# ok " + dump(result));
	}
	catch(e)
	{
		print("#" + tag + "# error " + e);
	}
});
)nut";
}

NativesServer::NativesServer()
{
	// Should the files not be written, the start names the resource that failed to load
	// and every Eval answers "no answer".
	AddScript("natives", HARNESS_SCRIPT, "harness.nut");
}

std::string NativesServer::Run(const std::string& strExpression, int iTimeoutMs)
{
	// For tag number 3 this is "#3# ", and substr(1, size - 3) sends only "3", because the script
	// adds the "#" marks itself. The counter rising with each call keeps every tag unique within
	// one server.
	std::string strTag = "#" + std::to_string(m_uiNextTag++) + "# ";
	// The output size is taken before sending, so the search below skips everything printed before
	// this command.
	size_t sFrom = OutputSize();
	if (!SendLine("eval " + strTag.substr(1, strTag.size() - 3) + " " + strExpression))
		return std::string();
	if (!WaitForOutput(strTag, iTimeoutMs, sFrom))
		return std::string();

	std::string strOutput = Output();
	size_t sStart = strOutput.find(strTag, sFrom);
	if (sStart == std::string::npos)
		return std::string();
	sStart += strTag.size();
	// The line may still be arriving: wait for its end.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	// The tag can be seen before its line ends. Output is polled every 5 ms until a newline
	// follows it or the same timeout runs out again, in which case the empty text is returned.
	while (strOutput.find('\n', sStart) == std::string::npos && std::chrono::steady_clock::now() < deadline)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		strOutput = Output();
	}
	size_t sEnd = strOutput.find('\n', sStart);
	if (sEnd == std::string::npos)
		return std::string();
	std::string strLine = strOutput.substr(sStart, sEnd - sStart);
	// A carriage return before the newline is dropped so answers compare the same on either line
	// ending.
	if (!strLine.empty() && strLine.back() == '\r')
		strLine.pop_back();
	return strLine;
}

std::string NativesServer::Eval(const std::string& strExpression, int iTimeoutMs)
{
	std::string strAnswer = Run(strExpression, iTimeoutMs);
	// compare stays in range on short strings. An empty answer from a timeout matches neither
	// prefix and becomes "no answer: ".
	if (strAnswer.compare(0, 3, "ok ") == 0)
		return strAnswer.substr(3);
	if (strAnswer.compare(0, 6, "error ") == 0)
		return "error: " + strAnswer.substr(6);
	return "no answer: " + strAnswer;
}

std::string HexBytes(const std::vector<uint8_t>& bytes)
{
	std::string strHex;
	char szByte[4];
	for (size_t i = 0; i < bytes.size(); i++)
	{
		// Four bytes hold two hex digits and the terminator. For example, {0x00, 0x04} gives "00
		// 04", with a blank only between pairs.
		snprintf(szByte, sizeof(szByte), "%02X", bytes[i]);
		if (i)
			strHex += ' ';
		strHex += szByte;
	}
	return strHex;
}
