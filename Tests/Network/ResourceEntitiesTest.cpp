// Vehicles and blips belong to the resource whose script created them and go when it
// stops; entities made outside any resource (by modules) stay. The core runs in the test
// process so the test can make entities as a module does and look at the seats.
#include <gtest/gtest.h>

#include "CCore.h"
#include "Entities/CBlipManager.h"
#include "Entities/CPlayerManager.h"
#include "Entities/CVehicleManager.h"
#include "NetworkTestSupport.h"
#include "Resources/CResourceManager.h"

namespace
{
void SendEnter(TestClient* pClient, uint32_t vehicleId)
{
	RakNet::BitStream payload;
	payload.WriteCompressed(vehicleId);
	payload.WriteCompressed((uint32_t)0);
	pClient->SendRPC("RPC_EnterVehicle", &payload);
}

std::vector<uint64_t> Ids(const TestClient& client, const std::string& strRPC, const std::string& strField)
{
	std::vector<uint64_t> ids;
	for (const TestClient::RPC& rpc : client.Received(strRPC))
		ids.push_back(rpc.U(strField));
	return ids;
}
} // namespace

TEST(ResourceEntities, StoppingAResourceRemovesWhatItsScriptsMadeAndNothingElse)
{
	InProcessServer server;
	ASSERT_TRUE(server.Start());
	CVehicleManager* pVehicles = server.Core()->GetVehicleManager();
	CBlipManager* pBlips = server.Core()->GetBlipManager();
	CResourceManager* pResources = server.Core()->GetResourceManager();
	server.Record("onPlayerVehicleExit");

	// As a module makes them: no resource owns these.
	ASSERT_EQ(0u, pVehicles->Add(80, CVector3(), CVector3()));
	ASSERT_EQ(0u, pBlips->Add(0.0f, 0.0f, 0, 0));

	// "beta" creates a vehicle when "alpha" asks for one: it is beta's, not alpha's.
	ASSERT_TRUE(server.WriteScriptResource("beta", "addEventHandler(\"makeThing\", function(n) {\n"
	                                               "\tcreateVehicle(91, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);\n"
	                                               "});\n"));
	// What alpha makes while it loads and while it exits is alpha's.
	ASSERT_TRUE(server.WriteScriptResource("alpha", "addEventHandler(\"onScriptExit\", function() {\n"
	                                                "\tcreateBlip(5.0, 5.0, 0, 2);\n"
	                                                "});\n"
	                                                "createVehicle(90, 1.0, 2.0, 3.0, 0.0, 0.0, 0.0);\n"
	                                                "createBlip(1.0, 1.0, 0, 1);\n"
	                                                "callEvent(\"makeThing\", 1);\n"));
	ASSERT_TRUE(pResources->StartResource("beta"));
	ASSERT_TRUE(pResources->StartResource("alpha"));
	ASSERT_TRUE(pVehicles->IsActive(1) && pVehicles->IsActive(2) && pBlips->IsActive(1));
	EXPECT_EQ(pVehicles->Get(1)->GetOwner(), "alpha");
	EXPECT_EQ(pVehicles->Get(2)->GetOwner(), "beta");
	EXPECT_TRUE(pVehicles->Get(0)->GetOwner().IsEmpty());

	pResources->GetRunningResources();
	EXPECT_TRUE(server.LogContains("= beta (1 scripts, 0 files, 1 entities)")) << server.Log();
	EXPECT_TRUE(server.LogContains("= alpha (1 scripts, 0 files, 2 entities)")) << server.Log();

	// A player sitting in alpha's vehicle loses the seat as when a script destroys it.
	std::unique_ptr<TestClient> pA = server.Connect("A");
	ASSERT_TRUE(pA);
	SendEnter(pA.get(), 1);
	server.Run(200, {pA.get()});
	ASSERT_TRUE(server.Core()->GetPlayerManager()->Get(0)->IsInVehicle());
	pA->ClearReceived();

	unsigned int uiRemoved = 0;
	ASSERT_TRUE(pResources->StopResource("alpha", &uiRemoved));
	EXPECT_EQ(3u, uiRemoved);
	server.Run(300, {pA.get()});
	EXPECT_EQ(Ids(*pA, "RPC_RemoveVehicle", "vehicleId"), std::vector<uint64_t>{1});
	EXPECT_EQ(Ids(*pA, "RPC_RemoveBlip", "blipId"), (std::vector<uint64_t>{1, 2}));
	EXPECT_FALSE(server.Core()->GetPlayerManager()->Get(0)->IsInVehicle());
	EXPECT_EQ((unsigned int)INVALID_ENTITY_ID, server.Core()->GetPlayerManager()->Get(0)->GetSeat());
	EXPECT_TRUE(server.Calls("onPlayerVehicleExit").empty());
	EXPECT_TRUE(pVehicles->IsActive(0) && pVehicles->IsActive(2) && pBlips->IsActive(0));
	EXPECT_EQ(2u, pVehicles->GetCount());
	EXPECT_EQ(1u, pBlips->GetCount());

	// beta takes only its own vehicle; the module's entities outlive every resource.
	ASSERT_TRUE(pResources->StopResource("beta", &uiRemoved));
	EXPECT_EQ(1u, uiRemoved);
	EXPECT_EQ(1u, pVehicles->GetCount());
	EXPECT_TRUE(pVehicles->IsActive(0) && pBlips->IsActive(0));
}

TEST(ResourceEntities, EntitiesAScriptDestroyedItselfAreNotCountedAgain)
{
	InProcessServer server;
	ASSERT_TRUE(server.Start());
	// The script frees its blip's slot and a module takes it: the stop must not take the
	// module's blip for the script's.
	ASSERT_TRUE(server.WriteScriptResource("short", "local b = createBlip(1.0, 1.0, 0, 1);\n"
	                                                "destroyBlip(b);\n"
	                                                "createVehicle(90, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);\n"));
	CResourceManager* pResources = server.Core()->GetResourceManager();
	ASSERT_TRUE(pResources->StartResource("short"));
	ASSERT_EQ(0u, server.Core()->GetBlipManager()->Add(0.0f, 0.0f, 0, 0));

	unsigned int uiRemoved = 0;
	ASSERT_TRUE(pResources->StopResource("short", &uiRemoved));
	EXPECT_EQ(1u, uiRemoved);
	EXPECT_TRUE(server.Core()->GetBlipManager()->IsActive(0));
	EXPECT_EQ(0u, server.Core()->GetVehicleManager()->GetCount());
}

TEST(ResourceEntities, ScriptThatFailsWhileLoadingStillLeavesItsEntitiesToTheResource)
{
	InProcessServer server;
	ASSERT_TRUE(server.Start());
	// The script is not kept (its top-level code fails), but what it made before failing
	// must not outlive its resource.
	ASSERT_TRUE(server.WriteScriptResource("fails", "createVehicle(90, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);\n"
	                                                "createBlip(1.0, 1.0, 0, 1);\n"
	                                                "undefinedFunction();\n"));
	CResourceManager* pResources = server.Core()->GetResourceManager();
	ASSERT_TRUE(pResources->StartResource("fails"));
	EXPECT_EQ(2u, pResources->CountEntities("fails"));

	unsigned int uiRemoved = 0;
	ASSERT_TRUE(pResources->StopResource("fails", &uiRemoved));
	EXPECT_EQ(2u, uiRemoved);
	EXPECT_EQ(0u, server.Core()->GetVehicleManager()->GetCount());
	EXPECT_EQ(0u, server.Core()->GetBlipManager()->GetCount());
}

TEST(ResourceEntities, StopAllStopsTheLastStartedFirst)
{
	InProcessServer server;
	ASSERT_TRUE(server.Start());
	for (const char* szName : {"first", "second"})
	{
		ASSERT_TRUE(server.WriteScriptResource(
		    szName, std::string("addEventHandler(\"onScriptExit\", function() { print(\"exit ") + szName +
		                "\"); });\ncreateBlip(1.0, 1.0, 0, 1);\n"));
		ASSERT_TRUE(server.Core()->GetResourceManager()->StartResource(szName));
	}

	server.Core()->GetResourceManager()->StopAll();
	EXPECT_TRUE(server.Core()->GetResourceManager()->GetResources().empty());
	EXPECT_EQ(0u, server.Core()->GetBlipManager()->GetCount());
	std::string strLog = server.Log();
	size_t sSecond = strLog.find("exit second");
	ASSERT_NE(std::string::npos, sSecond) << strLog;
	EXPECT_NE(std::string::npos, strLog.find("exit first", sSecond)) << strLog;
}
