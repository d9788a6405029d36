// TempDir: a fresh directory "<system temp>/<prefix>-XXXXXX", removed with everything in
// it when the object ends. The one temporary-directory helper of the tests: servers,
// in-process cores and unit tests that need files all make theirs with it.
//
// ScopedWorkingDirectory: changes the working directory for its lifetime.
#pragma once

#include <string>

class TempDir
{
public:
	explicit TempDir(const std::string& strPrefix = "qrvt-test");
	~TempDir();

	// Absolute, without a trailing "/"; empty when no directory could be made.
	const std::string& Path() const { return m_strPath; }
	// Path() + "/" + a relative path.
	std::string File(const std::string& strRelative) const;
	// Writes a file below Path(), creating the directories on the way.
	bool WriteFile(const std::string& strRelative, const std::string& strContent) const;
	// Writes a resource of one server script: "resources/<name>/meta.xml" naming
	// strScriptFile, and strSource as "resources/<name>/server/<strScriptFile>".
	bool WriteScriptResource(const std::string& strName, const std::string& strSource,
	                         const std::string& strScriptFile = "main.nut") const;
	// The whole file, or the empty text when it cannot be read.
	std::string ReadFile(const std::string& strRelative) const;

private:
	std::string m_strPath;

	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;
};

class ScopedWorkingDirectory
{
public:
	explicit ScopedWorkingDirectory(const std::string& strPath);
	// Goes back; aborts when it cannot, as every later relative path would be wrong.
	~ScopedWorkingDirectory();

private:
	std::string m_strOld;

	ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
	ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;
};
