#include "Network/CRelay.h"

#include "BitStream.h"
#include "Entities/World.h"
#include "MessageIdentifiers.h"
#include "RakPeerInterface.h"
#include "SharedUtility.h"
#include "Entities/CPlayerManager.h"
#include "Entities/CStreamer.h"
#include "Perf/PerfCounters.h"

CRelay::CRelay(RakNet::RakPeerInterface* pPeer, SWorld& world)
    : m_pPeer(pPeer), m_world(world), m_streamer(world.streamer)
{
}

void CRelay::WriteCallMessage(const char* szRPC, RakNet::BitStream* pPayload, RakNet::BitStream* pOut)
{
	// The plug-in keeps its sub-identifiers private; a call is the first, 0.
	const RakNet::MessageID RPC4_CALL = 0;
	pOut->Write((RakNet::MessageID)ID_RPC_PLUGIN);
	pOut->Write(RPC4_CALL);
	pOut->WriteCompressed(szRPC);
	pOut->Write(false); // not a blocking call: no answer is awaited
	if (pPayload)
	{
		pPayload->ResetReadPointer();
		pOut->AlignWriteToByteBoundary();
		pOut->Write(pPayload);
	}
}

void CRelay::SendEach(const char* szRPC, RakNet::BitStream* pPayload, const SSendRules& rules,
                      const std::vector<EntityId>& players)
{
	if (players.empty())
		return;
	RakNet::BitStream message;
	WriteCallMessage(szRPC, pPayload, &message);
	// One command to the network thread for all of them; each connection gets the message
	// in this order, as a send to each would give.
	m_targets.clear();
	for (EntityId playerId : players)
	{
		RakNet::SystemAddress systemAddress = m_pPeer->GetSystemAddressFromIndex((unsigned int)playerId);
		if (systemAddress != RakNet::UNASSIGNED_SYSTEM_ADDRESS)
			m_targets.push_back(systemAddress);
	}
	if (!m_targets.empty())
		m_pPeer->SendToEach(&message, rules.priority, rules.reliability, rules.channel, m_targets.data(),
		                    (unsigned int)m_targets.size());
}

void CRelay::SendToAllBut(const char* szRPC, RakNet::BitStream* pPayload, const SSendRules& rules, EntityId skipId)
{
	// Only joined players receive the game: a connection that never joined (or was
	// refused, e.g. for a banned serial) gets no chat line, relay or world change.
	m_receivers.clear();
	CPlayerManager* pPlayerManager = m_world.pPlayers;
	for (EntityId id = 0; pPlayerManager && id < MAX_PLAYERS; id++)
	{
		if (id != skipId && pPlayerManager->IsActive(id))
			m_receivers.push_back(id);
	}
	SendEach(szRPC, pPayload, rules, m_receivers);
}

const std::vector<EntityId>& CRelay::RelayPlayerRecord(EntityId playerId, const CVector3& vecPosition,
                                                       const char* szRPC, RakNet::BitStream* pPayload)
{
	CountPerf(ePerfCounter::Relays);
	m_entered.clear();
	if (!m_streamer.IsEnabled())
	{
		SendToAllBut(szRPC, pPayload, SendRules::SYNC, playerId);
		return m_entered;
	}
	m_near.clear();
	m_streamer.SetPosition(playerId, vecPosition);
	m_streamer.FindNear(vecPosition, playerId, &m_near);
	m_streamer.UpdatePairs(playerId, m_near, &m_entered);
	Relay(CStreamer::PlayerKey(playerId), playerId, vecPosition, szRPC, pPayload);
	return m_entered;
}

void CRelay::RelayVehicleRecord(EntityId vehicleId, EntityId syncerId, const CVector3& vecPosition, const char* szRPC,
                                RakNet::BitStream* pPayload)
{
	CountPerf(ePerfCounter::Relays);
	if (!m_streamer.IsEnabled())
	{
		SendToAllBut(szRPC, pPayload, SendRules::SYNC, syncerId);
		m_held.erase(CStreamer::VehicleKey(vehicleId));
		return;
	}
	// The vehicle, not its syncer, is what the players watch, and a vehicle has its own
	// far budget so a player who moves several of them starves none.
	m_near.clear();
	m_streamer.FindNear(vecPosition, syncerId, &m_near);
	Relay(CStreamer::VehicleKey(vehicleId), syncerId, vecPosition, szRPC, pPayload);
}

void CRelay::Relay(uint32_t uiKey, EntityId skipId, const CVector3& vecPosition, const char* szRPC,
                   RakNet::BitStream* pPayload)
{
	unsigned int ulNow = SharedUtility::GetTime();
	if (m_streamer.TakeFarRelay(uiKey, ulNow))
	{
		// A far relay goes to everybody, near clients included, as the relay without
		// streaming does: one broadcast costs less than sending around the near ones.
		SendToAllBut(szRPC, pPayload, SendRules::SYNC, skipId);
		m_held.erase(uiKey);
		return;
	}
	SendEach(szRPC, pPayload, SendRules::SYNC, m_near);
	SHeld& held = m_held[uiKey];
	held.ulLastRecord = ulNow;
	held.vecPosition = vecPosition;
}

void CRelay::PulsePlayer(EntityId playerId, CSource& source)
{
	if (!m_held.empty())
		PulseHeld(CStreamer::PlayerKey(playerId), source, FAR_UNPAIRED);
}

void CRelay::PulseVehicle(EntityId vehicleId, CSource& source)
{
	if (!m_held.empty())
		PulseHeld(CStreamer::VehicleKey(vehicleId), source, FAR_BY_DISTANCE);
}

void CRelay::PulseHeld(uint32_t uiKey, CSource& source, eFarList farList)
{
	auto it = m_held.find(uiKey);
	if (it == m_held.end())
		return;
	CPlayerManager* pPlayerManager = m_world.pPlayers;
	EntityId skipId = source.GetRelaySkipId();
	if (!m_streamer.IsEnabled() || !pPlayerManager || skipId == INVALID_ENTITY_ID)
	{
		m_held.erase(it);
		return;
	}
	// While records keep coming, the next one carries the far relay as one broadcast; only
	// a sender that went quiet has its last record sent around the near clients here.
	unsigned int ulNow = SharedUtility::GetTime();
	if ((uint32_t)(ulNow - it->second.ulLastRecord) < QUIET_MS || !m_streamer.TakeFarRelay(uiKey, ulNow))
		return;
	CVector3 vecPosition = it->second.vecPosition;
	m_held.erase(it);

	RakNet::BitStream payload;
	const char* szRPC = nullptr;
	if (!source.WriteLatestRecord(&payload, &szRPC))
		return;
	m_receivers.clear();
	if (farList == FAR_UNPAIRED)
	{
		for (EntityId id = 0; id < MAX_PLAYERS; id++)
		{
			if (id != skipId && pPlayerManager->IsActive(id) && !m_streamer.IsNear(skipId, id))
				m_receivers.push_back(id);
		}
	}
	else
	{
		m_near.clear();
		m_streamer.FindNear(vecPosition, skipId, &m_near);
		size_t sNear = 0;
		for (EntityId id = 0; id < MAX_PLAYERS; id++)
		{
			while (sNear < m_near.size() && m_near[sNear] < id)
				sNear++;
			if (id != skipId && pPlayerManager->IsActive(id) && !(sNear < m_near.size() && m_near[sNear] == id))
				m_receivers.push_back(id);
		}
	}
	SendEach(szRPC, &payload, SendRules::SYNC, m_receivers);
}

void CRelay::ForgetPlayer(EntityId playerId)
{
	m_held.erase(CStreamer::PlayerKey(playerId));
}

void CRelay::ForgetVehicle(EntityId vehicleId)
{
	m_held.erase(CStreamer::VehicleKey(vehicleId));
}
