// The slot table of connected players; slot n holds the client whose RakNet system index
// is n. Owns every CNetworkPlayer. Main thread only; other threads read the published
// CPlayerSnapshot (Network/CPlayerSnapshot.h), never this table.
#pragma once

#include "Common.h"
#include "CMultiplayerPlayerManager.h"
#include "CNetworkPlayer.h"
#include "CEntitySlots.h"
#include "CString.h"

struct SQVM;
struct SWorld;

class CPlayerManager final : public CMultiplayerPlayerManager
{
public:
	// world: what the players reach, and where the player table is published.
	// uiSyncRateLimit: sync records a second each player may have stored and relayed
	// (the "syncratelimit" setting); 0 lifts the cap. floodLimits: chat lines, commands and
	// client events each player may send in one flood window (CFloodGuard).
	explicit CPlayerManager(SWorld& world, unsigned int uiSyncRateLimit = DEFAULT_SYNC_RATE_LIMIT,
	                        const SFloodLimits& floodLimits = CFloodGuard::Defaults());
	// Removes every player with reason DISCONNECT_QUIT.
	~CPlayerManager();

	// Module interface, in slot order.
	// Announces the departure, releases the player's vehicles, raises
	// "onPlayerDisconnect", logs "[quit]" and deletes the player. Nothing for a free slot.
	// A kicked player leaves with its kick reason ("Kicked" or "Banned") whatever the
	// given reason: the client quitting or timing out after the kick is the kick.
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
	// Also closes the connection of every kicked player whose kick grace has run out
	// and removes the player with its kick reason.
	void Pulse();
	// Removes every player, lowest id first (the orderly shutdown, before scripts unload).
	void RemoveAll(unsigned int reason);

	// Text from scripts or clients made fit for one log line: control characters become
	// '?' and the text is cut after sMax bytes (marked with "...").
	static String LogText(const char* szText, size_t sMax = 128);
	// Who a kick, ban or unban came from: "script <path>" for the script running pVM
	// (the path names its resource), "a script" when the machine is not known.
	static String ScriptOrigin(SQVM* pVM);

	// Time a kicked client gets for "RPC_KickPlayer" to arrive before the server closes
	// the connection itself.
	static const unsigned long KICK_GRACE_MS = 500;
	// Far above a game client's rate of sync records (a few dozen a second at most).
	static const unsigned int DEFAULT_SYNC_RATE_LIMIT = 100;
	static const char* const SYNC_RATE_LIMIT_KEY;

	// Re-publishes the count and nicknames for the query and master-list threads.
	// Called after every change of the table or of a nickname.
	void PublishSnapshot();

private:
	// Closes the client's connection, telling it so; no-op without a connection.
	void CloseConnection(EntityId playerId);

	SWorld& m_world;
	CEntitySlots<CNetworkPlayer, MAX_PLAYERS> m_players;
	// Set while Remove runs for the slot, so a disconnect handler that removes the same
	// player again cannot recurse.
	bool m_bRemoving[MAX_PLAYERS];
	unsigned int m_uiSyncRateLimit;
	SFloodLimits m_floodLimits;
};
