#include "CBlipManager.h"

CBlipManager::CBlipManager()
{
	for(EntityId id = 0; id < MAX_BLIPS; id++)
		m_pBlip[id] = nullptr;
}

CBlipManager::~CBlipManager()
{
	for(EntityId id = 0; id < MAX_BLIPS; id++)
		Remove(id);
}

unsigned int CBlipManager::Add(float fX, float fY, int iLibrary, int iIcon)
{
	EntityId blipId = FindFreeSlot();
	if(blipId >= MAX_BLIPS)
		return INVALID_ENTITY_ID;

	m_pBlip[blipId] = new CBlip(blipId, Vector2(fX, fY), iLibrary, iIcon);
	m_pBlip[blipId]->AddForWorld();
	return blipId;
}

bool CBlipManager::Remove(unsigned int blipId)
{
	if(!IsActive(blipId))
		return false;
	m_pBlip[blipId]->RemoveForWorld();
	delete m_pBlip[blipId];
	m_pBlip[blipId] = nullptr;
	return true;
}

bool CBlipManager::IsActive(unsigned int blipId)
{
	return blipId < MAX_BLIPS && m_pBlip[blipId] != nullptr;
}

CBlip* CBlipManager::Get(unsigned int blipId)
{
	if(blipId >= MAX_BLIPS)
		return nullptr;
	return m_pBlip[blipId];
}

unsigned int CBlipManager::GetCount()
{
	unsigned int uiCount = 0;
	for(EntityId id = 0; id < MAX_BLIPS; id++)
	{
		if(m_pBlip[id])
			uiCount++;
	}
	return uiCount;
}

EntityId CBlipManager::FindFreeSlot()
{
	for(EntityId id = 0; id < MAX_BLIPS; id++)
	{
		if(!m_pBlip[id])
			return id;
	}
	return MAX_BLIPS;
}

void CBlipManager::HandlePlayerJoin(EntityId playerId)
{
	for(EntityId id = 0; id < MAX_BLIPS; id++)
	{
		if(m_pBlip[id])
			m_pBlip[id]->AddForPlayer(playerId);
	}
}
