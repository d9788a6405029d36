// One connected client: identity, colour, the last sync records it sent and the vehicle and
// seat it occupies. Owned by CPlayerManager. Main thread only.
#pragma once

#include <list>
#include "Common.h"
#include "CString.h"
#include "CVector3.h"
#include "CMultiplayerPlayer.h"
#include "CRateLimit.h"
#include "SyncRecords.h"
#include "Network/CClientLog.h"
#include "Network/CFloodGuard.h"
#include "Network/CRelay.h"

class CNetworkVehicle;
struct SWorld;
namespace RakNet
{
class BitStream;
}

enum ePlayerState
{
	PLAYERSTATE_UNKNOWN = 0,
	PLAYERSTATE_ONFOOT = 1,
	PLAYERSTATE_DRIVER = 2,
	PLAYERSTATE_PASSENGER = 3,
	PLAYERSTATE_DEAD = 4
};

class CNetworkPlayer final : public CMultiplayerPlayer, private CRelay::CSource
{
public:
	// world: the managers and network module it reaches, and the streamer it is placed in.
	explicit CNetworkPlayer(SWorld& world);
	~CNetworkPlayer();

	// Module interface, in slot order.
	unsigned int GetId() override { return m_playerId; }
	const char* GetNick() override { return m_strNick.Get(); }
	// Sends "RPC_Script_SetPlayerColour" to everyone unless the colour is unchanged.
	void SetColour(unsigned int uiColour) override;
	unsigned int GetColour() override { return m_uiColour; }
	const char* GetSerial() override { return m_strSerial.Get(); }
	unsigned short GetPing() override;
	bool IsDead() override { return m_bIsDead; }
	// Asks the client to change model; the stored model follows its next on-foot record.
	void SetModel(unsigned int uiModel) override;
	unsigned int GetModel() override { return m_onFootSync.m_uiModelIndex; }
	// Asks the client to change health; the stored health follows its next record.
	void SetHealth(float fHealth) override;
	float GetHealth() override { return m_onFootSync.m_fHealth; }
	void GiveWeapon(int iWeapon, int iAmmo) override;
	void RemoveWeapon(int iWeapon, int iAmmo) override;
	int GetWeapon() override { return (int)m_onFootSync.m_dwSelectedWeapon; }
	// Asks the client to leave ("RPC_KickPlayer") and starts the kick grace: the player
	// manager closes the connection itself once it has run out, and the player leaves
	// with reason "Kicked" however its connection ends.
	void Kick() override;
	CMultiplayerVehicle* GetVehicle() override;
	bool IsInVehicle() override { return m_pVehicle != nullptr; }
	unsigned int GetSeat() override { return m_iSeat; }

	// Stores the id and gives the player that id's colour; sends nothing.
	void SetId(EntityId playerId);
	void SetNick(const char* szNick) { m_strNick = szNick; }
	void SetSerial(const char* szSerial) { m_strSerial = szSerial; }
	void SetIP(const char* szIP) { m_strIP = szIP; }
	const char* GetIP() const { return m_strIP.Get(); }
	// SharedUtility::GetTime() when the player object was made (the connection).
	unsigned int GetConnectTime() const { return m_uiConnectTime; }
	void SetDead(bool bDead) { m_bIsDead = bDead; }
	// Raw bookkeeping: stores without telling the vehicle or any client.
	void SetVehicle(CNetworkVehicle* pVehicle) { m_pVehicle = pVehicle; }
	void SetSeat(EntityId seat) { m_iSeat = seat; }
	CNetworkVehicle* GetNetworkVehicle() const { return m_pVehicle; }

	// Sync records (on foot, driver, passenger, unoccupied) this player may have stored and
	// relayed: uiPerSecond a second on average, one second's worth at once; 0 lifts the cap.
	void SetSyncRateLimit(unsigned int uiPerSecond) { m_syncLimit.Set(uiPerSecond, 0); }
	// False for a record over the cap, which the caller drops before storing or relaying
	// it; the first such drop of the player is logged.
	bool AdmitSyncRecord();
	// Requests the server answers with a reliable message to every other player (chat
	// lines, spawns, deaths, vehicle entries and exits, vehicle respawns): at most
	// CLIENT_BROADCASTS_PER_SECOND a second on average and CLIENT_BROADCASTS_BURST at once,
	// far above what a player asks. False for one over it, which the caller drops.
	bool AdmitBroadcastRequest();
	// The log lines this player's requests cause go through here (rate-limited).
	CClientLog& Log();
	// Chat lines, commands and client events this player may send in one flood window.
	void SetFloodLimits(const SFloodLimits& limits) { m_floodGuard.SetLimits(limits); }
	// False for an item over its kind's limit, which the caller drops before anything is
	// raised, run or relayed. The first drop of a window logs one line naming the player and
	// then raises "onPlayerFlood" (player id, kind, items of the kind in this window); the
	// handlers may kick the player, so nothing of the player is used after a false.
	bool AdmitFloodItem(eFloodKind kind);
	// A sync record that cannot be true (SyncRecordCheck) was dropped: counted, and the
	// player's first one logged with the kind of record ("on-foot", "driver", ...).
	void CountImpossibleSync(const char* szRecord);
	unsigned int GetImpossibleSyncCount() const { return m_uiImpossibleSyncRecords; }

	// Raises "onPlayerChangeNick" (id, new, old), then stores the new nickname.
	void ChangeNick(const char* szNick);

	// The occupied vehicle's position/rotation while in one, else the on-foot record's.
	void GetPosition(CVector3* pvecPosition);
	void GetRotation(CVector3* pvecRotation);
	void SetPosition(CVector3 vecPosition);
	void SetRotation(CVector3 vecRotation);

	void AddForPlayer(EntityId playerId);
	void AddForWorld();
	void RemoveForPlayer(EntityId playerId);
	void RemoveForWorld();
	void KillForPlayer(EntityId playerId);
	void KillForWorld();
	void SpawnForPlayer(EntityId playerId);
	void SpawnForWorld();

	// Store a record the client sent, raise the change events, relay it to every other
	// client and answer the sender with its ping.
	void StoreOnFootSync(OnFootSync* pSync);
	// requestVehicleId: the vehicle named in the request, used for the relay only when the
	// player has no recorded vehicle.
	void StoreInVehicleSync(InVehicleSync* pSync, EntityId requestVehicleId = INVALID_ENTITY_ID);
	void StorePassengerSync(InPassengerSync* pSync);
	// Relays go to every other client, or with streaming on (CStreamer) to the near ones at
	// once and to the far ones at most once per far interval (CRelay).
	void SendOnFootSync();
	// Relays the driver record with the recorded vehicle's id, or with vehicleId when the
	// player has no recorded vehicle (the caller has checked that vehicle exists).
	void SendInVehicleSync(EntityId vehicleId = INVALID_ENTITY_ID);
	void SendPassengerSync();
	// Sends the record this player's last relay carried to that one client only, as that
	// relay did (streaming: a pair came into range). Nothing before the first relay.
	void SendLatestSyncTo(EntityId playerId);
	void Ping();

	// Seats outside 0 to 3 are ignored: nothing recorded, nothing relayed.
	void HandleVehicleEnter(EntityId vehicleId, EntityId seat);
	void HandleVehicleExit(EntityId vehicleId, EntityId seat, bool bQuickly);
	void HandleVehicleEnterDone();

	// Bookkeeping of the vehicles that name this player as their last syncer, so that none
	// keeps the pointer once the player is gone.
	void AddSyncingVehicle(CNetworkVehicle* pVehicle);
	void RemoveSyncingVehicle(CNetworkVehicle* pVehicle);
	// Clears the last syncer of every vehicle that still names this player.
	void HandlePlayerQuit();

	// Lets the relay send a record held back from far clients once the far interval allows
	// it, so a player who stops sending is still shown where it stopped.
	void Pulse();

	// Kick state. Kick(reason) sends "RPC_KickPlayer" only for the first kick; a later
	// one (a ban after a kick) only changes the reason the departure reports.
	void Kick(unsigned int uiReason);
	bool IsKicked() const { return m_bKicked; }
	unsigned int GetKickReason() const { return m_uiKickReason; }
	// True once the kick was sent at least ulGraceMs ago (32-bit clock, wraps safely).
	bool IsKickGraceOver(unsigned long ulNow, unsigned long ulGraceMs) const;

private:
	enum eRelayKind
	{
		RELAY_NONE,
		RELAY_ONFOOT,
		RELAY_DRIVER,
		RELAY_PASSENGER
	};

	// Payloads of the three relays; the field order on the wire is read here.
	void WriteOnFootRelay(RakNet::BitStream* pBitStream);
	void WriteInVehicleRelay(RakNet::BitStream* pBitStream, EntityId vehicleId);
	void WritePassengerRelay(RakNet::BitStream* pBitStream);
	// The relay source: the last relay's payload with the ping of now and its RPC; false
	// before the first relay and when the vehicle a driver record named is gone.
	bool WriteLatestRecord(RakNet::BitStream* pBitStream, const char** pszRPC) override;
	EntityId GetRelaySkipId() const override { return m_playerId; }
	// Sends a relay payload to the other clients (CRelay); vecPosition is where the record
	// puts this player (used only when streaming).
	void Relay(const char* szRPC, eRelayKind kind, RakNet::BitStream* pBitStream, const CVector3& vecPosition);

	SWorld& m_world;
	EntityId m_playerId;
	String m_strNick;
	unsigned int m_uiColour;
	String m_strSerial;
	String m_strIP;
	bool m_bIsDead;
	ePlayerState m_State;
	OnFootSync m_onFootSync;
	InVehicleSync m_inVehicleSync;
	InPassengerSync m_passengerSync;
	bool m_bAiming;
	bool m_bShooting;
	CNetworkVehicle* m_pVehicle;
	EntityId m_iSeat;
	std::list<CNetworkVehicle*> m_syncingVehicles;
	bool m_bKicked;
	unsigned int m_uiKickReason;
	unsigned long m_ulKickTime;
	eRelayKind m_lastRelay;
	EntityId m_lastRelayVehicleId;
	CRateLimit m_syncLimit;
	bool m_bSyncDropLogged;
	CRateLimit m_broadcastLimit;
	bool m_bBroadcastDropLogged;
	CClientLog m_log;
	CFloodGuard m_floodGuard;
	unsigned int m_uiImpossibleSyncRecords;
	unsigned int m_uiConnectTime;
};

#define CLIENT_BROADCASTS_PER_SECOND 20
#define CLIENT_BROADCASTS_BURST 40
