// ScopedEnv: sets an environment variable of the test process for its lifetime and then
// puts back what was there. In-process servers and clients read the test-only limits of
// TestLimits.h (QRVT_TEST_*) from the environment; servers in a process of their own take
// them through ServerProcess::SetEnv instead.
#pragma once

#include <cstdlib>
#include <string>

class ScopedEnv
{
public:
	// A null value leaves the variable as it is.
	ScopedEnv(const char* szName, const char* szValue) : m_strName(szName)
	{
		if (!szValue)
			return;
		const char* szOld = getenv(szName);
		m_bHadOld = szOld != nullptr;
		if (szOld)
			m_strOld = szOld;
		m_bSet = setenv(szName, szValue, 1) == 0;
	}

	~ScopedEnv()
	{
		if (!m_bSet)
			return;
		if (m_bHadOld)
			setenv(m_strName.c_str(), m_strOld.c_str(), 1);
		else
			unsetenv(m_strName.c_str());
	}

	bool IsSet() const { return m_bSet; }

private:
	std::string m_strName;
	std::string m_strOld;
	bool m_bHadOld = false;
	bool m_bSet = false;

	ScopedEnv(const ScopedEnv&) = delete;
	ScopedEnv& operator=(const ScopedEnv&) = delete;
};
