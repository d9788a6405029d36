// The owner's scripting reference (docs/scripting/*.md) against what the server has:
// every native function, class member and constant a script machine holds, with the
// parameter count and type masks the machine enforces; every event the server raises;
// and every example, compiled by the server's compiler and run as a server script.
//
// The pages follow a fixed format, which docs/scripting/index.md describes for writers:
//   ### name                                    a function, "class.member", or an event
//   **Signature:** `name(int playerId, float health)` -> ...
//   **Checked by the machine:** 2 arguments, types `if`
//       (or "0 arguments", "nothing ...", "any number of arguments, types `sc`")
//   **Handler:** `function(playerId, ...)`      (events instead of the two lines above)
//   | `CONSTANT_NAME` | value | ... |           (a constant: an integer, or "string")
//   ```squirrel ... ```                          an example
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "CEvents.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrel.h"
#include "Support/ScriptLookup.h"
#include "Support/StubScriptHost.h"
#include "Support/ScriptedServer.h"
#include "Support/TempDir.h"
#include "TestClient/TestClient.h"

namespace fs = std::filesystem;

namespace
{
struct SDocEntry
{
	std::string strName;
	std::string strWhere; // "page.md:line" of the heading
	std::string strSignature;
	std::string strChecked;
	std::string strHandler;
};

struct SExample
{
	std::string strWhere;
	std::string strCode;
};

struct SReference
{
	std::vector<SDocEntry> entries;
	std::map<std::string, std::string> constants; // name -> "int <value>" or "string"
	std::vector<SExample> examples;
	std::vector<std::string> errors; // lines that break the format
};

std::string Trim(const std::string& strText)
{
	size_t sStart = strText.find_first_not_of(" \t\r");
	if (sStart == std::string::npos)
		return std::string();
	size_t sEnd = strText.find_last_not_of(" \t\r");
	return strText.substr(sStart, sEnd - sStart + 1);
}

// The first `...` span of the text; empty when there is none.
std::string FirstCode(const std::string& strText)
{
	size_t sStart = strText.find('`');
	size_t sEnd = sStart == std::string::npos ? sStart : strText.find('`', sStart + 1);
	if (sEnd == std::string::npos)
		return std::string();
	return strText.substr(sStart + 1, sEnd - sStart - 1);
}

bool StartsWith(const std::string& strText, const std::string& strPrefix)
{
	return strText.compare(0, strPrefix.size(), strPrefix) == 0;
}

SReference ReadReference()
{
	SReference reference;
	std::vector<fs::path> pages;
	for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(QRVT_SOURCE_DIR) / "docs" / "scripting"))
	{
		if (entry.path().extension() == ".md")
			pages.push_back(entry.path());
	}
	std::sort(pages.begin(), pages.end());

	const std::regex constantRow("^\\| `([A-Z][A-Z0-9_]*)` \\| (-?[0-9]+|string) \\|.*");
	const std::regex heading("^### ([A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?)$");
	for (const fs::path& page : pages)
	{
		std::ifstream file(page);
		std::string strLine;
		int iLine = 0;
		bool bInExample = false;
		bool bOtherFence = false;
		SExample example;
		while (std::getline(file, strLine))
		{
			++iLine;
			std::string strWhere = page.filename().string() + ":" + std::to_string(iLine);
			if (bInExample || bOtherFence)
			{
				if (Trim(strLine) == "```")
				{
					if (bInExample)
						reference.examples.push_back(example);
					bInExample = bOtherFence = false;
				}
				else if (bInExample)
					example.strCode += strLine + "\n";
				continue;
			}
			if (StartsWith(strLine, "```"))
			{
				bInExample = Trim(strLine) == "```squirrel";
				bOtherFence = !bInExample;
				example = SExample{strWhere, std::string()};
				continue;
			}

			std::smatch match;
			if (StartsWith(strLine, "### "))
			{
				std::string strHeading = Trim(strLine);
				if (!std::regex_match(strHeading, match, heading))
					reference.errors.push_back(strWhere + ": a \"###\" heading names one function, member or event");
				else
					reference.entries.push_back(SDocEntry{match[1], strWhere, "", "", ""});
			}
			else if (StartsWith(strLine, "**Signature:**") || StartsWith(strLine, "**Checked by the machine:**") ||
			         StartsWith(strLine, "**Handler:**"))
			{
				if (reference.entries.empty())
				{
					reference.errors.push_back(strWhere + ": a signature line before any \"###\" heading");
					continue;
				}
				SDocEntry& entry = reference.entries.back();
				if (StartsWith(strLine, "**Signature:**"))
					entry.strSignature = FirstCode(strLine);
				else if (StartsWith(strLine, "**Handler:**"))
					entry.strHandler = FirstCode(strLine);
				else
					entry.strChecked = Trim(strLine.substr(strlen("**Checked by the machine:**")));
			}
			else if (std::regex_match(strLine, match, constantRow))
			{
				std::string strValue = match[2];
				reference.constants[match[1]] = strValue == "string" ? strValue : "int " + strValue;
			}
		}
		if (bInExample || bOtherFence)
			reference.errors.push_back(example.strWhere + ": the fence is never closed");
	}
	return reference;
}

int MaskOf(char cLetter)
{
	switch (cLetter)
	{
		case 'i':
			return _RT_INTEGER;
		case 'f':
			return _RT_FLOAT;
		case 'b':
			return _RT_BOOL;
		case 's':
			return _RT_STRING;
		case 't':
			return _RT_TABLE;
		case 'p':
			return _RT_USERPOINTER;
		case 'c':
			return _RT_CLOSURE | _RT_NATIVECLOSURE;
		case '.':
			return -1;
	}
	return 0;
}

// The type letter a signature's type word stands for; 0 for an unknown word.
char LetterOf(const std::string& strType)
{
	static const std::map<std::string, char> letters = {
	    {"int", 'i'},   {"float", 'f'}, {"bool", 'b'},     {"string", 's'},
	    {"table", 't'}, {"node", 'p'},  {"function", 'c'}, {"any", '.'},
	};
	auto it = letters.find(strType);
	return it == letters.end() ? 0 : it->second;
}

struct SSignature
{
	bool bValid = false;
	std::string strTypes;   // letters of the required parameters
	bool bOptional = false; // has [optional] or ... parameters
};

// "name(int a, string b[, int c])" or "class.member(...)": the parameters' letters.
SSignature ParseSignature(const std::string& strSignature, const std::string& strName)
{
	SSignature signature;
	if (!StartsWith(strSignature, strName + "("))
		return signature;
	size_t sOpen = strName.size();
	size_t sClose = strSignature.find(')', sOpen);
	if (sClose == std::string::npos)
		return signature;
	std::string strParameters = strSignature.substr(sOpen + 1, sClose - sOpen - 1);
	std::stringstream stream(strParameters);
	std::string strParameter;
	bool bInOptional = false;
	while (std::getline(stream, strParameter, ','))
	{
		if (strParameter.find('[') != std::string::npos)
			bInOptional = true;
		strParameter.erase(std::remove(strParameter.begin(), strParameter.end(), '['), strParameter.end());
		strParameter.erase(std::remove(strParameter.begin(), strParameter.end(), ']'), strParameter.end());
		strParameter = Trim(strParameter);
		if (strParameter.empty())
			continue;
		if (strParameter == "...")
		{
			signature.bOptional = true;
			continue;
		}
		std::string strType = strParameter.substr(0, strParameter.find(' '));
		char cLetter = LetterOf(strType);
		if (!cLetter || strParameter.find(' ') == std::string::npos)
			return signature;
		if (bInOptional)
			signature.bOptional = true;
		else
			signature.strTypes += cLetter;
	}
	signature.bValid = true;
	return signature;
}

// What the machine reports for a documented entry ("<paramscheck> <masks>"), or
// the empty text with strError set when the entry breaks the format.
std::string ExpectedCheck(const SDocEntry& entry, std::string& strError)
{
	const std::string& strChecked = entry.strChecked;
	SSignature signature = ParseSignature(entry.strSignature, entry.strName);
	if (!signature.bValid)
	{
		strError = "signature `" + entry.strSignature + "` is not \"" + entry.strName + "(type name, ...)\"";
		return std::string();
	}

	std::smatch match;
	static const std::regex exact("^([0-9]+) arguments?(, types `([a-z.]+)`)?([ .;].*)?$");
	static const std::regex any("^any number of arguments, types `([a-z.]+)`([ .;].*)?$");
	std::string strTypes;
	std::string strCount;
	if (StartsWith(strChecked, "nothing"))
		return "0 null";
	if (std::regex_match(strChecked, match, exact))
	{
		strTypes = match[3];
		int iCount = std::stoi(match[1]);
		strCount = std::to_string(iCount + 1);
		// The signature is what the machine lets through: exactly these parameters.
		if (signature.bOptional || (int)signature.strTypes.size() != iCount ||
		    (!strTypes.empty() && signature.strTypes != strTypes))
		{
			strError = "signature `" + entry.strSignature + "` does not match \"" + strChecked + "\"";
			return std::string();
		}
	}
	else if (std::regex_match(strChecked, match, any))
	{
		strTypes = match[1];
		strCount = "-1";
		if (signature.strTypes != strTypes)
		{
			strError = "signature `" + entry.strSignature + "` does not match \"" + strChecked + "\"";
			return std::string();
		}
	}
	else
	{
		strError = "\"Checked by the machine\" line missing or not in the fixed format: \"" + strChecked + "\"";
		return std::string();
	}

	if (strTypes.empty())
		return strCount + " null";
	std::string strMasks = "-1";
	for (char cLetter : strTypes)
		strMasks += "," + std::to_string(MaskOf(cLetter));
	return strCount + " " + strMasks;
}

// Describes every root slot of a loaded script, one line each: "<name>\tfunction\t<check>",
// "<name>.<member>\tfunction\t<check>", "<name>\tclass", "<name>\tint <value>",
// "<name>\tstring". Also compiles text with the server's compiler.
const char* const PROBE_SCRIPT = R"nut(
function describeCheck(f)
{
	local infos = f.getinfos();
	local text = infos.paramscheck + " ";
	if(infos.typecheck == null)
		return text + "null";
	foreach(i, mask in infos.typecheck)
		text += (i ? "," : "") + mask;
	return text;
}

function isNative(f)
{
	return typeof f == "function" && ("native" in f.getinfos()) && f.getinfos().native;
}

function describeRoot()
{
	local lines = "";
	foreach(name, value in getroottable())
	{
		switch(typeof value)
		{
		case "integer":
			lines += name + "\tint " + value + "\n";
			break;
		case "string":
			lines += name + "\tstring\n";
			break;
		case "class":
			lines += name + "\tclass\n";
			foreach(member, memberValue in value)
			{
				if(isNative(memberValue))
					lines += name + "." + member + "\tfunction\t" + describeCheck(memberValue) + "\n";
			}
			break;
		default:
			if(isNative(value))
				lines += name + "\tfunction\t" + describeCheck(value) + "\n";
		}
	}
	return lines;
}

function tryCompile(text, name)
{
	try
	{
		compilestring(text, name);
		return "";
	}
	catch(error)
	{
		return "" + error;
	}
}
)nut";

class ReferenceDocsFixture : public ::testing::Test
{
protected:
	StubScriptHost m_host;
	CScriptingManager m_manager{m_host};
	TempDir m_dir{"qrvt-reference"};
	std::string m_strDir;
	CSquirrel* m_pProbe = nullptr;

	void SetUp() override
	{
		m_strDir = m_dir.Path();
		ASSERT_FALSE(m_strDir.empty());
		std::string strPath = m_strDir + "/probe.nut";
		std::ofstream(strPath) << PROBE_SCRIPT;
		m_pProbe = m_manager.Load("probe.nut", strPath);
		ASSERT_NE(nullptr, m_pProbe);
	}

	void TearDown() override { m_manager.UnloadAll(); }

	std::string CallProbe(const char* szFunction, CSquirrelArguments* pArguments = nullptr)
	{
		CSquirrelArgument result;
		m_pProbe->Call(GetRootSlot(m_pProbe->GetVM(), szFunction), pArguments, &result);
		return result.GetString() ? result.GetString() : "<no result>";
	}

	// "name\tdescription" lines of describeRoot, run through the machine's own API.
	static std::map<std::string, std::string> Describe(SQVM* pVM)
	{
		std::map<std::string, std::string> slots;
		SQInteger iTop = sq_gettop(pVM);
		const SQChar* szLines = nullptr;
		if (SQ_SUCCEEDED(sq_compilebuffer(pVM, PROBE_SCRIPT, (SQInteger)strlen(PROBE_SCRIPT), "probe", SQTrue)))
		{
			sq_pushroottable(pVM);
			if (SQ_SUCCEEDED(sq_call(pVM, 1, SQFalse, SQTrue)))
			{
				sq_pushroottable(pVM);
				sq_pushstring(pVM, "describeRoot", -1);
				if (SQ_SUCCEEDED(sq_get(pVM, -2)))
				{
					sq_pushroottable(pVM);
					if (SQ_SUCCEEDED(sq_call(pVM, 1, SQTrue, SQTrue)))
						sq_getstring(pVM, -1, &szLines);
				}
			}
		}
		std::stringstream stream(szLines ? szLines : "");
		std::string strLine;
		while (std::getline(stream, strLine))
		{
			size_t sTab = strLine.find('\t');
			slots[strLine.substr(0, sTab)] = strLine.substr(sTab + 1);
		}
		sq_settop(pVM, iTop);
		return slots;
	}

	// name -> description of everything the registration adds to a machine: what a
	// script has that a bare machine (the language's and the server's own standard
	// library) has not, or has in another form (the server's "log" replaces the math
	// library's).
	std::map<std::string, std::string> RegisteredApi()
	{
		std::string strPath = m_strDir + "/base.nut";
		std::ofstream(strPath) << "";
		CSquirrel base;
		if (!base.Load("base.nut", strPath))
			return {};
		std::map<std::string, std::string> bare = Describe(base.GetVM());
		base.Unload();

		std::map<std::string, std::string> api;
		for (const auto& slot : Describe(m_pProbe->GetVM()))
		{
			auto it = bare.find(slot.first);
			if (it == bare.end() || it->second != slot.second)
				api.insert(slot);
		}
		return api;
	}
};

// The number the index states before szWhat ("107 functions"); -1 when it states none.
int IndexCount(const std::string& strWhat)
{
	std::ifstream file(fs::path(QRVT_SOURCE_DIR) / "docs" / "scripting" / "index.md");
	std::stringstream stream;
	stream << file.rdbuf();
	std::string strIndex = stream.str();
	std::smatch match;
	if (!std::regex_search(strIndex, match, std::regex("([0-9]+) " + strWhat)))
		return -1;
	return std::stoi(match[1]);
}

std::string Join(const std::vector<std::string>& lines)
{
	std::string strText;
	for (const std::string& strLine : lines)
		strText += "\n  " + strLine;
	return strText;
}
} // namespace

// Every function, class member and constant of a script machine is in the reference
// with the parameter count and types the machine checks, and the reference names
// nothing the machine does not have.
TEST_F(ReferenceDocsFixture, FunctionsClassesAndConstantsMatchTheMachine)
{
	SReference reference = ReadReference();
	std::map<std::string, std::string> api = RegisteredApi();
	ASSERT_FALSE(api.empty());
	std::vector<std::string> problems = reference.errors;

	std::set<std::string> documented;
	size_t sFunctions = 0;
	for (const SDocEntry& entry : reference.entries)
	{
		if (!entry.strHandler.empty())
			continue; // an event
		if (!documented.insert(entry.strName).second)
			problems.push_back(entry.strWhere + ": " + entry.strName + " is documented twice");
		auto it = api.find(entry.strName);
		if (it == api.end())
		{
			problems.push_back(entry.strWhere + ": " + entry.strName +
			                   " is documented but scripts have no such function");
			continue;
		}
		std::string strError;
		std::string strExpected = ExpectedCheck(entry, strError);
		if (!strError.empty())
			problems.push_back(entry.strWhere + ": " + entry.strName + ": " + strError);
		else if ("function\t" + strExpected != it->second)
			problems.push_back(entry.strWhere + ": " + entry.strName + ": the machine checks \"" +
			                   it->second.substr(9) + "\", the reference says \"" + strExpected + "\"");
		if (entry.strName.find('.') == std::string::npos)
			++sFunctions;
	}

	for (const auto& item : api)
	{
		const std::string& strName = item.first;
		const std::string& strWhat = item.second;
		if (StartsWith(strWhat, "function") && documented.count(strName) == 0)
			problems.push_back(strName + " (" + strWhat + ") is not documented");
		else if (strWhat == "class")
		{
			bool bHasMembers = false;
			for (const std::string& strDocumented : documented)
				bHasMembers = bHasMembers || StartsWith(strDocumented, strName + ".");
			if (!bHasMembers)
				problems.push_back("class " + strName + " is not documented");
		}
		else if (StartsWith(strWhat, "int ") || strWhat == "string")
		{
			auto constant = reference.constants.find(strName);
			if (constant == reference.constants.end())
				problems.push_back("constant " + strName + " (" + strWhat + ") is not documented");
			else if (constant->second != strWhat)
				problems.push_back("constant " + strName + " is " + strWhat + ", the reference says " +
				                   constant->second);
		}
	}
	for (const auto& constant : reference.constants)
	{
		if (api.count(constant.first) == 0)
			problems.push_back("constant " + constant.first + " is documented but scripts have no such constant");
	}

	EXPECT_TRUE(problems.empty()) << problems.size() << " differences:" << Join(problems);
	EXPECT_EQ(IndexCount("functions"), (int)sFunctions) << "the index states another number of functions";
}

// The events in the reference are exactly those the server raises, which are exactly
// those it refuses to take from clients, with handlers of as many parameters as values
// are raised.
TEST_F(ReferenceDocsFixture, EventsMatchWhatTheServerRaises)
{
	// Event name -> the numbers of values its raise sites pass. A handler must declare
	// exactly that many parameters, or the machine skips it without a word, so the
	// reference states them exactly.
	std::map<std::string, std::set<int>> raised;
	// Through a pointer or a reference to the events ("->Call", ".Call").
	const std::regex raise("(RaiseEvent|(?:->|\\.)CallWith|(?:->|\\.)Call)\\(\"(on[A-Z][A-Za-z]*)\"");
	for (const char* szFolder : {"Server", "Shared"})
	{
		for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(QRVT_SOURCE_DIR) / szFolder))
		{
			if (entry.path().extension() != ".cpp")
				continue;
			std::ifstream file(entry.path());
			std::stringstream stream;
			stream << file.rdbuf();
			std::string strSource = stream.str();
			for (std::sregex_iterator it(strSource.begin(), strSource.end(), raise), end; it != end; ++it)
			{
				// The call's further arguments, split at the commas outside parentheses.
				std::vector<std::string> arguments;
				int iDepth = 0;
				for (size_t sAt = (size_t)(it->position() + it->length()); sAt < strSource.size(); ++sAt)
				{
					char c = strSource[sAt];
					if (iDepth == 0 && (c == ',' || c == ')'))
					{
						if (c == ')')
							break;
						arguments.emplace_back();
						continue;
					}
					iDepth += c == '(' ? 1 : c == ')' ? -1 : 0;
					if (!arguments.empty())
						arguments.back() += c;
				}
				// A hand-built list: the values are pushed onto the list named in the call,
				// after it was declared. Otherwise the values are the call's own arguments
				// (CallWith's first is the script, not a value).
				int iValues = 0;
				if (!arguments.empty() && arguments.front().find("&arguments") != std::string::npos)
				{
					size_t sAt = (size_t)it->position();
					size_t sList = strSource.rfind("CSquirrelArguments arguments;", sAt);
					std::string strPushes = sList == std::string::npos ? "" : strSource.substr(sList, sAt - sList);
					for (size_t sPush = strPushes.find("arguments.push("); sPush != std::string::npos;
					     sPush = strPushes.find("arguments.push(", sPush + 1))
						++iValues;
				}
				else if ((*it)[1] == "RaiseEvent")
					iValues = (int)arguments.size();
				else if ((*it)[1].str().find("CallWith") != std::string::npos)
					iValues = arguments.empty() ? 0 : (int)arguments.size() - 1;
				raised[(*it)[2]].insert(iValues);
			}
		}
	}

	std::set<std::string> refused;
	for (const char* szEvent : CEvents::GetServerEvents())
		refused.insert(szEvent);

	SReference reference = ReadReference();
	std::map<std::string, int> documented; // event -> handler parameters
	std::vector<std::string> problems;
	const std::regex handler("^function\\(([^)]*)\\)$");
	for (const SDocEntry& entry : reference.entries)
	{
		if (entry.strHandler.empty())
			continue;
		std::smatch match;
		if (!std::regex_match(entry.strHandler, match, handler) || match[1].str().find("...") != std::string::npos)
		{
			problems.push_back(entry.strWhere +
			                   ": the handler line is not `function(name, ...)` with each parameter named");
			continue;
		}
		std::string strParameters = Trim(match[1]);
		documented[entry.strName] =
		    strParameters.empty() ? 0 : (int)std::count(strParameters.begin(), strParameters.end(), ',') + 1;
	}

	std::set<std::string> raisedNames;
	for (const auto& event : raised)
		raisedNames.insert(event.first);
	EXPECT_EQ(raisedNames, refused) << "the events the server raises and those it refuses from clients differ";
	for (const auto& event : raised)
	{
		auto it = documented.find(event.first);
		if (it == documented.end())
			problems.push_back(event.first + " is raised by the server but not documented");
		else if (event.second.size() != 1 || *event.second.begin() != it->second)
			problems.push_back(event.first + " is raised with " + std::to_string(*event.second.rbegin()) +
			                   " values, the reference's handler takes " + std::to_string(it->second));
	}
	for (const auto& event : documented)
	{
		if (raised.count(event.first) == 0)
			problems.push_back(event.first + " is documented but the server never raises it");
	}

	// The examples' handlers of server events take what the reference says.
	const std::regex added("addEventHandler\\(\"(on[A-Za-z]+)\",\\s*function\\s*\\(([^)]*)\\)");
	for (const SExample& example : reference.examples)
	{
		for (std::sregex_iterator it(example.strCode.begin(), example.strCode.end(), added), end; it != end; ++it)
		{
			auto event = documented.find((*it)[1]);
			if (event == documented.end())
				continue;
			std::string strParameters = Trim((*it)[2]);
			bool bRest = strParameters.find("...") != std::string::npos;
			int iNamed =
			    strParameters.empty() ? 0 : (int)std::count(strParameters.begin(), strParameters.end(), ',') + 1;
			if (bRest ? iNamed - 1 > event->second : iNamed != event->second)
				problems.push_back(example.strWhere + ": the " + event->first + " handler takes " + strParameters);
		}
	}

	EXPECT_TRUE(problems.empty()) << Join(problems);
	EXPECT_EQ(IndexCount("server events"), (int)documented.size()) << "the index states another number of events";
}

// Every example of the reference compiles with the server's compiler.
TEST_F(ReferenceDocsFixture, EveryExampleCompiles)
{
	SReference reference = ReadReference();
	ASSERT_FALSE(reference.examples.empty());
	std::vector<std::string> problems;
	for (const SExample& example : reference.examples)
	{
		CSquirrelArguments arguments;
		arguments.push(example.strCode.c_str());
		arguments.push(example.strWhere.c_str());
		std::string strError = CallProbe("tryCompile", &arguments);
		if (!strError.empty())
			problems.push_back(example.strWhere + ": " + strError);
	}
	EXPECT_TRUE(problems.empty()) << Join(problems);
}

namespace
{
void SendChatLine(TestClient& client, bool bCommand, const std::string& strText)
{
	RakNet::BitStream payload;
	payload.Write(bCommand);
	payload.Write((uint16_t)strText.size());
	payload.WriteAlignedBytes((const unsigned char*)strText.data(), (unsigned int)strText.size());
	client.SendRPC("RPC_PlayerChat", &payload);
}
} // namespace

// Every example runs as a server script in a real server: its top-level code raises no
// error and the script stays loaded. Then a player joins, spawns, types every command the
// examples add (with the word "1"), chats, raises the examples' client event and dies, and
// the console sends lines: the handlers these run raise no error either.
TEST(ReferenceDocsServerTest, EveryExampleRunsAsAServerScript)
{
	SReference reference = ReadReference();
	ASSERT_FALSE(reference.examples.empty());

	ScriptedServer server;
	std::string strMeta = "<meta>\n";
	ScriptedServer::Files scripts;
	std::map<std::string, std::string> files;
	for (size_t i = 0; i < reference.examples.size(); i++)
	{
		// Fixed width, so that no file name is part of another in the log.
		char szFile[32];
		snprintf(szFile, sizeof(szFile), "example%03zu.nut", i);
		std::string strFile = szFile;
		files[strFile] = reference.examples[i].strWhere;
		strMeta += "\t<script type=\"server\">" + strFile + "</script>\n";
		scripts.emplace_back("server/" + strFile, reference.examples[i].strCode);
	}
	ASSERT_TRUE(server.AddResource("examples", strMeta + "</meta>\n", scripts));
	ASSERT_TRUE(server.Start()) << server.Output();
	ASSERT_TRUE(server.SendLineAndWait("resources")) << server.Output();
	std::string strListing = "= examples (" + std::to_string(reference.examples.size()) + " scripts";
	EXPECT_NE(std::string::npos, server.Output().find(strListing)) << "not every example stayed loaded:\n"
	                                                               << server.Output();

	std::set<std::string> commands;
	const std::regex added("addCommandHandler\\(\"([^\"]+)\"");
	for (const SExample& example : reference.examples)
	{
		for (std::sregex_iterator it(example.strCode.begin(), example.strCode.end(), added), end; it != end; ++it)
			commands.insert((*it)[1]);
	}
	EXPECT_FALSE(commands.empty());

	std::unique_ptr<TestClient> pClient = server.Connect();
	ASSERT_TRUE(pClient);
	ASSERT_TRUE(pClient->Join("Owner", "OWNERSERIAL")) << server.Output();
	pClient->SendRPC("RPC_PlayerSpawn", nullptr);
	for (const std::string& strCommand : commands)
	{
		// Last: the kick ends the session.
		if (strCommand != "/kickme")
			SendChatLine(*pClient, true, strCommand + " 1");
	}
	CSquirrelArguments clientEvent;
	clientEvent.push("requestHeal");
	clientEvent.push(50.0f);
	RakNet::BitStream eventPayload;
	clientEvent.Serialise(&eventPayload);
	pClient->SendRPC("RPC_Script_EventCall", &eventPayload);
	SendChatLine(*pClient, false, "hello");
	RakNet::BitStream death;
	death.WriteCompressed((uint32_t)pClient->GetPlayerId());
	pClient->SendRPC("RPC_PlayerDeath", &death);
	SendChatLine(*pClient, false, "all done");
	// Messages of one connection arrive in order: the last line logged means all ran.
	EXPECT_TRUE(server.WaitForOutput("[chat] Owner: all done")) << server.Output();
	if (commands.count("/kickme"))
	{
		SendChatLine(*pClient, true, "/kickme");
		EXPECT_TRUE(server.WaitForOutput("has left the server (Kicked)")) << server.Output();
	}
	// A console word an example handles is no built-in command: those run first, and the
	// example's handler would never see the line ("help" lists them, the aliases of
	// "exit" in its text).
	size_t sHelp = server.OutputSize();
	ASSERT_TRUE(server.SendLineAndWait("help"));
	std::set<std::string> builtIn = {"quit", "shutdown", "terminate"};
	const std::regex listed("\\] = ([a-z]+)[ \\n]");
	std::string strHelp = server.Output().substr(sHelp);
	for (std::sregex_iterator it(strHelp.begin(), strHelp.end(), listed), end; it != end; ++it)
		builtIn.insert((*it)[1]);
	EXPECT_TRUE(builtIn.count("players") && builtIn.count("unban")) << strHelp;
	std::set<std::string> consoleWords;
	const std::regex handled("command == \"([^\"]+)\"");
	for (const SExample& example : reference.examples)
	{
		if (example.strCode.find("\"onConsoleInput\"") == std::string::npos)
			continue;
		for (std::sregex_iterator it(example.strCode.begin(), example.strCode.end(), handled), end; it != end; ++it)
		{
			EXPECT_EQ(0u, builtIn.count((*it)[1])) << example.strWhere << ": the console command \"" << (*it)[1]
			                                       << "\" runs first, so this handler never sees it";
			consoleWords.insert((*it)[1]);
		}
	}
	EXPECT_FALSE(consoleWords.empty());
	for (const std::string& strWord : consoleWords)
		EXPECT_TRUE(server.SendLineAndWait(strWord + " NOSUCHSERIAL"));

	std::vector<std::string> problems;
	for (const std::string& strLine : server.OutputLines())
	{
		if (strLine.find("Script Error") == std::string::npos && strLine.find("CompileError") == std::string::npos)
			continue;
		std::string strWhere;
		for (const auto& file : files)
		{
			if (strLine.find(file.first) != std::string::npos)
				strWhere = " (" + file.second + ")";
		}
		problems.push_back(strLine + strWhere);
	}
	EXPECT_TRUE(problems.empty()) << Join(problems);
	EXPECT_TRUE(server.Stop());
}
