#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

class CPlayerManager;
class CXML;
class CXMLNode;

// One ban. The record owns copies of its texts: neither the caller's strings nor the
// XML document it came from need to outlive it.
struct SServerBan
{
	std::string szSerial;      // compared byte for byte
	std::string szBanner;      // nickname of the banning player, or "Console"
	unsigned long ulBanTime;   // SharedUtility::GetTime() when the ban was made (32-bit)
	unsigned long ulUnbanTime; // duration in ms from ulBanTime; 0xFFFFFFFF never lapses
	std::string szReason;
};

// Told of the ban list's changes and asked about serials banned elsewhere: the shared
// ban list of a network of servers (Database/CNetworkBans).
class CBanListListener
{
public:
	virtual ~CBanListListener() = default;
	// A ban made on this server (not one read from the ban file).
	virtual void OnBanAdded(const SServerBan& ban) = 0;
	// A ban lifted on this server; also for a serial only the network had banned.
	virtual void OnBanLifted(const std::string& strSerial) = 0;
	virtual bool IsBanned(const char* szSerial) = 0;
};

// The serial ban list, kept in memory and in "bans.xml" in the working directory.
// Main thread only.
class CBanManager
{
public:
	// A ban kicks the connected players of its serial from players; null: a ban list with
	// no players to kick (tests, tools).
	explicit CBanManager(CPlayerManager* pPlayers = nullptr);
	~CBanManager();

	// Reads the ban file and enables the expiry sweep (in every case, so bans added during
	// the run lapse and lift like loaded ones). Returns false when the file did not exist
	// (a fresh one is created) or could not be parsed (an "[error]" line names it and the
	// parser's reason; the file is left untouched, nothing is ever saved over it and
	// IsReadable() is false: the server must not start); true when an existing list was
	// read. "ban" elements without a serial, "time" or "unban" are skipped with a warning.
	bool Load(const char* szFileName);

	// Adds a ban. bNewNode writes it to the file as well (false only while loading, where
	// the element already exists): the file is written by the next Pulse, so a ban is on
	// disk at the end of the main-loop pass it was made in, or of the pass after when it
	// was made after the ban list's pulse. Kicks a connected player with that serial.
	// Returns false when the serial is already banned or empty.
	bool Add(const char* szSerial, const char* szBanner, unsigned long ulBanTime, unsigned long ulUnbanTime,
	         const char* szReason, bool bNewNode);

	// Lifts the ban on a serial; the record lapses at the next sweep, and the file loses it
	// at the save after that.
	void Remove(const char* szSerial);

	// True while a record for the serial exists, whether or not its time has run out, or
	// while the listener (the network's list) has it banned.
	bool IsSerialBanned(const char* szSerial);

	// The listener told of every ban made or lifted here (null: none). Not owned.
	void SetListener(CBanListListener* pListener) { m_pListener = pListener; }
	// Lifts a ban without telling the listener (the network lifted it).
	void RemoveQuietly(const char* szSerial);

	// The expiry sweep, then at most one save of everything changed since the last one,
	// run once per main-loop pulse. bPreLoad is true only for the call made by Load (the
	// purged count is then reported by Load's own message). Changes still unsaved when
	// the manager is destroyed are saved then; when that save fails too, an "[error]" line
	// names every ban made and every ban lifted that the file does not hold.
	void Pulse(bool bPreLoad);

	unsigned int GetBanCount() const { return (unsigned int)m_banList.size(); }
	// The bans in force, oldest first; valid until the next change of the list.
	const std::list<std::unique_ptr<SServerBan>>& GetBans() const { return m_banList; }
	// False after Load met a file that exists but cannot be read.
	bool IsReadable() const { return m_bReadable; }

private:
	bool StartFreshFile();
	bool Save();
	void SavePending();
	void Sweep(bool bPreLoad);
	void KickSerial(const char* szSerial);
	void ReportUnsaved();

	// What the file lacks since the last save that worked, by serial: a ban made (true) or
	// a ban lifted (false). A ban made and lifted between two saves is in neither.
	std::map<std::string, bool> m_unsavedChanges;

	std::list<std::unique_ptr<SServerBan>> m_banList;
	int m_iTotalBansLoaded;
	bool m_bBansLoaded;
	int m_iTotalUnbans;
	std::unique_ptr<CXML> m_pBanFile;
	CXMLNode* m_pRootNode;
	std::string m_strFileName; // CXML keeps only a pointer to its file name
	bool m_bSaveEnabled;       // false after a file that could not be read: it is never overwritten
	bool m_bReadable;
	bool m_bDirty; // the document holds changes not yet on disk
	bool m_bSaveFailed;
	uint32_t m_uiNextSaveAttempt;
	CBanListListener* m_pListener = nullptr;
	CPlayerManager* m_pPlayers;
};
