/*
 * Appends one JSON line per admin event to a log file and reads back its newest entries. Write and
 * Tail share one mutex, so a read never sees a line in the middle of being written. The file is
 * reopened for every line and created with owner-only mode if it is missing.
 */
#include "Admin/CAdminAudit.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "CLogFile.h"

namespace
{
// What Tail reads of the file's end at most.
const std::streamoff TAIL_BYTES = 4 * 1024 * 1024;

std::string IsoTime(time_t now)
{
	tm utc;
	gmtime_r(&now, &utc);
	char szTime[32];
	// The format gives 20 characters, which fits the 32-byte buffer.
	strftime(szTime, sizeof(szTime), "%Y-%m-%dT%H:%M:%SZ", &utc);
	return szTime;
}
} // namespace

CAdminAudit::CAdminAudit(const std::string& strFileName) : m_strFileName(strFileName), m_bErrorLogged(false) {}

bool CAdminAudit::Write(const std::string& strAccount, const std::string& strAddress, const std::string& strAction,
                        const std::string& strTarget, const std::string& strResult)
{
	nlohmann::json entry = {{"time", IsoTime(time(nullptr))},
	                        {"account", strAccount},
	                        {"address", strAddress},
	                        {"action", strAction},
	                        {"target", strTarget},
	                        {"result", strResult}};
	// Invalid UTF-8 from a request is replaced, never a reason to lose the line.
	std::string strLine = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

	std::lock_guard<std::mutex> lock(m_mutex);
	int iFile = open(m_strFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
	bool bWritten = iFile >= 0 && write(iFile, strLine.data(), strLine.size()) == (ssize_t)strLine.size();
	// errno is saved before close, which could overwrite it.
	int iError = errno;
	if (iFile >= 0)
		close(iFile);
	// A failure is logged only once until a write succeeds again, so a full disk does not flood
	// the server log.
	if (!bWritten && !m_bErrorLogged)
	{
		m_bErrorLogged = true;
		CLogFile::Printf("[error] The admin audit file '%s' cannot be written: %s", m_strFileName.c_str(),
		                 strerror(iError));
	}
	else if (bWritten)
		m_bErrorLogged = false;
	return bWritten;
}

std::vector<nlohmann::json> CAdminAudit::Tail(unsigned int uiCount)
{
	std::vector<nlohmann::json> entries;
	std::lock_guard<std::mutex> lock(m_mutex);
	std::ifstream file(m_strFileName, std::ios::binary);
	if (!file)
		return entries;
	file.seekg(0, std::ios::end);
	std::streamoff size = file.tellg();
	// Only the last 4 MiB is read. When reading starts mid-file, the first line read is cut off
	// and is skipped.
	std::streamoff start = size > TAIL_BYTES ? size - TAIL_BYTES : 0;
	file.seekg(start);
	std::string strLine;
	if (start > 0)
		std::getline(file, strLine); // a partial line
	while (std::getline(file, strLine))
	{
		nlohmann::json entry = nlohmann::json::parse(strLine, nullptr, false);
		// A line that does not parse yields a discarded value rather than an object, and is
		// skipped.
		if (entry.is_object())
			entries.push_back(entry);
	}
	if (entries.size() > uiCount)
		entries.erase(entries.begin(), entries.end() - uiCount);
	return entries;
}
