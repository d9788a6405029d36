#include "Scripting/CScriptLoader.h"

#include <cstdio>
#include <cstring>

#include "Scripting/CSquirrel.h"
#include "SharedUtility.h"

namespace
{
// Larger files are refused before they are read whole.
const size_t SCRIPT_TEXT_MAX_SIZE = CScriptSource::MAX_TEXT_SIZE;

// The number of compiled texts whose line maps are kept. A script that
// compiles text under ever new names would otherwise grow the maps without
// end; texts beyond it still compile, their errors then name lines of the
// compiled text.
const size_t SCRIPT_MAX_SOURCES = 1024;

void AppendUtf8(std::string& strOut, unsigned int uiCode)
{
	if (uiCode < 0x80)
		strOut += (char)uiCode;
	else if (uiCode < 0x800)
	{
		strOut += (char)(0xC0 | (uiCode >> 6));
		strOut += (char)(0x80 | (uiCode & 0x3F));
	}
	else if (uiCode < 0x10000)
	{
		strOut += (char)(0xE0 | (uiCode >> 12));
		strOut += (char)(0x80 | ((uiCode >> 6) & 0x3F));
		strOut += (char)(0x80 | (uiCode & 0x3F));
	}
	else
	{
		strOut += (char)(0xF0 | (uiCode >> 18));
		strOut += (char)(0x80 | ((uiCode >> 12) & 0x3F));
		strOut += (char)(0x80 | ((uiCode >> 6) & 0x3F));
		strOut += (char)(0x80 | (uiCode & 0x3F));
	}
}

// UTF-16 text (after its byte order mark) as UTF-8; an unpaired surrogate
// becomes U+FFFD.
std::string FromUtf16(const std::string& strData, size_t sStart, bool bBigEndian)
{
	std::string strOut;
	size_t sCount = (strData.size() - sStart) / 2;
	auto unitAt = [&](size_t sIndex)
	{
		unsigned char a = (unsigned char)strData[sStart + sIndex * 2];
		unsigned char b = (unsigned char)strData[sStart + sIndex * 2 + 1];
		return bBigEndian ? (unsigned int)((a << 8) | b) : (unsigned int)((b << 8) | a);
	};
	for (size_t i = 0; i < sCount; ++i)
	{
		unsigned int uiUnit = unitAt(i);
		if (uiUnit >= 0xD800 && uiUnit < 0xDC00 && i + 1 < sCount)
		{
			unsigned int uiLow = unitAt(i + 1);
			if (uiLow >= 0xDC00 && uiLow < 0xE000)
			{
				AppendUtf8(strOut, 0x10000 + ((uiUnit - 0xD800) << 10) + (uiLow - 0xDC00));
				++i;
				continue;
			}
		}
		if (uiUnit >= 0xD800 && uiUnit < 0xE000)
			uiUnit = 0xFFFD;
		AppendUtf8(strOut, uiUnit);
	}
	return strOut;
}

// Reads a script file as text. False with the reason when it cannot be read,
// is too large or holds compiled code.
bool ReadScriptFile(const char* szPath, std::string& strText, std::string& strError)
{
	// A device or pipe ("/dev/stdin") would block the server or never end.
	// The limit leaves room for a byte order mark.
	std::string strData;
	if (!SharedUtility::IsRegularFile(szPath) || !SharedUtility::ReadFile(szPath, strData, SCRIPT_TEXT_MAX_SIZE + 3))
	{
		strError = "cannot open the file";
		return false;
	}
	if (strData.size() > SCRIPT_TEXT_MAX_SIZE + 3)
	{
		strError = "the script text is too large to compile";
		return false;
	}

	const unsigned char* pBytes = (const unsigned char*)strData.data();
	size_t sSize = strData.size();
	if (sSize >= 2 && pBytes[0] == 0xFA && pBytes[1] == 0xFA)
	{
		strError = "compiled script files are not loaded";
		return false;
	}
	if (sSize >= 3 && pBytes[0] == 0xEF && pBytes[1] == 0xBB && pBytes[2] == 0xBF)
		strText = strData.substr(3);
	else if (sSize >= 2 && pBytes[0] == 0xFF && pBytes[1] == 0xFE)
		strText = FromUtf16(strData, 2, false);
	else if (sSize >= 2 && pBytes[0] == 0xFE && pBytes[1] == 0xFF)
		strText = FromUtf16(strData, 2, true);
	else
		strText.swap(strData);
	return true;
}

// The value at iIndex as a text, or szDefault.
const SQChar* GetText(SQVM* pVM, SQInteger iIndex, const SQChar* szDefault)
{
	const SQChar* szText = nullptr;
	if (sq_gettop(pVM) >= iIndex && sq_gettype(pVM, iIndex) == OT_STRING &&
	    SQ_SUCCEEDED(sq_getstring(pVM, iIndex, &szText)))
		return szText;
	return szDefault;
}

bool GetFlag(SQVM* pVM, SQInteger iIndex)
{
	SQBool bFlag = SQFalse;
	if (sq_gettop(pVM) >= iIndex && sq_gettype(pVM, iIndex) == OT_BOOL)
		sq_getbool(pVM, iIndex, &bFlag);
	return bFlag != SQFalse;
}

// Replaces the root-table slot szName with a native taking the given
// parameters; iFreeValues values on top of the stack become its free values.
void ReplaceFunction(SQVM* pVM, const char* szName, SQFUNCTION pfnFunction, SQInteger iParams, const char* szMask,
                     SQInteger iFreeValues)
{
	sq_pushroottable(pVM);
	sq_pushstring(pVM, szName, -1);
	for (SQInteger i = 0; i < iFreeValues; ++i)
		sq_push(pVM, -2 - iFreeValues);
	sq_newclosure(pVM, pfnFunction, iFreeValues);
	sq_setnativeclosurename(pVM, -1, szName);
	sq_setparamscheck(pVM, iParams, szMask);
	sq_newslot(pVM, -3, SQFalse);
	sq_pop(pVM, 1 + iFreeValues);
}
} // namespace

CScriptLoader::CScriptLoader() : m_pVM(nullptr) {}

CScriptLoader::~CScriptLoader()
{
	Detach();
}

void CScriptLoader::Attach(SQVM* pVM)
{
	Detach();
	m_pVM = pVM;

	SQInteger iTop = sq_gettop(pVM);
	ReplaceFunction(pVM, "compilestring", sq_compilestring, -2, ".ss", 0);
	ReplaceFunction(pVM, "loadfile", sq_loadfile, -2, ".sb", 0);
	ReplaceFunction(pVM, "dofile", sq_dofile, -2, ".sb", 0);

	// The standard "getstackinfos" stays as the free value of its replacement,
	// which corrects the line it reports.
	sq_pushroottable(pVM);
	sq_pushstring(pVM, "getstackinfos", -1);
	if (SQ_SUCCEEDED(sq_get(pVM, -2)))
		ReplaceFunction(pVM, "getstackinfos", sq_getstackinfos, 2, ".n", 1);
	sq_settop(pVM, iTop);
}

void CScriptLoader::Detach()
{
	if (!m_pVM)
		return;
	m_pVM = nullptr;
	m_sources.clear();
}

CScriptLoader* CScriptLoader::Find(SQVM* pVM)
{
	CSquirrel* pScript = CSquirrel::FromVM(pVM);
	return pScript ? pScript->GetLoader() : nullptr;
}

bool CScriptLoader::LoadFile(SQVM* pVM, const char* szPath, bool bRaiseError, std::string& strError)
{
	std::string strText;
	if (!ReadScriptFile(szPath, strText, strError))
	{
		if (bRaiseError)
			CSquirrel::CompileErrorFunction(pVM, strError.c_str(), szPath, 0, 0);
		return false;
	}
	return CompileText(pVM, strText.data(), strText.size(), szPath, bRaiseError, strError);
}

namespace
{
// A check in progress: where the compiler's error handler puts what it reports. The
// check's own machine records it as its foreign pointer.
struct SCheckInProgress
{
	CScriptLoader* pLoader;
	CScriptLoader::SCompileFailure* pFailure;
};

void CheckCompileError(SQVM* pVM, const SQChar* szError, const SQChar* szSource, SQInteger iLine, SQInteger iColumn)
{
	SCheckInProgress* pCheck = (SCheckInProgress*)sq_getforeignptr(pVM);
	if (!pCheck)
		return;
	pCheck->pFailure->strError = szError ? szError : "";
	pCheck->pLoader->ToSource(szSource, iLine, iColumn, pCheck->pFailure->iLine, pCheck->pFailure->iColumn);
}
} // namespace

bool CScriptLoader::CheckFile(const char* szPath, SCompileFailure& failure)
{
	failure = SCompileFailure();
	std::string strText;
	if (!ReadScriptFile(szPath, strText, failure.strError))
		return false;

	CScriptLoader loader;
	SCheckInProgress check{&loader, &failure};
	SQVM* pVM = sq_open(64);
	sq_setforeignptr(pVM, &check);
	sq_setcompilererrorhandler(pVM, CheckCompileError);
	sq_enabledebuginfo(pVM, SQTrue);
	std::string strError;
	bool bCompiled = loader.CompileText(pVM, strText.data(), strText.size(), szPath, true, strError);
	sq_close(pVM);
	// The loader's own refusals (nesting, size) do not reach the compiler's handler.
	if (!bCompiled && failure.strError.empty())
	{
		failure.strError = strError;
		if (failure.iLine == 0)
			failure.iLine = 1;
	}
	return bCompiled;
}

bool CScriptLoader::CompileText(SQVM* pVM, const char* szText, size_t sLength, const char* szName, bool bRaiseError,
                                std::string& strError)
{
	if (sLength > SCRIPT_TEXT_MAX_SIZE)
	{
		strError = "the script text is too large to compile";
		if (bRaiseError)
			CSquirrel::CompileErrorFunction(pVM, strError.c_str(), szName, 1, 1);
		return false;
	}

	CScriptSource source;
	if (!source.Prepare(szText, sLength))
	{
		strError = source.GetError();
		if (bRaiseError)
			CSquirrel::CompileErrorFunction(pVM, strError.c_str(), szName, source.GetErrorLine(), 1);
		return false;
	}

	// The map is in place before compiling: the compiler's error handler reads it.
	std::string strName(szName);
	auto it = m_sources.find(strName);
	if (it == m_sources.end() && m_sources.size() < SCRIPT_MAX_SOURCES)
		it = m_sources.emplace(strName, CScriptSource()).first;
	CScriptSource* pKept = nullptr;
	if (it != m_sources.end())
	{
		it->second = std::move(source);
		pKept = &it->second;
	}
	const std::string& strText = pKept ? pKept->GetText() : source.GetText();

	bool bCompiled = SQ_SUCCEEDED(
	    sq_compilebuffer(pVM, strText.data(), (SQInteger)strText.size(), szName, bRaiseError ? SQTrue : SQFalse));
	if (pKept)
		pKept->DropText();
	if (bCompiled)
		return true;

	const SQChar* szError = nullptr;
	sq_getlasterror(pVM);
	if (sq_gettype(pVM, -1) == OT_STRING)
		sq_getstring(pVM, -1, &szError);
	strError = szError ? szError : "the script could not be compiled";
	sq_pop(pVM, 1);
	return false;
}

long long CScriptLoader::ToSourceLine(const char* szSource, long long iLine) const
{
	auto it = szSource ? m_sources.find(szSource) : m_sources.end();
	return it == m_sources.end() ? iLine : it->second.ToSourceLine(iLine);
}

void CScriptLoader::ToSource(const char* szSource, long long iLine, long long iColumn, long long& iSourceLine,
                             long long& iSourceColumn) const
{
	auto it = szSource ? m_sources.find(szSource) : m_sources.end();
	if (it == m_sources.end())
	{
		iSourceLine = iLine;
		iSourceColumn = iColumn;
		return;
	}
	it->second.ToSource(iLine, iColumn, iSourceLine, iSourceColumn);
}

std::string CScriptLoader::MapErrorLine(const std::string& strLine) const
{
	// "*FUNCTION [name()] source line [12]"
	static const char szPrefix[] = "*FUNCTION [";
	static const char szLine[] = " line [";
	if (strLine.compare(0, sizeof(szPrefix) - 1, szPrefix) != 0)
		return strLine;
	size_t sSourceStart = strLine.find("()] ");
	size_t sLineStart = strLine.rfind(szLine);
	if (sSourceStart == std::string::npos || sLineStart == std::string::npos || sLineStart < sSourceStart + 4)
		return strLine;
	sSourceStart += 4;
	size_t sNumber = sLineStart + sizeof(szLine) - 1;
	size_t sEnd = strLine.find(']', sNumber);
	if (sEnd == std::string::npos || sEnd == sNumber)
		return strLine;

	long long iLine = 0;
	for (size_t i = sNumber; i < sEnd; ++i)
	{
		if (strLine[i] < '0' || strLine[i] > '9' || iLine > 100000000)
			return strLine;
		iLine = iLine * 10 + (strLine[i] - '0');
	}
	std::string strSource = strLine.substr(sSourceStart, sLineStart - sSourceStart);
	return strLine.substr(0, sNumber) + std::to_string(ToSourceLine(strSource.c_str(), iLine)) + strLine.substr(sEnd);
}

// "compilestring": (text[, name]) -> function; the text is compiled like a script file.
SQInteger CScriptLoader::sq_compilestring(SQVM* pVM)
{
	CScriptLoader* pLoader = Find(pVM);
	const SQChar* szText = GetText(pVM, 2, "");
	SQInteger iLength = sq_getsize(pVM, 2);
	std::string strError = "the script machine is closing";
	if (!pLoader || iLength < 0 ||
	    !pLoader->CompileText(pVM, szText, (size_t)iLength, GetText(pVM, 3, "unnamedbuffer"), false, strError))
		return sq_throwerror(pVM, strError.c_str());
	return 1;
}

// Compiles the file named by the arguments (path[, raise compile errors]) and
// pushes the function; on failure the error is raised.
SQInteger CScriptLoader::LoadFromArguments(SQVM* pVM)
{
	CScriptLoader* pLoader = Find(pVM);
	std::string strError = "the script machine is closing";
	if (!pLoader || !pLoader->LoadFile(pVM, GetText(pVM, 2, ""), GetFlag(pVM, 3), strError))
		return sq_throwerror(pVM, strError.c_str());
	return 1;
}

// "loadfile": (path[, raise compile errors]) -> function.
SQInteger CScriptLoader::sq_loadfile(SQVM* pVM)
{
	return LoadFromArguments(pVM);
}

// "dofile": (path[, raise compile errors]) -> what the file's code returns; it
// runs with the caller's "this".
SQInteger CScriptLoader::sq_dofile(SQVM* pVM)
{
	if (SQ_FAILED(LoadFromArguments(pVM)))
		return SQ_ERROR;
	sq_push(pVM, 1);
	if (SQ_FAILED(sq_call(pVM, 1, SQTrue, SQTrue)))
		return SQ_ERROR;
	return 1;
}

// "getstackinfos": (level) -> the standard table, with the file's line.
SQInteger CScriptLoader::sq_getstackinfos(SQVM* pVM)
{
	SQInteger iLevel = 0;
	sq_getinteger(pVM, 2, &iLevel);
	// The standard function is the free value, on top. This function is one
	// more level on the call stack, hence level + 1.
	sq_push(pVM, sq_gettop(pVM));
	sq_push(pVM, 1);
	sq_pushinteger(pVM, iLevel < 0 ? iLevel : iLevel + 1);
	if (SQ_FAILED(sq_call(pVM, 2, SQTrue, SQFalse)))
		return SQ_ERROR;

	CScriptLoader* pLoader = Find(pVM);
	SQInteger iTable = sq_gettop(pVM);
	if (!pLoader || sq_gettype(pVM, iTable) != OT_TABLE)
		return 1;

	const SQChar* szSource = nullptr;
	SQInteger iLine = 0;
	bool bHasLine = false;
	sq_pushstring(pVM, "src", -1);
	if (SQ_SUCCEEDED(sq_get(pVM, iTable)) && sq_gettype(pVM, -1) == OT_STRING)
		sq_getstring(pVM, -1, &szSource);
	sq_settop(pVM, iTable);
	sq_pushstring(pVM, "line", -1);
	if (SQ_SUCCEEDED(sq_get(pVM, iTable)))
		bHasLine = SQ_SUCCEEDED(sq_getinteger(pVM, -1, &iLine));
	sq_settop(pVM, iTable);

	// The text stays alive in the table while it is read.
	if (szSource && bHasLine)
	{
		sq_pushstring(pVM, "line", -1);
		sq_pushinteger(pVM, (SQInteger)pLoader->ToSourceLine(szSource, iLine));
		sq_set(pVM, iTable);
	}
	return 1;
}
