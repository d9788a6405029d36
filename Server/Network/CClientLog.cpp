/*
 * Writes one log line for a client through CLogFile when the client's rate allowance admits it,
 * first reporting how many of its lines were left out before this one.
 */
#include "Network/CClientLog.h"

#include <cstdarg>
#include <cstdio>

#include "CLogFile.h"

bool CClientLog::Printf(const char* szFormat, ...)
{
	if (!m_limit.Admit())
		return false;

	unsigned int uiLeftOut = m_limit.TakeRefused();
	if (uiLeftOut > 0)
		CLogFile::Printf("[network] %u log lines caused by %s were left out.", uiLeftOut, m_strSubject.c_str());

	va_list args;
	va_start(args, szFormat);
	va_list measure;
	va_copy(measure, args);
	// The first pass with a copy of the arguments only measures the line, because a va_list cannot
	// be read twice.
	int iLength = vsnprintf(nullptr, 0, szFormat, measure);
	va_end(measure);
	std::string strLine(iLength > 0 ? (size_t)iLength : 0, '\0');
	if (iLength > 0)
		vsnprintf(&strLine[0], strLine.size() + 1, szFormat, args);
	va_end(args);
	CLogFile::Printf("%s", strLine.c_str());
	return true;
}
