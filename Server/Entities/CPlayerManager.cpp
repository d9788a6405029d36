/*
 * Keeps connected players in a fixed slot table and drives each one's life: Add creates, announces
 * and reports a player, Remove tears it down, and Pulse runs every player and later removes those
 * whose kick grace is over. Each change to the table is followed by PublishSnapshot, so other
 * threads see an up-to-date count and nickname list. Remove uses a per-slot flag so that
 * disconnect handlers calling it again for the same slot return at once. The static helpers make
 * outside text fit for one log line.
 */
#include "CPlayerManager.h"

#include <cstring>
#include "CLogFile.h"
#include "SharedUtility.h"
#include "Network/CNetworkHelpers.h"
#include "Network/CPlayerSnapshot.h"
#include "CVehicleManager.h"
#include "World.h"
#include "Scripting/CSquirrel.h"
#include "Scripting/ScriptNative.h"

const char* const CPlayerManager::SYNC_RATE_LIMIT_KEY = "syncratelimit";

CPlayerManager::CPlayerManager(SWorld& world, unsigned int uiSyncRateLimit, const SFloodLimits& floodLimits)
    : m_world(world), m_uiSyncRateLimit(uiSyncRateLimit), m_floodLimits(floodLimits)
{
	// Every slot starts clear; a slot left set would make Remove ignore that player forever.
	for (EntityId id = 0; id < MAX_PLAYERS; id++)
		m_bRemoving[id] = false;
	m_world.playerSnapshot.Clear();
}

CPlayerManager::~CPlayerManager()
{
	// Each remaining player goes through the full Remove, so "onPlayerDisconnect" still fires for
	// it before the snapshot is emptied.
	RemoveAll(DISCONNECT_QUIT);
	m_world.playerSnapshot.Clear();
}

bool CPlayerManager::Add(EntityId playerId, const char* szNick, const char* szIP, const char* szSerial)
{
	if (playerId >= MAX_PLAYERS || m_players.Get(playerId))
		return false;

	CNetworkPlayer* pPlayer = new CNetworkPlayer(m_world);
	// The player goes into its slot before any event is raised, so "onPlayerConnect" handlers can
	// already find it through Get.
	m_players.Set(playerId, pPlayer);
	pPlayer->SetId(playerId);
	pPlayer->SetNick(szNick);
	pPlayer->SetIP(szIP);
	pPlayer->SetSerial(szSerial);
	pPlayer->SetSyncRateLimit(m_uiSyncRateLimit);
	pPlayer->SetFloodLimits(m_floodLimits);
	PublishSnapshot();
	pPlayer->AddForWorld();

	m_world.RaiseEvent("onPlayerConnect", playerId, szNick, szIP, szSerial);

	CLogFile::Printf("[join] %s has connected to the server.", szNick);
	return true;
}

void CPlayerManager::Remove(unsigned int playerId, unsigned int reason)
{
	// A handler that removes the player again during its own removal returns here, so the player
	// is never deleted twice.
	if (!IsActive(playerId) || m_bRemoving[playerId])
		return;

	m_bRemoving[playerId] = true;
	CNetworkPlayer* pPlayer = m_players.Get(playerId);
	if (pPlayer->IsKicked())
		reason = pPlayer->GetKickReason();
	pPlayer->RemoveForWorld();

	// Without a vehicle manager, the player is asked to handle its own quit instead.
	CVehicleManager* pVehicleManager = m_world.pVehicles;
	if (pVehicleManager)
		pVehicleManager->HandlePlayerQuit(playerId);
	else
		pPlayer->HandlePlayerQuit();

	String strReason = SharedUtility::DiconnectReasonToString(reason);
	m_world.RaiseEvent("onPlayerDisconnect", playerId, strReason.Get());

	CLogFile::Printf("[quit] %s has left the server (%s).", pPlayer->GetNick(), strReason.Get());

	// The slot is emptied only after the event and the log line, so handlers still reach the
	// player; the snapshot is published last, so it no longer lists the nickname.
	m_players.Set(playerId, nullptr);
	m_bRemoving[playerId] = false;
	delete pPlayer;
	PublishSnapshot();
}

bool CPlayerManager::IsActive(unsigned int playerId)
{
	return m_players.IsActive(playerId);
}

CNetworkPlayer* CPlayerManager::Get(unsigned int playerId)
{
	return m_players.Get(playerId);
}

unsigned int CPlayerManager::GetCount()
{
	return m_players.GetCount();
}

bool CPlayerManager::IsNickInUse(const char* szNick)
{
	if (!szNick)
		return false;
	return m_players.Find([szNick](CNetworkPlayer* pPlayer) { return strcmp(pPlayer->GetNick(), szNick) == 0; }) !=
	       nullptr;
}

CNetworkPlayer* CPlayerManager::GetPlayerFromSerial(const char* szSerial)
{
	if (!szSerial)
		return nullptr;
	return m_players.Find([szSerial](CNetworkPlayer* pPlayer) { return strcmp(pPlayer->GetSerial(), szSerial) == 0; });
}

void CPlayerManager::HandlePlayerJoin(EntityId newcomer)
{
	m_players.ForEach(
	    [newcomer](EntityId id, CNetworkPlayer* pPlayer)
	    {
		    // The newcomer is skipped, so it is never announced to itself.
		    if (id != newcomer)
			    pPlayer->AddForPlayer(newcomer);
	    });
}

void CPlayerManager::HandlePlayerSpawn(EntityId spawner)
{
	m_players.ForEach(
	    [spawner](EntityId id, CNetworkPlayer* pPlayer)
	    {
		    if (id != spawner)
			    pPlayer->SpawnForPlayer(spawner);
	    });
}

void CPlayerManager::Pulse()
{
	unsigned long ulNow = SharedUtility::GetTime();
	// Only records that some kick is due; the removals happen after the walk.
	bool bKickDue = false;
	m_players.ForEach(
	    [ulNow, &bKickDue](EntityId, CNetworkPlayer* pPlayer)
	    {
		    pPlayer->Pulse();
		    if (pPlayer->IsKickGraceOver(ulNow, KICK_GRACE_MS))
			    bKickDue = true;
	    });

	// Removal raises "onPlayerDisconnect", whose handlers may change the table, so the
	// slots are visited again by id rather than inside the walk above.
	if (!bKickDue)
		return;
	for (EntityId id = 0; id < MAX_PLAYERS; id++)
	{
		CNetworkPlayer* pPlayer = m_players.Get(id);
		if (pPlayer && pPlayer->IsKickGraceOver(ulNow, KICK_GRACE_MS))
		{
			// The kick reason is read before Remove deletes the player; Remove would pick that
			// reason from the kicked player anyway.
			CloseConnection(id);
			Remove(id, pPlayer->GetKickReason());
		}
	}
}

void CPlayerManager::CloseConnection(EntityId playerId)
{
	CNetworkModule* pNetworkModule = m_world.pNetwork;
	RakNet::RakPeerInterface* pPeer = pNetworkModule ? pNetworkModule->GetRakPeer() : nullptr;
	if (!pPeer)
		return;
	RakNet::SystemAddress address = pPeer->GetSystemAddressFromIndex((unsigned int)playerId);
	// With the notification the client learns it was dropped, and RakNet reports no
	// disconnection of its own for a connection closed here, so the player is removed
	// exactly once, by the caller.
	if (address != RakNet::UNASSIGNED_SYSTEM_ADDRESS)
		pPeer->CloseConnection(address, true, 0, HIGH_PRIORITY);
}

void CPlayerManager::RemoveAll(unsigned int reason)
{
	// Remove ignores free slots, so walking every slot is enough.
	for (EntityId id = 0; id < MAX_PLAYERS; id++)
		Remove(id, reason);
}

void CPlayerManager::PublishSnapshot()
{
	SPlayerSnapshot snapshot;
	m_players.ForEach(
	    [&snapshot](EntityId id, CNetworkPlayer* pPlayer)
	    {
		    snapshot.ids.push_back(id);
		    snapshot.nicks.push_back(String(pPlayer->GetNick()));
	    });
	// Stores the number of ids collected, so the count always matches the lists.
	snapshot.uiCount = (unsigned int)snapshot.ids.size();
	m_world.playerSnapshot.Publish(snapshot);
}

String CPlayerManager::LogText(const char* szText, size_t sMax)
{
	String strText;
	if (!szText)
		return strText;
	// Example with sMax 3: "ab\ncd" keeps 'a', 'b' and '?' for the newline, and then adds "..."
	// because 5 > 3, giving "ab?...".
	size_t sLength = strlen(szText);
	for (size_t i = 0; i < sLength && i < sMax; i++)
	{
		unsigned char ucChar = (unsigned char)szText[i];
		strText += (ucChar < 32 || ucChar == 127) ? '?' : (char)ucChar;
	}
	if (sLength > sMax)
		strText += "...";
	return strText;
}

String CPlayerManager::ScriptOrigin(SQVM* pVM)
{
	// The path goes through LogText with a limit of 256, so a long or odd path still fits on one
	// log line.
	CSquirrel* pScript = pVM ? ScriptNativeGetScript(pVM) : nullptr;
	if (!pScript)
		return String("a script");
	return String("script ") + LogText(pScript->GetPath().Get(), 256);
}
