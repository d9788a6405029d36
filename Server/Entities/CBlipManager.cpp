#include "CBlipManager.h"

CBlipManager::CBlipManager()
{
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

	CBlip* pBlip = new CBlip(blipId, Vector2(fX, fY), iLibrary, iIcon);
	m_blips.Set(blipId, pBlip);
	pBlip->AddForWorld();
	return blipId;
}

bool CBlipManager::Remove(unsigned int blipId)
{
	if(!IsActive(blipId))
		return false;
	CBlip* pBlip = m_blips.Get(blipId);
	pBlip->RemoveForWorld();
	delete pBlip;
	m_blips.Set(blipId, nullptr);
	return true;
}

bool CBlipManager::IsActive(unsigned int blipId)
{
	return m_blips.IsActive(blipId);
}

CBlip* CBlipManager::Get(unsigned int blipId)
{
	return m_blips.Get(blipId);
}

unsigned int CBlipManager::GetCount()
{
	return m_blips.GetCount();
}

EntityId CBlipManager::FindFreeSlot()
{
	return m_blips.FindFree();
}

void CBlipManager::HandlePlayerJoin(EntityId playerId)
{
	m_blips.ForEach([playerId](EntityId, CBlip* pBlip)
	{
		pBlip->AddForPlayer(playerId);
	});
}
