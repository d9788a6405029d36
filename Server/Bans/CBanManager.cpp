#include "Bans/CBanManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CCore.h"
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
}

CBanManager::CBanManager()
	: m_iTotalBansLoaded(0),
	m_bBansLoaded(false),
	m_iTotalUnbans(0),
	m_pRootNode(nullptr),
	m_bSaveEnabled(true),
	m_bSaveErrorLogged(false)
{
}

CBanManager::~CBanManager()
{
	m_bBansLoaded = false;
	m_banList.clear();
	m_pRootNode = nullptr;
	m_pBanFile.reset();
}

bool CBanManager::Save()
{
	if(!m_pBanFile || !m_bSaveEnabled)
		return false;

	if(!m_pBanFile->Save())
	{
		// Once per failing streak, so a read-only directory does not flood the log.
		if(!m_bSaveErrorLogged)
			CLogFile::Printf("[error] Failed to save the ban file %s.", m_strFileName.c_str());

		m_bSaveErrorLogged = true;
		return false;
	}

	m_bSaveErrorLogged = false;
	return true;
}

bool CBanManager::StartFreshFile()
{
	m_pBanFile.reset(new CXML(m_strFileName.c_str()));
	m_pRootNode = m_pBanFile->CreateRootNode("bans");
	return Save();
}

bool CBanManager::MoveAside(std::string& strMovedTo)
{
	// Never overwrite an earlier broken file: it may be the only copy of somebody's bans.
	for(int i = 0; i < 100; i++)
	{
		std::string strTarget = m_strFileName + ".bad";

		if(i > 0)
			strTarget += "." + std::to_string(i);

		if(SharedUtility::Exists(strTarget.c_str()))
			continue;

		if(rename(m_strFileName.c_str(), strTarget.c_str()) != 0)
			return false;

		strMovedTo = strTarget;
		return true;
	}

	return false;
}

bool CBanManager::Load(const char* szFileName)
{
	if(!szFileName)
		return false;

	m_strFileName = szFileName;
	m_banList.clear();
	m_iTotalBansLoaded = 0;
	m_iTotalUnbans = 0;
	m_bSaveEnabled = true;

	// Bans added or lifted during the run must lapse like loaded ones, so the sweep runs
	// whatever state the file was in.
	m_bBansLoaded = false;

	bool bExisted = SharedUtility::Exists(m_strFileName.c_str());
	m_pBanFile.reset(new CXML(m_strFileName.c_str()));
	m_pRootNode = m_pBanFile->GetRootNode();

	if(!m_pRootNode)
	{
		if(bExisted)
		{
			// A file we cannot parse still holds somebody's bans: keep it for the operator
			// and go on with a fresh one so new bans persist.
			std::string strMovedTo;

			if(MoveAside(strMovedTo))
			{
				CLogFile::Printf("[error] The ban file %s could not be read; it was moved to %s and a new one started.",
					m_strFileName.c_str(), strMovedTo.c_str());
				StartFreshFile();
			}
			else
			{
				CLogFile::Printf("[error] The ban file %s could not be read nor moved aside; bans of this run are not saved.",
					m_strFileName.c_str());
				m_pBanFile.reset(new CXML(m_strFileName.c_str()));
				m_pRootNode = m_pBanFile->CreateRootNode("bans");
				m_bSaveEnabled = false;
			}
		}
		else
			StartFreshFile();

		m_bBansLoaded = true;
		return false;
	}

	std::vector<CXMLNode*> children = m_pRootNode->GetChildren();

	for(CXMLNode* pNode : children)
	{
		const char* szName = pNode->GetName();

		if(!szName || strcmp(szName, "ban") != 0)
			continue;

		const char* szSerial = pNode->GetValue();
		const char* szTime = pNode->GetAttribute("time");
		const char* szUnban = pNode->GetAttribute("unban");

		if(!szSerial || !*szSerial || !szTime || !szUnban)
		{
			// Reading a missing time as 0 would lift the ban at once; leave the element for
			// the operator to fix and do not count it.
			CLogFile::Printf("[warning] Skipped a malformed ban in %s (a ban needs a serial and the attributes time and unban).",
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

	if(m_iTotalBansLoaded > 0)
	{
		m_iTotalBansLoaded -= m_iTotalUnbans;

		if(m_iTotalBansLoaded == 0)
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
	if(!szSerial || !*szSerial)
		return false;

	if(IsSerialBanned(szSerial))
	{
		CLogFile::Printf("%s", "Failed to add ban to file. (Serial is already banned!)");
		return false;
	}

	ulBanTime = To32(ulBanTime);
	ulUnbanTime = To32(ulUnbanTime);

	if(!szBanner)
		szBanner = "";

	if(!szReason)
		szReason = "";

	if(bNewNode)
	{
		if(!m_pBanFile)
		{
			// Never loaded (e.g. used before start-up finished): keep the ban in a document that
			// is saved under the usual name.
			if(m_strFileName.empty())
				m_strFileName = "bans.xml";

			m_pBanFile.reset(new CXML(m_strFileName.c_str()));
		}

		if(!m_pRootNode)
			m_pRootNode = m_pBanFile->GetRootNode();

		if(!m_pRootNode)
			m_pRootNode = m_pBanFile->CreateRootNode("bans");

		CXMLNode* pNode = m_pRootNode->CreateSubNode("ban");

		if(pNode)
		{
			char szNumber[16];
			pNode->SetAttribute("banner", szBanner);
			snprintf(szNumber, sizeof(szNumber), "%i", (int)(uint32_t)ulBanTime);
			pNode->SetAttribute("time", szNumber);
			snprintf(szNumber, sizeof(szNumber), "%i", (int)(uint32_t)ulUnbanTime);
			pNode->SetAttribute("unban", szNumber);
			pNode->SetAttribute("reason", szReason);
			pNode->SetValue(szSerial);
			Save();
		}
	}

	std::unique_ptr<SServerBan> pBan(new SServerBan);
	pBan->szSerial = szSerial;
	pBan->szBanner = szBanner;
	pBan->ulBanTime = ulBanTime;
	pBan->ulUnbanTime = ulUnbanTime;
	pBan->szReason = szReason;
	m_banList.push_back(std::move(pBan));

	KickSerial(szSerial);
	return true;
}

void CBanManager::KickSerial(const char* szSerial)
{
	CPlayerManager* pPlayerManager = pCore ? pCore->GetPlayerManager() : nullptr;

	if(!pPlayerManager)
		return;

	// Every connection of the banned machine leaves, not only the lowest id.
	for(EntityId playerId = 0; playerId < MAX_PLAYERS; playerId++)
	{
		CNetworkPlayer* pPlayer = pPlayerManager->Get(playerId);

		if(pPlayer && pPlayer->GetSerial() && strcmp(pPlayer->GetSerial(), szSerial) == 0)
			pPlayer->Kick();
	}
}

void CBanManager::Remove(const char* szSerial)
{
	if(!szSerial)
		return;

	for(auto& pBan : m_banList)
	{
		if(pBan->szSerial == szSerial)
		{
			pBan->ulBanTime = 0;
			pBan->ulUnbanTime = 0;
			return;
		}
	}
}

bool CBanManager::IsSerialBanned(const char* szSerial)
{
	if(!szSerial)
		return false;

	for(const auto& pBan : m_banList)
	{
		if(pBan->szSerial == szSerial)
			return true;
	}

	return false;
}

void CBanManager::Pulse(bool bPreLoad)
{
	if(!m_bBansLoaded)
		return;

	bool bChanged = false;
	uint32_t uiNow = SharedUtility::GetTime();

	for(auto it = m_banList.begin(); it != m_banList.end();)
	{
		SServerBan* pBan = it->get();

		if(pBan->ulUnbanTime == 0xFFFFFFFFul)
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

		if(uiElapsed < (uint32_t)pBan->ulUnbanTime)
		{
			++it;
			continue;
		}

		if(m_pRootNode)
		{
			std::vector<CXMLNode*> children = m_pRootNode->GetChildren();

			for(CXMLNode* pNode : children)
			{
				const char* szValue = pNode->GetValue();

				if(szValue && pBan->szSerial == szValue)
				{
					CLogFile::Printf("REMOVED NODE: %s", szValue);
					delete pNode;
					m_iTotalUnbans++;
					break;
				}
			}
		}

		bChanged = true;
		it = m_banList.erase(it);
	}

	if(bChanged)
		Save();

	if(!bPreLoad && m_iTotalUnbans > 0)
	{
		CLogFile::Printf("Successfully purged %d bans.", m_iTotalUnbans);
		m_iTotalUnbans = 0;
	}
}
