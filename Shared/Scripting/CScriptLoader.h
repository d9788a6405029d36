// CScriptLoader: compiles the script text of one machine so that every loop in
// it stays stoppable, and keeps the line maps that turn positions in the
// compiled text back into lines of the script's files.
//
// The machine's own loading functions ("compilestring", "loadfile", "dofile")
// are replaced by ones that go through the loader, and "getstackinfos" by one
// that reports the files' lines. Compiled (bytecode) script files are refused:
// their loops cannot be bounded and their instructions are not checked.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include <squirrel.h>

#include "Scripting/CScriptSource.h"

class CScriptLoader
{
public:
	CScriptLoader();
	~CScriptLoader();

	// Ties the loader to a newly opened machine and replaces the loading
	// functions in its root table.
	void Attach(SQVM* pVM);
	// Unties it (before the machine closes).
	void Detach();
	bool IsAttached() const { return m_pVM != nullptr; }

	// Reads the script file szPath and compiles it. On success the compiled
	// function is pushed; on failure nothing is pushed, strError tells why, and
	// with bRaiseError the failure also went to the compiler error handler
	// (CSquirrel::CompileErrorFunction), whether the file could not be read or
	// did not compile.
	// The function is compiled into pVM (this loader's machine or a thread of it).
	bool LoadFile(SQVM* pVM, const char* szPath, bool bRaiseError, std::string& strError);
	// The same for script text named szName.
	bool CompileText(SQVM* pVM, const char* szText, size_t sLength, const char* szName, bool bRaiseError,
	                 std::string& strError);

	// Why a file did not compile: the compiler's text and the file's line and column
	// (0 when the file could not be read at all).
	struct SCompileFailure
	{
		std::string strError;
		long long iLine = 0;
		long long iColumn = 0;
	};
	// Compiles the script file szPath in a machine of its own that runs nothing and
	// is closed again, so a running script is not touched. True when it compiles;
	// otherwise failure says why and where. Nothing is logged.
	static bool CheckFile(const char* szPath, SCompileFailure& failure);

	// Line of the file szSource for a line of its compiled text.
	long long ToSourceLine(const char* szSource, long long iLine) const;
	void ToSource(const char* szSource, long long iLine, long long iColumn, long long& iSourceLine,
	              long long& iSourceColumn) const;
	// Rewrites a call-stack line of an error report ("*FUNCTION [f()] main.nut
	// line [12]") to name the file's line.
	std::string MapErrorLine(const std::string& strLine) const;

	// The loader of a script's machine (or of a thread of it), or null.
	static CScriptLoader* Find(SQVM* pVM);

private:
	SQVM* m_pVM;
	std::map<std::string, CScriptSource> m_sources;

	static SQInteger LoadFromArguments(SQVM* pVM);
	static SQInteger sq_compilestring(SQVM* pVM);
	static SQInteger sq_loadfile(SQVM* pVM);
	static SQInteger sq_dofile(SQVM* pVM);
	static SQInteger sq_getstackinfos(SQVM* pVM);
};
