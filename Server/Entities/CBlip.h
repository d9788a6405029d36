// One map blip: a 2-D position and an icon. Never changes after creation. Owned by
// CBlipManager. Main thread only.
#pragma once

#include "Common.h"
#include "CString.h"
#include "CVector3.h"
#include "CMultiplayerBlip.h"

struct SWorld;

class CBlip final : public CMultiplayerBlip
{
public:
	// world: the players it is shown to and the network module that sends it.
	CBlip(SWorld& world, EntityId blipId, Vector2 vecPosition, int iLibrary, int iIcon);

	unsigned int GetId() override { return m_blipId; }
	int GetLibrary() override { return m_iLibrary; }
	int GetIcon() override { return m_iIcon; }
	Vector2 GetPosition() const { return m_vecPosition; }
	// The resource whose script created the blip; empty for blips made by modules or
	// outside any resource, which no resource stop removes.
	void SetOwner(const String& strOwner) { m_strOwner = strOwner; }
	const String& GetOwner() const { return m_strOwner; }

	// "RPC_NewBlip" / "RPC_RemoveBlip" to one client, or to every connected client.
	void AddForPlayer(EntityId playerId);
	void AddForWorld();
	void RemoveForPlayer(EntityId playerId);
	void RemoveForWorld();

private:
	SWorld& m_world;
	EntityId m_blipId;
	Vector2 m_vecPosition;
	int m_iLibrary;
	int m_iIcon;
	String m_strOwner;
};
