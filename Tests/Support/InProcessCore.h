// InProcessCore: the server's core run inside a test or benchmark process, in a fresh
// temporary working directory, on a free loopback port. It owns the core (Core()). The core
// reads its files (config.xml, resources, logs) relative to the working directory, so Start
// moves into the temporary one; the settings and the log are the process's, so one core runs
// at a time. The destructor
// deletes the core, returns to the previous working directory and removes the temporary one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Support/TempDir.h"

class CCore;

class InProcessCore
{
public:
	// The directory is "<system temp>/<szPrefix>-XXXXXX" (TempDir).
	explicit InProcessCore(const char* szPrefix);
	~InProcessCore();

	// Moves into the directory and initialises a new core with "-port <free port>"
	// and the extra arguments. False when there is no directory, a core exists
	// already, no port is free or the initialisation fails.
	bool Start(const std::vector<std::string>& extraArgs = {});

	// The core Start created (null before).
	CCore* Core() const { return m_pCore.get(); }

	// The temporary directory (absolute); empty when it could not be made.
	const std::string& Dir() const { return m_strDir; }
	unsigned short Port() const { return m_usPort; }
	// A resource of one server script "server/main.nut" (TempDir::WriteScriptResource).
	bool WriteScriptResource(const std::string& strName, const std::string& strSource) const
	{
		return m_dir.WriteScriptResource(strName, strSource);
	}

private:
	TempDir m_dir;
	const std::string& m_strDir;
	std::string m_strOldDir;
	unsigned short m_usPort = 0;
	std::unique_ptr<CCore> m_pCore;

	InProcessCore(const InProcessCore&) = delete;
	InProcessCore& operator=(const InProcessCore&) = delete;
};
