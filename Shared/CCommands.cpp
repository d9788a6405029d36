#include "CCommands.h"

#include "Scripting/CSquirrel.h"
#include "Scripting/CSquirrelArguments.h"

bool CCommands::HandleCommand(EntityId playerId, String strInput, CSquirrel* pScript)
{
	if (strInput.IsEmpty())
		return false;

	const std::string& strLine = strInput.GetStdString();
	size_t sSpace = strLine.find(' ');
	std::string strName = strLine.substr(0, sSpace);
	std::string strParameters = sSpace == std::string::npos ? std::string() : strLine.substr(sSpace + 1);

	CSquirrelArguments arguments;
	arguments.push((unsigned int)playerId);
	// Tokens as strtok(" ") yields them: runs of bytes other than the space.
	size_t sPos = 0;
	while (sPos < strParameters.size())
	{
		size_t sStart = strParameters.find_first_not_of(' ', sPos);
		if (sStart == std::string::npos)
			break;
		size_t sEnd = strParameters.find(' ', sStart);
		if (sEnd == std::string::npos)
			sEnd = strParameters.size();
		arguments.push(String(strParameters.substr(sStart, sEnd - sStart)));
		sPos = sEnd;
	}

	Dispatch(strName, pScript != nullptr, pScript ? pScript->GetVM() : nullptr,
	         [&arguments](CCommandHandler* pCommandHandler) { pCommandHandler->Call(&arguments); });
	return true;
}
