// CScriptSource: script source text made ready for compiling.
//
// Squirrel emits a line event only where a statement starts on a new line, so a
// loop written on one line ("while(true){}") runs without ever reaching the
// debug hook that bounds a script's running time. Prepare puts a line break
// after every loop head ("while (...)", "for (...)", "foreach (...)", "do"), so
// each pass through a loop body starts with a line event. Everything else is
// kept byte for byte. The line map turns lines and columns of the prepared text
// back into those of the source, for error messages and stack information.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CScriptSource
{
public:
	// Brackets ("(", "[", "{") may nest this deep; deeper source is refused
	// before the compiler (which recurses once per level) sees it.
	static const int MAX_NESTING = 256;
	// Largest text compiled at once. Squirrel's compiler also recurses once per
	// prefix operator or nested statement, using up to about 200 bytes of native
	// stack per byte of text ("!!!!...x"); 4 MiB of text stays well inside the
	// main loop's stack.
	static const size_t MAX_TEXT_SIZE = (size_t)4 << 20;

	CScriptSource();

	// Prepares szSource (sLength bytes, may hold zero bytes). False, with the
	// error text and its source line, when the source nests too deep.
	bool Prepare(const char* szSource, size_t sLength);

	const std::string& GetText() const { return m_strText; }
	// Frees the prepared text once it is compiled; the line map stays.
	void DropText() { std::string().swap(m_strText); }
	const std::string& GetError() const { return m_strError; }
	int GetErrorLine() const { return m_iErrorLine; }

	// Line (1-based) of the source for a line of the prepared text. Lines
	// outside the text are returned unchanged.
	long long ToSourceLine(long long iLine) const;
	// Line and column (both 1-based) of the source for a position of the
	// prepared text.
	void ToSource(long long iLine, long long iColumn, long long& iSourceLine, long long& iSourceColumn) const;

private:
	std::string m_strText;
	std::string m_strError;
	int m_iErrorLine;
	// For each line of the prepared text (index 0 is line 1): the source line
	// and the number of source columns that precede its first character.
	std::vector<int> m_lineMap;
	std::vector<int> m_columnShift;
};
