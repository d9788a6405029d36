#include "Scripting/CScriptSource.h"

#include <climits>
#include <string_view>

namespace
{
bool IsIdentifierStart(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsIdentifierChar(char c)
{
	return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

bool IsDigit(char c)
{
	return c >= '0' && c <= '9';
}

int ClampToInt(long long iValue)
{
	if (iValue > INT_MAX)
		return INT_MAX;
	if (iValue < INT_MIN)
		return INT_MIN;
	return (int)iValue;
}

// One pass over the source. Output is the source with line breaks inserted;
// whole runs of source between insertions are appended at once.
class CSourceScanner
{
public:
	CSourceScanner(const char* szSource, size_t sLength, std::string& strText, std::vector<int>& lineMap,
	               std::vector<int>& columnShift)
	    : m_szSource(szSource), m_sLength(sLength), m_strText(strText), m_lineMap(lineMap), m_columnShift(columnShift)
	{
	}

	// False when brackets nest deeper than the limit; m_iErrorLine then
	// holds the source line of the opener that went too deep.
	bool Run()
	{
		m_lineMap.push_back(1);
		m_columnShift.push_back(0);
		while (m_sPos < m_sLength)
		{
			char c = m_szSource[m_sPos];
			char cNext = (m_sPos + 1 < m_sLength) ? m_szSource[m_sPos + 1] : '\0';
			bool bHasNext = m_sPos + 1 < m_sLength;
			if (c == '\n')
			{
				LexerNewLine();
				++m_sPos;
			}
			else if (c == ' ' || c == '\t' || c == '\r')
				++m_sPos;
			else if (c == '#' || (c == '/' && bHasNext && cNext == '/'))
				SkipLineComment();
			else if (c == '/' && bHasNext && cNext == '*')
				SkipBlockComment();
			else if (c == '"' || c == '\'')
			{
				Token(false);
				SkipString(c);
			}
			else if (c == '@' && bHasNext && cNext == '"')
			{
				Token(false);
				SkipVerbatimString();
			}
			else if (IsIdentifierStart(c))
				Identifier();
			else if (IsDigit(c))
			{
				Token(false);
				while (m_sPos < m_sLength && (IsIdentifierChar(m_szSource[m_sPos]) || m_szSource[m_sPos] == '.'))
					++m_sPos;
			}
			else if (c == '(' || c == '[' || c == '{')
			{
				if (!Open(c))
					return false;
			}
			else if (c == ')' || c == ']' || c == '}')
				Close(c);
			else
			{
				Token(c == '.');
				++m_sPos;
			}
		}
		m_strText.append(m_szSource + m_sCopied, m_sLength - m_sCopied);
		return true;
	}

	int GetLine() const { return m_iLine; }

private:
	const char* m_szSource;
	size_t m_sLength;
	std::string& m_strText;
	std::vector<int>& m_lineMap;
	std::vector<int>& m_columnShift;

	size_t m_sPos = 0;
	// Source bytes before this position are already in m_strText.
	size_t m_sCopied = 0;
	int m_iLine = 1;
	int m_iDepth = 0;
	// The last token was ".", so a following keyword is a member name.
	bool m_bAfterDot = false;
	// A loop keyword was just read: an opening "(" next starts its head.
	bool m_bHeadExpected = false;
	// Bracket depth outside each loop head still open, innermost last.
	std::vector<int> m_openHeads;

	// Squirrel's lexer counts columns its own way: the first character of
	// the text is column 0, the first of every later line column 1, and a
	// line break inside a block comment or verbatim string does not reset
	// the count. The column of a source position is m_iColumnOrigin plus
	// its distance from m_sColumnBase.
	size_t m_sColumnBase = 0;
	long long m_iColumnOrigin = 0;
	// Source column minus prepared column on the current prepared line.
	long long m_iShift = 0;

	void Token(bool bDot)
	{
		m_bAfterDot = bDot;
		m_bHeadExpected = false;
	}

	// A line break the lexer sees between tokens: both column counts restart.
	void LexerNewLine()
	{
		++m_iLine;
		m_sColumnBase = m_sPos + 1;
		m_iColumnOrigin = 1;
		m_iShift = 0;
		m_lineMap.push_back(m_iLine);
		m_columnShift.push_back(0);
	}

	// A line break inside a block comment or verbatim string: the lexer
	// counts the line but keeps counting columns on.
	void InnerNewLine()
	{
		++m_iLine;
		m_lineMap.push_back(m_iLine);
		m_columnShift.push_back(ClampToInt(m_iShift));
	}

	// Puts a line break before the source byte at sAt (on the current line).
	void InsertBreak(size_t sAt)
	{
		m_strText.append(m_szSource + m_sCopied, sAt - m_sCopied);
		m_strText.push_back('\n');
		m_sCopied = sAt;
		// In the prepared text the byte at sAt becomes column 1 of a new line.
		long long iSourceColumn = m_iColumnOrigin + (long long)(sAt - m_sColumnBase);
		m_iShift = iSourceColumn - 1;
		m_lineMap.push_back(m_iLine);
		m_columnShift.push_back(ClampToInt(m_iShift));
	}

	void SkipLineComment()
	{
		while (m_sPos < m_sLength && m_szSource[m_sPos] != '\n')
			++m_sPos;
	}

	void SkipBlockComment()
	{
		m_sPos += 2;
		while (m_sPos < m_sLength)
		{
			char c = m_szSource[m_sPos];
			if (c == '*' && m_sPos + 1 < m_sLength && m_szSource[m_sPos + 1] == '/')
			{
				m_sPos += 2;
				return;
			}
			if (c == '\n')
				InnerNewLine();
			++m_sPos;
		}
	}

	// "..." or '...': a raw line break ends it for our purposes (the
	// compiler reports it) and is left to the main loop.
	void SkipString(char cQuote)
	{
		++m_sPos;
		while (m_sPos < m_sLength)
		{
			char c = m_szSource[m_sPos];
			if (c == cQuote)
			{
				++m_sPos;
				return;
			}
			if (c == '\n')
				return;
			if (c == '\\' && m_sPos + 1 < m_sLength && m_szSource[m_sPos + 1] != '\n')
				++m_sPos;
			++m_sPos;
		}
	}

	void SkipVerbatimString()
	{
		m_sPos += 2;
		while (m_sPos < m_sLength)
		{
			char c = m_szSource[m_sPos];
			if (c == '"')
			{
				if (m_sPos + 1 < m_sLength && m_szSource[m_sPos + 1] == '"')
				{
					m_sPos += 2;
					continue;
				}
				++m_sPos;
				return;
			}
			if (c == '\n')
				InnerNewLine();
			++m_sPos;
		}
	}

	void Identifier()
	{
		size_t sStart = m_sPos;
		while (m_sPos < m_sLength && IsIdentifierChar(m_szSource[m_sPos]))
			++m_sPos;
		std::string_view word(m_szSource + sStart, m_sPos - sStart);
		bool bMember = m_bAfterDot;
		Token(false);
		if (bMember)
			return;
		if (word == "do")
			InsertBreak(m_sPos);
		else if (word == "while" || word == "for" || word == "foreach")
			m_bHeadExpected = true;
	}

	bool Open(char c)
	{
		bool bHead = m_bHeadExpected && c == '(';
		Token(false);
		if (bHead)
			m_openHeads.push_back(m_iDepth);
		if (m_iDepth >= CScriptSource::MAX_NESTING)
			return false;
		++m_iDepth;
		++m_sPos;
		return true;
	}

	void Close(char c)
	{
		Token(false);
		++m_sPos;
		// A stray closer must not take the depth below zero.
		if (m_iDepth > 0)
			--m_iDepth;
		// Heads broken by a wrong closer ("while(x]") are dropped; the
		// compiler reports them.
		while (!m_openHeads.empty() && m_openHeads.back() > m_iDepth)
			m_openHeads.pop_back();
		if (!m_openHeads.empty() && m_openHeads.back() == m_iDepth)
		{
			m_openHeads.pop_back();
			if (c == ')')
				InsertBreak(m_sPos);
		}
	}
};
} // namespace

CScriptSource::CScriptSource() : m_iErrorLine(0)
{
	m_lineMap.push_back(1);
	m_columnShift.push_back(0);
}

bool CScriptSource::Prepare(const char* szSource, size_t sLength)
{
	m_strText.clear();
	m_strError.clear();
	m_iErrorLine = 0;
	m_lineMap.clear();
	m_columnShift.clear();
	if (!szSource)
		sLength = 0;
	// Most sources gain a few breaks; reserve a little beyond the source.
	m_strText.reserve(sLength + sLength / 32 + 16);

	CSourceScanner scanner(sLength ? szSource : "", sLength, m_strText, m_lineMap, m_columnShift);
	if (scanner.Run())
		return true;

	m_strError = "brackets nested more than 256 deep";
	m_iErrorLine = scanner.GetLine();
	// Nothing half-prepared is left for a caller to compile by mistake.
	m_strText.clear();
	m_lineMap.assign(1, 1);
	m_columnShift.assign(1, 0);
	return false;
}

long long CScriptSource::ToSourceLine(long long iLine) const
{
	if (iLine < 1 || iLine > (long long)m_lineMap.size())
		return iLine;
	return m_lineMap[iLine - 1];
}

void CScriptSource::ToSource(long long iLine, long long iColumn, long long& iSourceLine, long long& iSourceColumn) const
{
	if (iLine < 1 || iLine > (long long)m_lineMap.size())
	{
		iSourceLine = iLine;
		iSourceColumn = iColumn;
		return;
	}
	iSourceLine = m_lineMap[iLine - 1];
	iSourceColumn = iColumn + m_columnShift[iLine - 1];
}
