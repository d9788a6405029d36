/*
 * Makes a uniquely named scratch directory under the system temporary directory with mkdtemp, and
 * removes the whole tree when the object is destroyed; the file helpers resolve relative paths
 * inside it. An empty m_strPath marks a failed creation, after which writes return false and reads
 * return empty text. ScopedWorkingDirectory saves the working directory, switches to another, and
 * restores the saved one when destroyed.
 */
#include "Support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& strPrefix)
{
	std::error_code error;
	fs::path base = fs::temp_directory_path(error);
	if (error)
		base = "/tmp";
	std::string strTemplate = (base / (strPrefix + "-XXXXXX")).string();
	// mkdtemp rewrites the six X characters in place, so it needs a writable, NUL-terminated copy
	// of the template rather than the string's own data.
	std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
	buffer.push_back('\0');
	if (mkdtemp(buffer.data()))
		m_strPath = buffer.data();
}

TempDir::~TempDir()
{
	if (m_strPath.empty())
		return;
	std::error_code error;
	// The error_code overload keeps a failed removal from throwing out of the destructor.
	fs::remove_all(m_strPath, error);
}

std::string TempDir::File(const std::string& strRelative) const
{
	return m_strPath + "/" + strRelative;
}

bool TempDir::WriteFile(const std::string& strRelative, const std::string& strContent) const
{
	if (m_strPath.empty())
		return false;
	fs::path path = fs::path(m_strPath) / strRelative;
	std::error_code error;
	// An error here is not checked; the ofstream open below then fails and the method returns
	// false.
	fs::create_directories(path.parent_path(), error);
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	if (!file)
		return false;
	file.write(strContent.data(), (std::streamsize)strContent.size());
	return (bool)file;
}

bool TempDir::WriteScriptResource(const std::string& strName, const std::string& strSource,
                                  const std::string& strScriptFile) const
{
	std::string strDir = "resources/" + strName + "/";
	return WriteFile(strDir + "meta.xml", "<meta><script type=\"server\">" + strScriptFile + "</script></meta>") &&
	       WriteFile(strDir + "server/" + strScriptFile, strSource);
}

std::string TempDir::ReadFile(const std::string& strRelative) const
{
	if (m_strPath.empty())
		return std::string();
	std::ifstream file(File(strRelative), std::ios::binary);
	if (!file)
		return std::string();
	return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& strPath)
{
	char szOld[4096];
	if (getcwd(szOld, sizeof(szOld)))
		m_strOld = szOld;
	// Clearing the saved path after a failed chdir stops the destructor from changing directory at
	// all.
	if (chdir(strPath.c_str()) != 0)
		m_strOld.clear();
}

ScopedWorkingDirectory::~ScopedWorkingDirectory()
{
	if (!m_strOld.empty() && chdir(m_strOld.c_str()) != 0)
		abort();
}
