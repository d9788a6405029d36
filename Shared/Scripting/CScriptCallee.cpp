/*
 * Checks a script function's argument count before the server calls it. ReadDeclared calls the
 * closure's getinfos and reads its parameter names, its default count and its varargs flag. Takes
 * compares these with the count. Check then remembers an accepted count or logs what the handler
 * declares and what it was given.
 */
#include "Scripting/CScriptCallee.h"

#include <string>
#include <vector>

#include "CLogFile.h"
#include "Scripting/CSquirrel.h"

namespace
{
// What a script function declares, as its "getinfos" tells it.
struct SDeclared
{
	std::vector<std::string> parameters; // without "this" and the variable part
	SQInteger iDefaults = 0;
	bool bVarargs = false;
};

std::string ReadString(SQVM* pVM, SQInteger iIndex)
{
	const SQChar* szText = nullptr;
	if (sq_gettype(pVM, iIndex) == OT_STRING && SQ_SUCCEEDED(sq_getstring(pVM, iIndex, &szText)) && szText)
		return szText;
	return std::string();
}

// Reads the slot szKey of the table on top of the stack and leaves it on top.
bool PushSlot(SQVM* pVM, const char* szKey)
{
	sq_pushstring(pVM, szKey, -1);
	return SQ_SUCCEEDED(sq_get(pVM, -2));
}

// False when pFunction is no script closure or its information cannot be read.
bool ReadDeclared(SQVM* pVM, const SQObjectPtr& pFunction, SDeclared& declared)
{
	if (pFunction.GetType() != OT_CLOSURE)
		return false;

	// The saved top lets every path, including a failed get or call, restore the stack before
	// returning.
	SQInteger iTop = sq_gettop(pVM);
	bool bRead = false;
	pFunction.Push(pVM);
	sq_pushstring(pVM, "getinfos", -1);
	if (SQ_SUCCEEDED(sq_get(pVM, -2)))
	{
		pFunction.Push(pVM);
		// getinfos is called with the closure itself as "this", and the returned table is left on
		// top.
		if (SQ_SUCCEEDED(sq_call(pVM, 1, SQTrue, SQFalse)) && sq_gettype(pVM, -1) == OT_TABLE)
		{
			SQBool bVarargs = SQFalse;
			if (PushSlot(pVM, "varargs"))
			{
				if (sq_gettype(pVM, -1) == OT_BOOL)
					sq_getbool(pVM, -1, &bVarargs);
				else if (sq_gettype(pVM, -1) == OT_INTEGER)
				{
					SQInteger iVarargs = 0;
					sq_getinteger(pVM, -1, &iVarargs);
					bVarargs = iVarargs != 0;
				}
				sq_pop(pVM, 1);
			}
			declared.bVarargs = bVarargs != SQFalse;

			if (PushSlot(pVM, "defparams"))
			{
				declared.iDefaults = sq_gettype(pVM, -1) == OT_ARRAY ? sq_getsize(pVM, -1) : 0;
				sq_pop(pVM, 1);
			}

			if (PushSlot(pVM, "parameters") && sq_gettype(pVM, -1) == OT_ARRAY)
			{
				SQInteger iCount = sq_getsize(pVM, -1);
				// The first is "this"; a function with "..." lists "vargv" and "..." last.
				SQInteger iNamed = iCount - (declared.bVarargs ? 2 : 0);
				for (SQInteger i = 1; i < iNamed; ++i)
				{
					sq_pushinteger(pVM, i);
					if (SQ_SUCCEEDED(sq_get(pVM, -2)))
					{
						declared.parameters.push_back(ReadString(pVM, -1));
						sq_pop(pVM, 1);
					}
				}
				bRead = true;
			}
		}
	}
	sq_settop(pVM, iTop);
	return bRead;
}

// With varargs, any count of at least the named count passes. Otherwise the count must lie between
// named minus defaults and named, so two named parameters with one default take one or two
// arguments.
bool Takes(const SDeclared& declared, SQInteger iArguments)
{
	SQInteger iNamed = (SQInteger)declared.parameters.size();
	if (declared.bVarargs)
		return iArguments >= iNamed;
	return iArguments <= iNamed && iArguments >= iNamed - declared.iDefaults;
}
} // namespace

CScriptCallee::CScriptCallee(String strWhat, SQVM* pVM) : m_strWhat(strWhat), m_iLine(CSquirrel::CallerLine(pVM)) {}

bool CScriptCallee::Check(CSquirrel* pScript, const SQObjectPtr& pFunction, SQInteger iArguments)
{
	if (!pScript || !pScript->GetVM())
		return true;

	SDeclared declared;
	// A function whose declaration cannot be read, such as a native, passes, and its count is
	// remembered as well.
	if (!ReadDeclared(pScript->GetVM(), pFunction, declared) || Takes(declared, iArguments))
	{
		m_iAccepted = iArguments;
		return true;
	}

	// The key joins what is called, the handing line and the count. The line is logged only when
	// MarkReported returns true for that key.
	String strKey("%s@%lld/%lld", m_strWhat.Get(), m_iLine, (long long)iArguments);
	if (pScript->MarkReported(strKey))
	{
		String strList;
		for (const std::string& strName : declared.parameters)
		{
			if (!strList.IsEmpty())
				strList += ", ";
			strList += strName.c_str();
		}
		if (declared.bVarargs)
			strList += strList.IsEmpty() ? "..." : ", ...";
		size_t sCount = declared.parameters.size();
		CLogFile::Printf("Script Error: handler for %s declares %d parameter%s (%s) but is called with %lld, so it "
		                 "does not run. (%s)",
		                 m_strWhat.Get(), (int)sCount, sCount == 1 ? "" : "s", strList.Get(), (long long)iArguments,
		                 pScript->DescribePlace(nullptr, m_iLine).Get());
	}
	return false;
}
