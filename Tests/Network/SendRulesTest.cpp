// Every server-to-client payload type against the priority, reliability and ordering
// channel it has always been sent with. Clients see these (a reliable ordered RPC is never
// dropped, a sequenced sync relay is), so a change to any of them shows here first.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "Network/Payloads.h"

namespace
{
// One payload type's rules as its RULES member declares them, beside the priority, reliability and
// channel expected for it; strType only labels failures.
struct SRulesRow
{
	std::string strType;
	SSendRules actual;
	PacketPriority priority;
	PacketReliability reliability;
	int iChannel;
};

// Reads the static P::RULES, so a payload type without that member fails to build. The label is
// not checked against the type, so a row with a mismatched name still tests the type in its
// template argument.
template <typename P>
SRulesRow Row(const char* szType, PacketPriority priority, PacketReliability reliability, int iChannel)
{
	return SRulesRow{szType, P::RULES, priority, reliability, iChannel};
}
} // namespace

TEST(SendRulesTest, EveryPayloadKeepsItsPriorityReliabilityAndChannel)
{
	// A payload type is only checked once it has a row here. Four groups stand out: the four sync
	// records are low priority, unreliable sequenced, on channel 1; entering and exiting vehicles
	// are reliable sequenced on channel 0; messages, sounds, HUD, controls, money, weather and
	// RemoveBlip are reliable but unordered; KickPlayer and ScriptMessage jump the queue with
	// immediate priority. Every other row is reliable ordered on channel 0.
	const std::vector<SRulesRow> rows = {
	    Row<Payload::InitialData>("InitialData", HIGH_PRIORITY, RELIABLE, 0),
	    Row<Payload::ConnectionRejected>("ConnectionRejected", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::PlayerChat>("PlayerChat", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::PlayerDeath>("PlayerDeath", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::PlayerSpawn>("PlayerSpawn", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::PlayerPing>("PlayerPing", MEDIUM_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::NewPlayer>("NewPlayer", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::RemovePlayer>("RemovePlayer", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::KickPlayer>("KickPlayer", IMMEDIATE_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetPlayerColour>("SetPlayerColour", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetPlayerModel>("SetPlayerModel", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetPlayerHealth>("SetPlayerHealth", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::GivePlayerWeapon>("GivePlayerWeapon", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::RemovePlayerWeapon>("RemovePlayerWeapon", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetPlayerPosition>("SetPlayerPosition", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetPlayerRotation>("SetPlayerRotation", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::ConsoleMessage>("ConsoleMessage", HIGH_PRIORITY, RELIABLE, 0),
	    Row<Payload::ScriptMessage>("ScriptMessage", IMMEDIATE_PRIORITY, RELIABLE, 0),
	    Row<Payload::PlaySound>("PlaySound", HIGH_PRIORITY, RELIABLE, 0),
	    Row<Payload::StopSound>("StopSound", HIGH_PRIORITY, RELIABLE, 0),
	    Row<Payload::TogglePlayerHud>("TogglePlayerHud", HIGH_PRIORITY, RELIABLE, 0),
	    Row<Payload::TogglePlayerControls>("TogglePlayerControls", HIGH_PRIORITY, RELIABLE, 0),
	    Row<Payload::SetPlayerMoney>("SetPlayerMoney", HIGH_PRIORITY, RELIABLE, 0),
	    Row<Payload::GivePlayerMoney>("GivePlayerMoney", HIGH_PRIORITY, RELIABLE, 0),
	    Row<Payload::TakePlayerMoney>("TakePlayerMoney", HIGH_PRIORITY, RELIABLE, 0),
	    Row<Payload::SetPlayerWeather>("SetPlayerWeather", HIGH_PRIORITY, RELIABLE, 0),
	    Row<Payload::PlayerSync>("PlayerSync", LOW_PRIORITY, UNRELIABLE_SEQUENCED, 1),
	    Row<Payload::VehicleSync>("VehicleSync", LOW_PRIORITY, UNRELIABLE_SEQUENCED, 1),
	    Row<Payload::PassengerSync>("PassengerSync", LOW_PRIORITY, UNRELIABLE_SEQUENCED, 1),
	    Row<Payload::UnoccupiedSync>("UnoccupiedSync", LOW_PRIORITY, UNRELIABLE_SEQUENCED, 1),
	    Row<Payload::EnterVehicle>("EnterVehicle", HIGH_PRIORITY, RELIABLE_SEQUENCED, 0),
	    Row<Payload::ExitVehicle>("ExitVehicle", HIGH_PRIORITY, RELIABLE_SEQUENCED, 0),
	    Row<Payload::EnterVehicleDone>("EnterVehicleDone", HIGH_PRIORITY, RELIABLE_SEQUENCED, 0),
	    Row<Payload::NewVehicle>("NewVehicle", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::RemoveVehicle>("RemoveVehicle", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SpawnVehicle>("SpawnVehicle", MEDIUM_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::RespawnVehicle>("RespawnVehicle", MEDIUM_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehiclePlateText>("SetVehiclePlateText", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::RepairVehicle>("RepairVehicle", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::ExplodeVehicle>("ExplodeVehicle", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehicleDirtLevel>("SetVehicleDirtLevel", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehicleEngineState>("SetVehicleEngineState", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehicleSirenState>("SetVehicleSirenState", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehicleHornState>("SetVehicleHornState", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehicleTuningTable>("SetVehicleTuningTable", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehiclePosition>("SetVehiclePosition", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehicleDirection>("SetVehicleDirection", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehicleColour>("SetVehicleColour", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehiclePartOpen>("SetVehiclePartOpen", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehicleWindowOpen>("SetVehicleWindowOpen", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::SetVehicleWheelTexture>("SetVehicleWheelTexture", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::NewBlip>("NewBlip", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::RemoveBlip>("RemoveBlip", HIGH_PRIORITY, RELIABLE, 0),
	    Row<Payload::ScriptEventCall>("ScriptEventCall", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::NewFile>("NewFile", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	    Row<Payload::DeleteFile>("DeleteFile", HIGH_PRIORITY, RELIABLE_ORDERED, 0),
	};
	// EXPECT rather than ASSERT, so one run reports every row that differs, not just the first.
	for (const SRulesRow& row : rows)
	{
		// Each failure below carries the row's type name, since the values alone would not say
		// which payload failed.
		SCOPED_TRACE(row.strType);
		EXPECT_EQ(row.actual.priority, row.priority);
		EXPECT_EQ(row.actual.reliability, row.reliability);
		// The cast gives both sides int, the type of the expected channel.
		EXPECT_EQ((int)row.actual.channel, row.iChannel);
	}
}

// Only sequenced sync relays leave channel 0: a reliable ordered RPC sent after a relay
// must not hold the relay back, nor make the client drop it as stale.
TEST(SendRulesTest, OnlyUnreliableSequencedRecordsTravelOnTheSyncChannel)
{
	// Sequenced sync records alone move to channel 1, matching the four sync rows in the table
	// above.
	EXPECT_EQ(SendRules::ChannelOf(UNRELIABLE_SEQUENCED), 1);
	// RELIABLE_SEQUENCED stays on channel 0 even though it is sequenced, as the vehicle entry and
	// exit rows expect.
	for (PacketReliability reliability : {UNRELIABLE, RELIABLE, RELIABLE_ORDERED, RELIABLE_SEQUENCED})
		EXPECT_EQ(SendRules::ChannelOf(reliability), 0);
}
