#include "CBlip.h"

#include "CCore.h"
#include "Network/CNetworkHelpers.h"
#include "CPlayerManager.h"

CBlip::CBlip(EntityId blipId, Vector2 vecPosition, int iLibrary, int iIcon)
	: m_blipId(blipId), m_vecPosition(vecPosition), m_iLibrary(iLibrary), m_iIcon(iIcon)
{
}

void CBlip::AddForPlayer(EntityId playerId)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_blipId);
	bitStream.Write(m_vecPosition.fX);
	bitStream.Write(m_vecPosition.fY);
	bitStream.Write((int32_t)m_iLibrary);
	bitStream.Write((int32_t)m_iIcon);
	CNetworkHelpers::Send("RPC_NewBlip", &bitStream, HIGH_PRIORITY, RELIABLE_ORDERED, playerId, false);
}

void CBlip::RemoveForPlayer(EntityId playerId)
{
	RakNet::BitStream bitStream;
	bitStream.WriteCompressed(m_blipId);
	CNetworkHelpers::Send("RPC_RemoveBlip", &bitStream, HIGH_PRIORITY, RELIABLE, playerId, false);
}

void CBlip::AddForWorld()
{
	CPlayerManager* pPlayerManager = pCore ? pCore->GetPlayerManager() : nullptr;
	if(!pPlayerManager)
		return;
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if(pPlayerManager->IsActive(id))
			AddForPlayer(id);
	}
}

void CBlip::RemoveForWorld()
{
	CPlayerManager* pPlayerManager = pCore ? pCore->GetPlayerManager() : nullptr;
	if(!pPlayerManager)
		return;
	for(EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if(pPlayerManager->IsActive(id))
			RemoveForPlayer(id);
	}
}
