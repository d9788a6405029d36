#include "CCommands.h"

#include "Scripting/CSquirrel.h"
#include "Scripting/CSquirrelArguments.h"

bool CCommands::HandleCommand(EntityId playerId, String strInput, CSquirrel* pScript)
{
	if (strInput.IsEmpty())
		return false;

	const std::string& strLine = strInput.GetStdString();
	size_t sSpace = strLine.find(' ');
	std::string_view strName = std::string_view(strLine).substr(0, sSpace);
	// A line nobody handles is not split at all: its words would become script strings for
	// nobody (a line of 30 000 words held the main loop for seconds).
	auto it = find(strName);
	if (it == end() || it->second.empty())
		return true;
	std::string_view strParameters =
	    sSpace == std::string::npos ? std::string_view() : std::string_view(strLine).substr(sSpace + 1);

	CSquirrelArguments arguments;
	arguments.push((unsigned int)playerId);
	// Tokens as strtok(" ") yields them: runs of bytes other than the space, at most
	// COMMAND_MAX_WORDS of them; the rest of the line is left out.
	size_t sPos = 0;
	size_t sWords = 0;
	while (sPos < strParameters.size() && sWords++ < COMMAND_MAX_WORDS)
	{
		size_t sStart = strParameters.find_first_not_of(' ', sPos);
		if (sStart == std::string::npos)
			break;
		size_t sEnd = strParameters.find(' ', sStart);
		if (sEnd == std::string::npos)
			sEnd = strParameters.size();
		arguments.push(String(std::string(strParameters.substr(sStart, sEnd - sStart))));
		sPos = sEnd;
	}

	Dispatch(strName, pScript != nullptr, pScript ? pScript->GetVM() : nullptr,
	         [&arguments](CCommandHandler* pCommandHandler) { pCommandHandler->Call(&arguments); });
	return true;
}
