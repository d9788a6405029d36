// Small helpers for the core unit tests: a temporary directory removed at the
// end of the test, and a scoped change of the working directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

class TempDir
{
public:
	TempDir()
	{
		std::string strTemplate = (std::filesystem::temp_directory_path() / "qrvt-core-XXXXXX").string();
		std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
		buffer.push_back('\0');
		if(mkdtemp(buffer.data()))
			m_strPath = buffer.data();
	}

	~TempDir()
	{
		std::error_code error;
		if(!m_strPath.empty())
			std::filesystem::remove_all(m_strPath, error);
	}

	const std::string& Path() const { return m_strPath; }
	std::string File(const std::string& strName) const { return m_strPath + "/" + strName; }

private:
	std::string m_strPath;
};

class ScopedWorkingDirectory
{
public:
	explicit ScopedWorkingDirectory(const std::string& strPath)
	{
		char szOld[4096];
		if(getcwd(szOld, sizeof(szOld)))
			m_strOld = szOld;
		if(chdir(strPath.c_str()) != 0)
			m_strOld.clear();
	}

	~ScopedWorkingDirectory()
	{
		if(!m_strOld.empty() && chdir(m_strOld.c_str()) != 0)
			abort();
	}

private:
	std::string m_strOld;
};
