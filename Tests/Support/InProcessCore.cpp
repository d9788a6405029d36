#include "InProcessCore.h"

#include <climits>
#include <unistd.h>

#include "CCore.h"
#include "ServerProcess.h"

namespace
{
// The settings and the log are the process's: a second core at once would share them.
bool bCoreRunning = false;
} // namespace

InProcessCore::InProcessCore(const char* szPrefix) : m_dir(szPrefix), m_strDir(m_dir.Path())
{
	char szOld[PATH_MAX];
	if (getcwd(szOld, sizeof(szOld)))
		m_strOldDir = szOld;
}

InProcessCore::~InProcessCore()
{
	if (m_pCore)
	{
		m_pCore.reset();
		bCoreRunning = false;
	}
	// Out of the directory before the member m_dir removes it.
	if (!m_strOldDir.empty() && chdir(m_strOldDir.c_str()) != 0)
		return;
}

bool InProcessCore::Start(const std::vector<std::string>& extraArgs)
{
	if (m_strDir.empty() || chdir(m_strDir.c_str()) != 0 || bCoreRunning)
		return false;
	int iPort = ServerProcess::FreePort();
	if (iPort <= 0)
		return false;
	m_usPort = (unsigned short)iPort;

	std::vector<std::string> args = {"qrvt-server", "-port", std::to_string(iPort)};
	args.insert(args.end(), extraArgs.begin(), extraArgs.end());
	std::vector<char*> argv;
	for (std::string& strArg : args)
		argv.push_back(&strArg[0]);
	argv.push_back(nullptr);

	m_pCore = std::make_unique<CCore>();
	bCoreRunning = true;
	return m_pCore->Initialise((int)args.size(), argv.data());
}
