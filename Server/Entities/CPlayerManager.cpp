#include "CPlayerManager.h"

#include <cstring>
#include "CLogFile.h"
#include "SharedUtility.h"
#include "Network/CNetworkHelpers.h"
#include "Network/CPlayerSnapshot.h"
#include "CVehicleManager.h"

CPlayerManager::CPlayerManager()
{
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		m_pNetworkPlayer[id] = nullptr;
		m_bRemoving[id] = false;
	}
	CPlayerSnapshot::Clear();
}

CPlayerManager::~CPlayerManager()
{
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
		Remove(id, DISCONNECT_QUIT);
	CPlayerSnapshot::Clear();
}

bool CPlayerManager::Add(EntityId playerId, const char* szNick, const char* szIP, const char* szSerial)
{
	if(playerId >= MAX_PLAYERS || m_pNetworkPlayer[playerId])
		return false;

	CNetworkPlayer* pPlayer = new CNetworkPlayer();
	m_pNetworkPlayer[playerId] = pPlayer;
	pPlayer->SetId(playerId);
	pPlayer->SetNick(szNick);
	pPlayer->SetIP(szIP);
	pPlayer->SetSerial(szSerial);
	PublishSnapshot();
	pPlayer->AddForWorld();

	CSquirrelArguments arguments;
	arguments.push(playerId);
	arguments.push(szNick);
	arguments.push(szIP);
	arguments.push(szSerial);
	CNetworkHelpers::RaiseEvent("onPlayerConnect", &arguments);

	CLogFile::Printf("[join] %s has connected to the server.", szNick);
	return true;
}

void CPlayerManager::Remove(unsigned int playerId, unsigned int reason)
{
	if(!IsActive(playerId) || m_bRemoving[playerId])
		return;

	m_bRemoving[playerId] = true;
	CNetworkPlayer* pPlayer = m_pNetworkPlayer[playerId];
	pPlayer->RemoveForWorld();

	CVehicleManager* pVehicleManager = pCore ? pCore->GetVehicleManager() : nullptr;
	if(pVehicleManager)
		pVehicleManager->HandlePlayerQuit(playerId);
	else
		pPlayer->HandlePlayerQuit();

	String strReason = SharedUtility::DiconnectReasonToString(reason);
	CSquirrelArguments arguments;
	arguments.push(playerId);
	arguments.push(strReason.Get());
	CNetworkHelpers::RaiseEvent("onPlayerDisconnect", &arguments);

	CLogFile::Printf("[quit] %s has left the server (%s).", pPlayer->GetNick(), strReason.Get());

	m_pNetworkPlayer[playerId] = nullptr;
	m_bRemoving[playerId] = false;
	delete pPlayer;
	PublishSnapshot();
}

bool CPlayerManager::IsActive(unsigned int playerId)
{
	return playerId < MAX_PLAYERS && m_pNetworkPlayer[playerId] != nullptr;
}

CNetworkPlayer* CPlayerManager::Get(unsigned int playerId)
{
	if(playerId >= MAX_PLAYERS)
		return nullptr;
	return m_pNetworkPlayer[playerId];
}

unsigned int CPlayerManager::GetCount()
{
	unsigned int uiCount = 0;
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if(m_pNetworkPlayer[id])
			uiCount++;
	}
	return uiCount;
}

bool CPlayerManager::IsNickInUse(const char* szNick)
{
	if(!szNick)
		return false;
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if(m_pNetworkPlayer[id] && strcmp(m_pNetworkPlayer[id]->GetNick(), szNick) == 0)
			return true;
	}
	return false;
}

CNetworkPlayer* CPlayerManager::GetPlayerFromSerial(const char* szSerial)
{
	if(!szSerial)
		return nullptr;
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if(m_pNetworkPlayer[id] && strcmp(m_pNetworkPlayer[id]->GetSerial(), szSerial) == 0)
			return m_pNetworkPlayer[id];
	}
	return nullptr;
}

void CPlayerManager::HandlePlayerJoin(EntityId newcomer)
{
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if(id != newcomer && m_pNetworkPlayer[id])
			m_pNetworkPlayer[id]->AddForPlayer(newcomer);
	}
}

void CPlayerManager::HandlePlayerSpawn(EntityId spawner)
{
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if(id != spawner && m_pNetworkPlayer[id])
			m_pNetworkPlayer[id]->SpawnForPlayer(spawner);
	}
}

void CPlayerManager::Pulse()
{
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if(m_pNetworkPlayer[id])
			m_pNetworkPlayer[id]->Pulse();
	}
}

void CPlayerManager::PublishSnapshot()
{
	SPlayerSnapshot snapshot;
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if(m_pNetworkPlayer[id])
		{
			snapshot.ids.push_back(id);
			snapshot.nicks.push_back(String(m_pNetworkPlayer[id]->GetNick()));
		}
	}
	snapshot.uiCount = (unsigned int)snapshot.ids.size();
	CPlayerSnapshot::Publish(snapshot);
}
