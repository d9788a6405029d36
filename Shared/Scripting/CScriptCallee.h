// CScriptCallee: a script function the server calls (an event's or a command's handler,
// a timer's function, a web request's callback), named for the operator together with
// the line of script code that handed it over.
//
// Squirrel refuses a call whose argument count the function does not take and reports
// only "wrong number of parameters" with a call stack that names nothing of ours. The
// callee checks the count before the call: a function that cannot take it is not called,
// and one line says which handler it is, what it declares and what it was given.
#pragma once

#include <squirrel.h>

#include "CString.h"
#include "Scripting/CSquirrelObject.h"

class CSquirrel;

class CScriptCallee
{
public:
	CScriptCallee() = default;
	// strWhat names what is called: "event \"onPlayerChat\"", "command \"/kick\"",
	// "timer". pVM is the machine whose native is handing the function over right now;
	// the line of its innermost script code is kept (0 when there is none).
	CScriptCallee(String strWhat, SQVM* pVM);

	// True when pFunction (a function of pScript) can take iArguments arguments besides
	// "this"; natives and non-functions pass. Otherwise false, and the script is told
	// once per callee (one line through the log).
	bool Accepts(CSquirrel* pScript, const SQObjectPtr& pFunction, SQInteger iArguments)
	{
		return iArguments == m_iAccepted || Check(pScript, pFunction, iArguments);
	}

private:
	// Accepts for a count not yet found acceptable: reads what the function declares.
	bool Check(CSquirrel* pScript, const SQObjectPtr& pFunction, SQInteger iArguments);

	String m_strWhat;
	long long m_iLine = 0;
	// The argument count last found acceptable (calls repeat the same count).
	SQInteger m_iAccepted = -1;
};
