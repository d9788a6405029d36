// Test-only shortening of fixed time limits.
//
// The test suite checks what happens when a limit is reached (a script that never
// returns, a web service that never answers, a peer that goes silent). Waiting out the
// real limits would cost the suite minutes, so a test run may shorten them through the
// environment: QRVT_TEST_<NAME>, a whole number from 1 to the limit's default, replaces
// it for the process that reads it. Anything else - unset, not a number, zero, longer
// than the default - keeps the default, so a server can never be made more lenient this
// way. Operators have no use for it and it is not documented for them.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>

inline unsigned long TestLimit(const char* szName, unsigned long ulDefault)
{
	const char* szValue = getenv((std::string("QRVT_TEST_") + szName).c_str());
	if (!szValue || *szValue < '0' || *szValue > '9')
		return ulDefault;
	char* szEnd = nullptr;
	errno = 0;
	unsigned long ulValue = strtoul(szValue, &szEnd, 10);
	if (errno != 0 || *szEnd != '\0' || ulValue == 0 || ulValue > ulDefault)
		return ulDefault;
	return ulValue;
}
