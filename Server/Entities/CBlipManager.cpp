/*
 * Keeps blips in a fixed slot table and pairs each table change with a message to clients: Add
 * stores the blip, owner set, before sending it to the world, while Remove tells the world before
 * deleting and emptying the slot. Owner lookups ignore an empty owner, and a joining player is
 * sent every current blip.
 */
#include "CBlipManager.h"
#include "World.h"

CBlipManager::CBlipManager(SWorld& world) : m_world(world) {}

CBlipManager::~CBlipManager()
{
	// Remove skips empty slots, so every id can be tried; each live blip is announced as removed
	// before it is deleted.
	for (EntityId id = 0; id < MAX_BLIPS; id++)
		Remove(id);
}

unsigned int CBlipManager::Add(float fX, float fY, int iLibrary, int iIcon)
{
	return Add(fX, fY, iLibrary, iIcon, String());
}

unsigned int CBlipManager::Add(float fX, float fY, int iLibrary, int iIcon, const String& strOwner)
{
	EntityId blipId = FindFreeSlot();
	if (blipId >= MAX_BLIPS)
		return INVALID_ENTITY_ID;

	CBlip* pBlip = new CBlip(m_world, blipId, Vector2(fX, fY), iLibrary, iIcon);
	pBlip->SetOwner(strOwner);
	m_blips.Set(blipId, pBlip);
	pBlip->AddForWorld();
	return blipId;
}

bool CBlipManager::Remove(unsigned int blipId)
{
	if (!IsActive(blipId))
		return false;
	CBlip* pBlip = m_blips.Get(blipId);
	pBlip->RemoveForWorld();
	delete pBlip;
	m_blips.Set(blipId, nullptr);
	return true;
}

unsigned int CBlipManager::RemoveOwnedBy(const String& strOwner)
{
	if (strOwner.IsEmpty())
		return 0;

	unsigned int uiRemoved = 0;
	for (EntityId blipId = 0; blipId < MAX_BLIPS; blipId++)
	{
		// Remove empties slots during this loop; each slot is read when its turn comes, so none is
		// skipped or visited twice.
		CBlip* pBlip = m_blips.Get(blipId);
		if (pBlip && pBlip->GetOwner() == strOwner && Remove(blipId))
			uiRemoved++;
	}
	return uiRemoved;
}

unsigned int CBlipManager::CountOwnedBy(const String& strOwner) const
{
	unsigned int uiCount = 0;
	if (strOwner.IsEmpty())
		return 0;
	m_blips.ForEach(
	    [&](EntityId, CBlip* pBlip)
	    {
		    if (pBlip->GetOwner() == strOwner)
			    uiCount++;
	    });
	return uiCount;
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
	m_blips.ForEach([playerId](EntityId, CBlip* pBlip) { pBlip->AddForPlayer(playerId); });
}
