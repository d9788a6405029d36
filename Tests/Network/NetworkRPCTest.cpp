// Registration of the client RPC handlers with a bare RPC4 plug-in.
#include <gtest/gtest.h>

#include "Entities/World.h"
#include "Network/CNetworkRPC.h"
#include "RPC4Plugin.h"

namespace
{
void Ignore(RakNet::BitStream*, RakNet::Packet*) {}
} // namespace

TEST(NetworkRPCTest, RegistersSixteenNamesOnceAndUnregistersOnlyWhenRegistered)
{
	RakNet::RPC4* pRPC = RakNet::RPC4::GetInstance();
	SWorld world;
	CNetworkRPC handlers(world);
	ASSERT_FALSE(handlers.IsRegistered());

	// Unregister before Register does nothing.
	handlers.Unregister(pRPC);
	EXPECT_FALSE(handlers.IsRegistered());

	handlers.Register(pRPC);
	handlers.Register(pRPC);
	EXPECT_TRUE(handlers.IsRegistered());
	const char* const names[] = {
	    "RPC_InitialData", "RPC_PlayerChat",     "RPC_PlayerSync",       "RPC_PlayerDeath",
	    "RPC_PlayerSpawn", "RPC_PlayerRespawn",  "RPC_PlayerChangeNick", "RPC_PlayerPing",
	    "RPC_VehicleSync", "RPC_PassengerSync",  "RPC_UnoccupiedSync",   "RPC_EnterVehicle",
	    "RPC_ExitVehicle", "RPC_RespawnVehicle", "RPC_EnterVehicleDone", "RPC_Script_EventCall"};
	// Each name is taken exactly once: registering it again is refused by the plug-in.
	for (const char* szName : names)
		EXPECT_FALSE(pRPC->RegisterFunction(szName, Ignore)) << szName;

	handlers.Unregister(pRPC);
	EXPECT_FALSE(handlers.IsRegistered());
	for (const char* szName : names)
		EXPECT_FALSE(pRPC->UnregisterFunction(szName)) << szName;

	RakNet::RPC4::DestroyInstance(pRPC);
}
