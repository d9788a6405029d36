#include "Bans/CBanManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CLogFile.h"
#include "CXML.h"
#include "CXMLNode.h"
#include "Common.h"
#include "Entities/CNetworkPlayer.h"
#include "Entities/CPlayerManager.h"
#include "SharedUtility.h"

namespace
{
// Every ban time is a 32-bit millisecond stamp that wraps; keep stored values in range
// even though the record's fields are wider on this platform.
inline unsigned long To32(unsigned long ulValue)
{
	return (unsigned long)(uint32_t)ulValue;
}

// How long a failed save waits before the next attempt.
const uint32_t SAVE_RETRY_MS = 1000;
} // namespace

CBanManager::CBanManager(CPlayerManager* pPlayers)
    : m_iTotalBansLoaded(0), m_bBansLoaded(false), m_iTotalUnbans(0), m_pRootNode(nullptr), m_bSaveEnabled(true),
      m_bReadable(true), m_bDirty(false), m_bSaveFailed(false), m_uiNextSaveAttempt(0), m_pPlayers(pPlayers)
{
}

CBanManager::~CBanManager()
{
	// Bans made in the last pass before an orderly stop are written here. A ban that
	// cannot be written now is gone at the next start, so the operator is told which.
	if (m_bDirty && !Save())
		ReportUnsaved();

	m_bBansLoaded = false;
	m_banList.clear();
	m_pRootNode = nullptr;
	m_pBanFile.reset();
}

bool CBanManager::Save()
{
	if (!m_pBanFile || !m_bSaveEnabled)
		return false;

	// CXML names the file in the log once per failing streak; the pending changes stay
	// marked and are tried again a second later, not every pass.
	if (!m_pBanFile->Save())
	{
		m_bDirty = true;
		m_bSaveFailed = true;
		m_uiNextSaveAttempt = SharedUtility::GetTime() + SAVE_RETRY_MS;
		return false;
	}

	m_bDirty = false;
	m_bSaveFailed = false;
	m_unsavedChanges.clear();
	return true;
}

void CBanManager::ReportUnsaved()
{
	if (m_unsavedChanges.empty())
		return;

	CLogFile::Printf("[error] %u ban changes could not be saved to %s before the stop; they are lost:",
	                 (unsigned int)m_unsavedChanges.size(), m_strFileName.c_str());

	for (const auto& change : m_unsavedChanges)
	{
		const std::string& strSerial = change.first;

		if (!change.second)
		{
			CLogFile::Printf("[error] The lifted ban on serial '%s' was not saved to %s: the ban is back at the "
			                 "next start; lift it again then.",
			                 strSerial.c_str(), m_strFileName.c_str());
			continue;
		}

		const SServerBan* pFound = nullptr;

		for (const auto& pBan : m_banList)
		{
			if (pBan->szSerial == strSerial)
				pFound = pBan.get();
		}

		CLogFile::Printf("[error] The ban on serial '%s' (by '%s', reason '%s') was not saved to %s: it is not in "
		                 "force at the next start; ban the serial again once the file can be written.",
		                 strSerial.c_str(), pFound ? pFound->szBanner.c_str() : "",
		                 pFound ? pFound->szReason.c_str() : "", m_strFileName.c_str());
	}
}

void CBanManager::SavePending()
{
	if (!m_bDirty)
		return;

	// Wrapping 32-bit stamps: the retry time has come when it lies at most half the range back.
	if (m_bSaveFailed && (int32_t)(SharedUtility::GetTime() - m_uiNextSaveAttempt) < 0)
		return;

	Save();
}

bool CBanManager::StartFreshFile()
{
	m_pBanFile.reset(new CXML(m_strFileName.c_str()));
	m_pRootNode = m_pBanFile->CreateRootNode("bans");
	return Save();
}

bool CBanManager::Load(const char* szFileName)
{
	if (!szFileName)
		return false;

	m_strFileName = szFileName;
	m_banList.clear();
	m_iTotalBansLoaded = 0;
	m_iTotalUnbans = 0;
	m_bSaveEnabled = true;
	m_bReadable = true;
	m_bDirty = false;
	m_bSaveFailed = false;
	m_unsavedChanges.clear();

	// Bans added or lifted during the run must lapse like loaded ones, so the sweep runs
	// whatever state the file was in.
	m_bBansLoaded = false;

	bool bExisted = SharedUtility::Exists(m_strFileName.c_str());
	m_pBanFile.reset(new CXML(m_strFileName.c_str()));
	m_pRootNode = m_pBanFile->GetRootNode();

	if (!m_pRootNode)
	{
		if (bExisted)
		{
			// Going on with an empty list would lift every ban in the file, and the next save
			// would make that permanent: the file is left exactly as it is, nothing of this
			// run is written to it, and the caller refuses to start.
			CLogFile::Printf("[error] The ban file %s could not be read (%s); fix or remove it, the server does not "
			                 "start without it.",
			                 m_strFileName.c_str(), m_pBanFile->GetLoadError().Get());
			m_pRootNode = m_pBanFile->CreateRootNode("bans");
			m_bSaveEnabled = false;
			m_bReadable = false;
		}
		else
			StartFreshFile();

		m_bBansLoaded = true;
		return false;
	}

	std::vector<CXMLNode*> children = m_pRootNode->GetChildren();

	for (CXMLNode* pNode : children)
	{
		const char* szName = pNode->GetName();

		if (!szName || strcmp(szName, "ban") != 0)
			continue;

		const char* szSerial = pNode->GetValue();
		const char* szTime = pNode->GetAttribute("time");
		const char* szUnban = pNode->GetAttribute("unban");

		if (!szSerial || !*szSerial || !szTime || !szUnban)
		{
			// Reading a missing time as 0 would lift the ban at once; leave the element for
			// the operator to fix and do not count it.
			CLogFile::Printf(
			    "[warning] Skipped a malformed ban in %s (a ban needs a serial and the attributes time and unban).",
			    m_strFileName.c_str());
			continue;
		}

		const char* szBanner = pNode->GetAttribute("banner");
		const char* szReason = pNode->GetAttribute("reason");
		Add(szSerial, szBanner ? szBanner : "", (unsigned long)atol(szTime), (unsigned long)atol(szUnban),
		    szReason ? szReason : "", false);
		m_iTotalBansLoaded++;
	}

	m_bBansLoaded = true;
	Pulse(true);

	if (m_iTotalBansLoaded > 0)
	{
		m_iTotalBansLoaded -= m_iTotalUnbans;

		if (m_iTotalBansLoaded == 0)
			CLogFile::Printf("Successfully purged %d bans.", m_iTotalUnbans);
		else
			CLogFile::Printf("Successfully loaded %d bans. (%d purged)", m_iTotalBansLoaded, m_iTotalUnbans);

		m_iTotalUnbans = 0;
	}

	return true;
}

bool CBanManager::Add(const char* szSerial, const char* szBanner, unsigned long ulBanTime, unsigned long ulUnbanTime,
                      const char* szReason, bool bNewNode)
{
	// An element without text could never be matched by the sweep nor read back, so an
	// empty serial cannot be banned.
	if (!szSerial || !*szSerial)
		return false;

	if (IsSerialBanned(szSerial))
	{
		CLogFile::Printf("%s", "Failed to add ban to file. (Serial is already banned!)");
		return false;
	}

	ulBanTime = To32(ulBanTime);
	ulUnbanTime = To32(ulUnbanTime);

	if (!szBanner)
		szBanner = "";

	if (!szReason)
		szReason = "";

	if (bNewNode)
	{
		if (!m_pBanFile)
		{
			// Never loaded (e.g. used before start-up finished): keep the ban in a document that
			// is saved under the usual name.
			if (m_strFileName.empty())
				m_strFileName = "bans.xml";

			m_pBanFile.reset(new CXML(m_strFileName.c_str()));
		}

		if (!m_pRootNode)
			m_pRootNode = m_pBanFile->GetRootNode();

		if (!m_pRootNode)
			m_pRootNode = m_pBanFile->CreateRootNode("bans");

		CXMLNode* pNode = m_pRootNode->CreateSubNode("ban");

		if (pNode)
		{
			char szNumber[16];
			pNode->SetAttribute("banner", szBanner);
			snprintf(szNumber, sizeof(szNumber), "%i", (int)(uint32_t)ulBanTime);
			pNode->SetAttribute("time", szNumber);
			snprintf(szNumber, sizeof(szNumber), "%i", (int)(uint32_t)ulUnbanTime);
			pNode->SetAttribute("unban", szNumber);
			pNode->SetAttribute("reason", szReason);
			pNode->SetValue(szSerial);
			// Written by this pass's (or, for a ban made after it, the next pass's) Pulse:
			// a script banning a whole list writes the file once, not once per ban.
			m_bDirty = true;
			m_unsavedChanges[szSerial] = true;
		}
	}

	std::unique_ptr<SServerBan> pBan(new SServerBan);
	pBan->szSerial = szSerial;
	pBan->szBanner = szBanner;
	pBan->ulBanTime = ulBanTime;
	pBan->ulUnbanTime = ulUnbanTime;
	pBan->szReason = szReason;
	if (bNewNode && m_pListener)
		m_pListener->OnBanAdded(*pBan);
	m_banList.push_back(std::move(pBan));

	KickSerial(szSerial);
	return true;
}

void CBanManager::KickSerial(const char* szSerial)
{
	if (!m_pPlayers)
		return;

	// Every connection of the banned machine leaves, not only the lowest id.
	for (EntityId playerId = 0; playerId < MAX_PLAYERS; playerId++)
	{
		CNetworkPlayer* pPlayer = m_pPlayers->Get(playerId);

		if (pPlayer && pPlayer->GetSerial() && strcmp(pPlayer->GetSerial(), szSerial) == 0)
			pPlayer->Kick();
	}
}

void CBanManager::Remove(const char* szSerial)
{
	if (!szSerial)
		return;

	if (m_pListener)
		m_pListener->OnBanLifted(szSerial);
	RemoveQuietly(szSerial);
}

void CBanManager::RemoveQuietly(const char* szSerial)
{
	if (!szSerial)
		return;

	for (auto& pBan : m_banList)
	{
		if (pBan->szSerial == szSerial)
		{
			pBan->ulBanTime = 0;
			pBan->ulUnbanTime = 0;

			// A lift of a ban the file never held leaves nothing to lose.
			auto it = m_unsavedChanges.find(pBan->szSerial);
			if (it != m_unsavedChanges.end() && it->second)
				m_unsavedChanges.erase(it);
			else
				m_unsavedChanges[pBan->szSerial] = false;
			return;
		}
	}
}

bool CBanManager::IsSerialBanned(const char* szSerial)
{
	if (!szSerial)
		return false;

	for (const auto& pBan : m_banList)
	{
		if (pBan->szSerial == szSerial)
			return true;
	}

	return m_pListener && m_pListener->IsBanned(szSerial);
}

void CBanManager::Pulse(bool bPreLoad)
{
	if (m_bBansLoaded)
		Sweep(bPreLoad);

	SavePending();
}

void CBanManager::Sweep(bool bPreLoad)
{
	bool bChanged = false;
	uint32_t uiNow = SharedUtility::GetTime();

	for (auto it = m_banList.begin(); it != m_banList.end();)
	{
		SServerBan* pBan = it->get();

		if (pBan->ulUnbanTime == 0xFFFFFFFFul)
		{
			++it;
			continue;
		}

		// The stamps are 32-bit milliseconds that wrap every 49.7 days. Comparing "now" with
		// the wrapped sum of ban time and duration would lift at once every ban whose end lies
		// past the next wrap (a 30-day ban made less than 30 days before it), and keep a ban
		// that is running when the clock wraps for another 49.7 days; the time elapsed since
		// the ban, taken modulo 2^32, is right in both cases.
		uint32_t uiElapsed = uiNow - (uint32_t)pBan->ulBanTime;

		if (uiElapsed < (uint32_t)pBan->ulUnbanTime)
		{
			++it;
			continue;
		}

		if (m_pRootNode)
		{
			std::vector<CXMLNode*> children = m_pRootNode->GetChildren();

			for (CXMLNode* pNode : children)
			{
				const char* szValue = pNode->GetValue();

				if (szValue && pBan->szSerial == szValue)
				{
					CLogFile::Printf("REMOVED NODE: %s", szValue);
					delete pNode;
					m_iTotalUnbans++;
					break;
				}
			}
		}

		// A ban that ran out before it was ever written is not lost: it would not be in
		// force at the next start either.
		auto unsaved = m_unsavedChanges.find(pBan->szSerial);
		if (unsaved != m_unsavedChanges.end() && unsaved->second)
			m_unsavedChanges.erase(unsaved);

		bChanged = true;
		it = m_banList.erase(it);
	}

	if (bChanged)
		m_bDirty = true;

	if (!bPreLoad && m_iTotalUnbans > 0)
	{
		CLogFile::Printf("Successfully purged %d bans.", m_iTotalUnbans);
		m_iTotalUnbans = 0;
	}
}
