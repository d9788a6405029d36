// Test-only shortening of fixed time limits.
//
// The test suite checks what happens when a limit is reached (a script that never
// returns, a web service that never answers, a peer that goes silent). Waiting out the
// real limits would cost the suite minutes, so a test run may shorten them through the
// environment: QRVT_TEST_<NAME>, a whole number from 1 to the limit's default, replaces
// it for the process that reads it. Anything else - unset, not a number, zero, longer
// than the default - keeps the default, so a server can never be made more lenient this
// way. Operators have no use for it and it is not documented for them.
//
// One exception, named where the limit is read: a limit that a test must lift out of
// the way of real work it checks (a script filling the memory bound on a busy machine
// must not be stopped by the clock first) accepts up to a fixed longest value instead.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>

inline unsigned long TestLimit(const char* szName, unsigned long ulDefault, unsigned long ulLongest = 0)
{
	if (ulLongest < ulDefault)
		ulLongest = ulDefault;
	const char* szValue = getenv((std::string("QRVT_TEST_") + szName).c_str());
	if (!szValue || *szValue < '0' || *szValue > '9')
		return ulDefault;
	char* szEnd = nullptr;
	errno = 0;
	unsigned long ulValue = strtoul(szValue, &szEnd, 10);
	if (errno != 0 || *szEnd != '\0' || ulValue == 0 || ulValue > ulLongest)
		return ulDefault;
	return ulValue;
}
