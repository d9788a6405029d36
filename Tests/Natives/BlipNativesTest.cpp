// The blip script functions in the real server: ids, what clients receive, the full
// table and misuse.
#include <gtest/gtest.h>

#include "NativesTestSupport.h"

using BlipNativesTest = NativesFixture;

// Squirrel's parameter checks refuse integer coordinates and a float library before anything is
// sent. Ids start at 0, and library and icon reach the client as signed values without clamping,
// as -1 and 70000 show.
TEST_F(BlipNativesTest, CreateAndDestroyAsClientsSeeThem)
{
	std::unique_ptr<TestClient> pAlice = m_server.Join("Alice");
	ASSERT_TRUE(pAlice);
	pAlice->ClearReceived();

	EXPECT_EQ("error: parameter 1 has an invalid type 'integer' ; expected: 'float'",
	          m_server.Eval("createBlip(100, 200, 0, 1)"));
	EXPECT_EQ("error: parameter 3 has an invalid type 'float' ; expected: 'integer'",
	          m_server.Eval("createBlip(1.0, 2.0, 0.0, 1)"));
	// Neither refused call produced a blip for the client.
	EXPECT_EQ(0u, pAlice->CountAfter("RPC_NewBlip", 100));

	EXPECT_EQ("0", m_server.Eval("createBlip(100.0, 200.0, 0, 1)"));
	EXPECT_EQ("1", m_server.Eval("createBlip(1.5, -2.5, -1, 70000)"));
	ASSERT_TRUE(pAlice->WaitForRPC("RPC_NewBlip", 2000, nullptr, 2));
	std::vector<TestClient::RPC> blips = pAlice->Received("RPC_NewBlip");
	EXPECT_EQ(0u, blips[0].U("blipId"));
	EXPECT_FLOAT_EQ(100.0f, blips[0].F("x"));
	EXPECT_FLOAT_EQ(200.0f, blips[0].F("y"));
	EXPECT_EQ(0, blips[0].S("library"));
	EXPECT_EQ(1, blips[0].S("icon"));
	EXPECT_EQ(1u, blips[1].U("blipId"));
	EXPECT_FLOAT_EQ(-2.5f, blips[1].F("y"));
	EXPECT_EQ(-1, blips[1].S("library"));
	EXPECT_EQ(70000, blips[1].S("icon"));

	EXPECT_EQ("true", m_server.Eval("destroyBlip(0)"));
	TestClient::RPC removed;
	ASSERT_TRUE(pAlice->WaitForRPC("RPC_RemoveBlip", 2000, &removed));
	EXPECT_EQ(0u, removed.U("blipId"));
	// Each of these is refused: the id just destroyed, a negative id, 256 past the last slot, and
	// 0x100000001, whose low 32 bits would name live blip 1 if cut.
	for (const char* szCall : {"destroyBlip(0)", "destroyBlip(-1)", "destroyBlip(256)", "destroyBlip(0x100000001)"})
		EXPECT_EQ("false", m_server.Eval(szCall)) << szCall;
	EXPECT_EQ(0u, pAlice->CountAfter("RPC_RemoveBlip", 150));

	// The freed id is taken again; a later joiner is sent both blips.
	EXPECT_EQ("0", m_server.Eval("createBlip(5.0, 6.0, 2, 3)"));
	// A player joining later is sent all existing blips: the reused id 0 and id 1.
	std::unique_ptr<TestClient> pBob = m_server.Join("Bob");
	ASSERT_TRUE(pBob);
	EXPECT_EQ(2u, pBob->Count("RPC_NewBlip"));
}

// 256 blips fill ids 0 to 255. The next create returns 1001 and sends nothing to the connected
// client.
TEST_F(BlipNativesTest, The257thBlipGetsInvalidEntityIdAndSendsNothing)
{
	std::unique_ptr<TestClient> pAlice = m_server.Join("Alice");
	ASSERT_TRUE(pAlice);
	EXPECT_EQ("255", m_server.Eval("(function() { local id; for(local i = 0; i < 256; i++) "
	                               "id = createBlip(i * 1.0, 0.0, 0, i); return id; })()"));
	ASSERT_TRUE(pAlice->WaitForRPC("RPC_NewBlip", 5000, nullptr, 256));
	EXPECT_EQ("1001", m_server.Eval("createBlip(1.0, 1.0, 0, 0)"));
	EXPECT_EQ(0u, pAlice->CountAfter("RPC_NewBlip", 200));
}
