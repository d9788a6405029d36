// Sync records that cannot be true, through the real server: an on-foot, driver or
// unoccupied-vehicle record whose position is not finite or lies beyond 100 000 units, and
// an on-foot or passenger record whose health is not finite, are dropped whole: nothing is
// stored (the script getters still answer the last true record), nothing relayed, no event
// raised. The player's first such record is logged, once. A true record right after one is
// relayed byte for byte, even at the bound itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "NetworkTestSupport.h"

namespace
{
const char* const kScript = R"nut(
local states = 0;
addCommandHandler("/state", function(playerId, ...)
{
	local p = getPlayerPosition(playerId);
	local v = getVehiclePosition(0);
	log(format("MARK:state %d: %.2f %.2f %.2f %.2f %d %.2f %.2f %.2f", states++, p[0], p[1], p[2],
	           getPlayerHealth(playerId), getPlayerWeapon(playerId), v[0], v[1], v[2]));
});
addEventHandler("onPlayerChangeWeapon", function(playerId, newWeapon, oldWeapon)
{
	log("MARK:weapon " + newWeapon);
});
addEventHandler("onPlayerChangeHealth", function(playerId, newHealth, oldHealth)
{
	log("MARK:health " + newHealth);
});
createVehicle(90, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0);
)nut";

enum eRecord
{
	ON_FOOT,
	PASSENGER,
	DRIVER,
	UNOCCUPIED
};

struct SRecordKind
{
	const char* szRPC;
	size_t sSize;
	int iPosition; // offset of the position, -1: none
	int iHealth;   // offset of the health, -1: none
	int iWeapon;   // offset of the weapon, -1: none
};

const SRecordKind kRecords[] = {
    {"RPC_PlayerSync", 64, 0, 36, 40},
    {"RPC_PassengerSync", 8, -1, 0, 4},
    {"RPC_VehicleSync", 108, 0, -1, -1},
    {"RPC_UnoccupiedSync", 24, 0, -1, -1},
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct SCase
{
	eRecord record;
	const char* szWhat;
	int iOffset; // the float made impossible
	float fBad;
};

const SCase kCases[] = {
    {ON_FOOT, "on-foot x NaN", 0, kNaN},
    {ON_FOOT, "on-foot y infinite", 4, kInf},
    {ON_FOOT, "on-foot z minus infinite", 8, -kInf},
    {ON_FOOT, "on-foot x just beyond the bound", 0, 100001.0f},
    {ON_FOOT, "on-foot y far beyond", 4, -1.0e30f},
    {ON_FOOT, "on-foot health NaN", 36, kNaN},
    {ON_FOOT, "on-foot health infinite", 36, kInf},
    {PASSENGER, "passenger health NaN", 0, kNaN},
    {PASSENGER, "passenger health minus infinite", 0, -kInf},
    {DRIVER, "driver x NaN", 0, kNaN},
    {DRIVER, "driver z beyond", 8, 1.0e6f},
    {DRIVER, "driver y minus infinite", 4, -kInf},
    {UNOCCUPIED, "unoccupied x infinite", 0, kInf},
    {UNOCCUPIED, "unoccupied y NaN", 4, kNaN},
    {UNOCCUPIED, "unoccupied z just beyond", 8, -100000.5f},
};

void PutFloat(std::vector<uint8_t>* pRecord, int iOffset, float fValue)
{
	memcpy(pRecord->data() + iOffset, &fValue, sizeof(fValue));
}

// A true record of the kind, different for each case: every opaque byte distinct (so a
// rotation that is a NaN and non-zero pad bytes), the position at the world's bound on two
// axes, and a health and weapon of the case's own.
std::vector<uint8_t> TrueRecord(const SRecordKind& kind, int iCase)
{
	std::vector<uint8_t> record(kind.sSize);
	for (size_t i = 0; i < record.size(); i++)
		record[i] = (uint8_t)(0x80 + i);
	if (kind.iPosition >= 0)
	{
		PutFloat(&record, kind.iPosition, 10.0f + (float)iCase);
		PutFloat(&record, kind.iPosition + 4, -100000.0f);
		PutFloat(&record, kind.iPosition + 8, 100000.0f);
	}
	if (kind.iHealth >= 0)
		PutFloat(&record, kind.iHealth, 100.0f + (float)iCase);
	if (kind.iWeapon >= 0)
	{
		uint32_t uiWeapon = 2 + (uint32_t)iCase;
		memcpy(record.data() + kind.iWeapon, &uiWeapon, sizeof(uiWeapon));
	}
	return record;
}

// The case's true record with another weapon (it would raise "onPlayerChangeWeapon") and one
// float made impossible.
std::vector<uint8_t> ImpossibleRecord(const SCase& c, int iCase)
{
	const SRecordKind& kind = kRecords[c.record];
	std::vector<uint8_t> record = TrueRecord(kind, iCase);
	if (kind.iWeapon >= 0)
	{
		uint32_t uiWeapon = 77;
		memcpy(record.data() + kind.iWeapon, &uiWeapon, sizeof(uiWeapon));
	}
	PutFloat(&record, c.iOffset, c.fBad);
	return record;
}

void Send(TestClient* pClient, eRecord record, const std::vector<uint8_t>& bytes)
{
	if (record == ON_FOOT || record == PASSENGER)
	{
		pClient->SendRPCBytes(kRecords[record].szRPC, bytes);
		return;
	}
	RakNet::BitStream payload;
	payload.WriteCompressed((uint32_t)0); // the vehicle
	payload.Write((const char*)bytes.data(), (unsigned int)bytes.size());
	pClient->SendRPC(kRecords[record].szRPC, &payload);
}
} // namespace

class ImpossibleSyncTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_server.AddScript("world", kScript));
		// The test asks for the state after every record.
		m_server.Set("commandfloodlimit", "0");
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
		m_pMover = m_server.Join("Mover");
		m_pWatcher = m_server.Join("Watcher");
		ASSERT_TRUE(m_pMover && m_pWatcher);
	}

	// What the scripts read of the mover (position, health, weapon) and the vehicle
	// (position), once everything the mover sent before was handled.
	std::string State()
	{
		std::string strMark = "MARK:state " + std::to_string(m_iStates++) + ": ";
		m_pMover->SendChat("/state", true);
		if (!m_server.WaitForOutput(strMark, 30000))
			return "(no answer)";
		// The line is complete once its line break has arrived too.
		for (int i = 0; i < 3000; i++)
		{
			std::string strOutput = m_server.Output();
			size_t sAt = m_server.FindOutput(strMark);
			size_t sEnd = strOutput.find('\n', sAt);
			if (sEnd != std::string::npos)
				return strOutput.substr(sAt, sEnd - sAt);
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return "(no whole line)";
	}

	// Moves the mover into the state the record needs: on foot, the vehicle's driver, or
	// out of it again as its last driver (who may move it while it is empty).
	void Prepare(eRecord record)
	{
		if (record == DRIVER)
		{
			m_pMover->SendEnterVehicle(0, 0);
			ASSERT_TRUE(m_pWatcher->WaitForRPC("RPC_EnterVehicle", 30000));
		}
		else if (record == UNOCCUPIED)
		{
			m_pMover->SendExitVehicle(0, 0, false);
			ASSERT_TRUE(m_pWatcher->WaitForRPC("RPC_ExitVehicle", 30000));
		}
	}

	ScriptedServer m_server;
	std::unique_ptr<TestClient> m_pMover, m_pWatcher;
	int m_iStates = 0;
};

TEST_F(ImpossibleSyncTest, RecordsThatCannotBeTrueAreDroppedWhole)
{
	eRecord prepared = ON_FOOT;
	int iCase = 0;
	for (const SCase& c : kCases)
	{
		SCOPED_TRACE(c.szWhat);
		if (c.record != prepared)
		{
			Prepare(c.record);
			prepared = c.record;
		}
		const SRecordKind& kind = kRecords[c.record];
		std::string strBefore = State();
		size_t sFrom = m_server.OutputSize();
		m_pWatcher->ClearReceived();

		Send(m_pMover.get(), c.record, ImpossibleRecord(c, iCase));
		EXPECT_EQ(strBefore, State()) << "stored";
		std::string strAfter = m_server.Output().substr(sFrom);
		EXPECT_EQ(std::string::npos, strAfter.find("MARK:weapon")) << strAfter;
		EXPECT_EQ(std::string::npos, strAfter.find("MARK:health")) << strAfter;

		std::vector<uint8_t> record = TrueRecord(kind, iCase);
		Send(m_pMover.get(), c.record, record);
		TestClient::RPC relay;
		ASSERT_TRUE(m_pWatcher->WaitForRPC(kind.szRPC, 30000, &relay));
		EXPECT_EQ(record, relay.Raw("sync")) << "the first relay is the true record's";
		iCase++;
	}

	// Once for the player, naming the player and the kind of its first record.
	EXPECT_EQ(1u, m_server.CountOutput("[network] Dropped an impossible ")) << m_server.Output();
	EXPECT_EQ(1u, m_server.CountOutput("[network] Dropped an impossible on-foot sync record of Mover (player 0): a "
	                                   "position that is not finite or beyond 100000 units, or a health that is not "
	                                   "finite."))
	    << m_server.Output();

	// Another player's first one is logged for that player.
	std::vector<uint8_t> watcherRecord = ImpossibleRecord(kCases[0], 0);
	m_pWatcher->SendRPCBytes("RPC_PlayerSync", watcherRecord);
	EXPECT_TRUE(
	    m_server.WaitForOutput("[network] Dropped an impossible on-foot sync record of Watcher (player 1)", 30000))
	    << m_server.Output();
	EXPECT_EQ(2u, m_server.CountOutput("[network] Dropped an impossible "));
}
