// The table of up to 256 blips (ids 0 to 255, lowest free first). Owns every CBlip.
// Not pulsed. Main thread only.
#pragma once

#include "Common.h"
#include "CMultiplayerBlipManager.h"
#include "CBlip.h"
#include "CEntitySlots.h"

struct SWorld;

class CBlipManager final : public CMultiplayerBlipManager
{
public:
	// world: what the blips reach.
	explicit CBlipManager(SWorld& world);
	// Removes every blip, so connected clients are told.
	~CBlipManager();

	// Module interface, in slot order.
	// New blip in the lowest free slot, sent to every connected client; INVALID_ENTITY_ID
	// when full (nothing sent).
	unsigned int Add(float fX, float fY, int iLibrary, int iIcon) override;
	// Add for a resource's script: strOwner names the resource (empty: none) and is set
	// before the clients are told.
	unsigned int Add(float fX, float fY, int iLibrary, int iIcon, const String& strOwner);
	bool Remove(unsigned int blipId) override;
	bool IsActive(unsigned int blipId) override;
	CBlip* Get(unsigned int blipId) override;
	unsigned int GetCount() override;

	// Lowest free id, or MAX_BLIPS (256) when full.
	EntityId FindFreeSlot();
	// Removes every blip the resource owns, as Remove does; returns how many.
	unsigned int RemoveOwnedBy(const String& strOwner);
	unsigned int CountOwnedBy(const String& strOwner) const;
	// Sends every blip to a joining player.
	void HandlePlayerJoin(EntityId playerId);

private:
	SWorld& m_world;
	CEntitySlots<CBlip, MAX_BLIPS> m_blips;
};
