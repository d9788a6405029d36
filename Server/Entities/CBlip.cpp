/*
 * Sends one blip to clients: AddForPlayer and RemoveForPlayer build the new and remove payloads
 * from the blip's fixed id, position, library and icon, and the world variants repeat them for
 * every active player id below MAX_PLAYERS.
 */
#include "CBlip.h"

#include "World.h"
#include "Network/CNetworkHelpers.h"
#include "Network/Payloads.h"
#include "CPlayerManager.h"

CBlip::CBlip(SWorld& world, EntityId blipId, Vector2 vecPosition, int iLibrary, int iIcon)
    : m_world(world), m_blipId(blipId), m_vecPosition(vecPosition), m_iLibrary(iLibrary), m_iIcon(iIcon)
{
}

void CBlip::AddForPlayer(EntityId playerId)
{
	Payload::NewBlip payload;
	payload.blipId = m_blipId;
	payload.fX = m_vecPosition.fX;
	payload.fY = m_vecPosition.fY;
	payload.iLibrary = (int32_t)m_iLibrary;
	payload.iIcon = (int32_t)m_iIcon;
	CNetworkHelpers::Send(m_world, payload, playerId, false);
}

void CBlip::RemoveForPlayer(EntityId playerId)
{
	Payload::RemoveBlip payload;
	payload.id = m_blipId;
	CNetworkHelpers::Send(m_world, payload, playerId, false);
}

void CBlip::AddForWorld()
{
	// Without a player manager in the world nothing is sent and the call just returns.
	CPlayerManager* pPlayerManager = m_world.pPlayers;
	if (!pPlayerManager)
		return;
	for (EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if (pPlayerManager->IsActive(id))
			AddForPlayer(id);
	}
}

void CBlip::RemoveForWorld()
{
	CPlayerManager* pPlayerManager = m_world.pPlayers;
	if (!pPlayerManager)
		return;
	// The same walk as AddForWorld, so removal reaches every id that is active at the time of the
	// call.
	for (EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		if (pPlayerManager->IsActive(id))
			RemoveForPlayer(id);
	}
}
