// The slot table of connected players; slot n holds the client whose RakNet system index
// is n. Owns every CNetworkPlayer. Main thread only; other threads read the published
// CPlayerSnapshot (Network/CPlayerSnapshot.h), never this table.
#pragma once

#include "Common.h"
#include "CMultiplayerPlayerManager.h"
#include "CNetworkPlayer.h"
#include "CEntitySlots.h"

class CPlayerManager final : public CMultiplayerPlayerManager
{
public:
	CPlayerManager();
	// Removes every player with reason DISCONNECT_QUIT.
	~CPlayerManager();

	// Module interface, in slot order.
	// Announces the departure, releases the player's vehicles, raises
	// "onPlayerDisconnect", logs "[quit]" and deletes the player. Nothing for a free slot.
	void Remove(unsigned int playerId, unsigned int reason) override;
	bool IsActive(unsigned int playerId) override;
	CNetworkPlayer* Get(unsigned int playerId) override;
	unsigned int GetCount() override;
	// Exact, case-sensitive comparison.
	bool IsNickInUse(const char* szNick) override;

	// Creates the player in the given slot, announces it, raises "onPlayerConnect" and
	// logs "[join]". False (nothing changed) when the slot is taken or out of range.
	bool Add(EntityId playerId, const char* szNick, const char* szIP, const char* szSerial);
	// Lowest-id player whose serial equals the text exactly, or null.
	CNetworkPlayer* GetPlayerFromSerial(const char* szSerial);
	// Sends "RPC_NewPlayer" of every other player to the newcomer.
	void HandlePlayerJoin(EntityId newcomer);
	// Sends "RPC_PlayerSpawn" of every other player to the spawner.
	void HandlePlayerSpawn(EntityId spawner);
	void Pulse();

	// Re-publishes the count and nicknames for the query and master-list threads.
	// Called after every change of the table or of a nickname.
	void PublishSnapshot();

private:
	CEntitySlots<CNetworkPlayer, MAX_PLAYERS> m_players;
	// Set while Remove runs for the slot, so a disconnect handler that removes the same
	// player again cannot recurse.
	bool m_bRemoving[MAX_PLAYERS];
};
