// The ban list survives a kill at any moment: the file on disk is always whole, and
// every ban the server had written before the kill is still refused after a restart.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "CXML.h"
#include "LibraryServer.h"
#include "Support/TestClient.h"

namespace
{
	// Bans 100 serials a pass. The ban list's pulse runs before "onServerPulse", so when the
	// handler starts, every ban of earlier passes is on disk: "SAVED n" acknowledges n bans.
	const char* s_szBanLoop = R"NUT(
count <- 0;
addEventHandler("onServerPulse", function() {
	log("SAVED " + count);
	for(local i = 0; i < 100; i++)
	{
		banSerial("SERIAL" + count, ENTITY_ID_CONSOLE, UNBAN_NEVER, "loop");
		count++;
	}
});
)NUT";

	// The highest n of the "SAVED n" lines in the output.
	int LastAcknowledged(const ServerProcess& server)
	{
		int iLast = -1;
		for(const std::string& strLine : server.OutputLines())
		{
			size_t sPos = strLine.find("] SAVED ");
			if(sPos != std::string::npos)
				iLast = std::max(iLast, atoi(strLine.c_str() + sPos + 8));
		}
		return iLast;
	}
}

TEST(BanDurability, KillDuringBanLoopKeepsEveryAcknowledgedBan)
{
	LibraryServer server;
	server.WriteConfig();
	server.WriteResource(s_szBanLoop);
	ServerProcess& process = server.Process();
	ASSERT_TRUE(server.Start()) << process.Output();
	// Far enough for every save to rewrite a file of some 100 KiB.
	ASSERT_TRUE(process.WaitForOutput("SAVED 1500", 60000)) << process.Output().substr(0, 2000);
	process.Kill();
	EXPECT_EQ(process.TermSignal(), SIGKILL);
	int iAcknowledged = LastAcknowledged(process);
	ASSERT_GE(iAcknowledged, 1500);

	CXML saved(process.Path("bans.xml").c_str());
	ASSERT_NE(saved.GetRootNode(), nullptr) << "bans.xml is cut: " << saved.GetLoadError().Get();
	std::vector<CXMLNode*> children = saved.GetRootNode()->GetChildren();
	ASSERT_GE(children.size(), (size_t)iAcknowledged);
	for(int i = 0; i < iAcknowledged; i++)
	{
		const char* szSerial = children[i]->GetValue();
		ASSERT_EQ(std::string(szSerial ? szSerial : ""), "SERIAL" + std::to_string(i));
	}

	// A restart without the loop still refuses the first and the last acknowledged serial.
	server.WriteResource("");
	ASSERT_TRUE(server.Start()) << process.Output();
	EXPECT_NE(process.FindOutput("Successfully loaded " + std::to_string(children.size()) + " bans."), std::string::npos)
		<< process.Output().substr(0, 2000);
	for(int iSerial : { 0, iAcknowledged - 1 })
	{
		TestClient client;
		ASSERT_TRUE(client.Connect("127.0.0.1", (unsigned short)server.GamePort()));
		EXPECT_FALSE(client.Join("Banned", "SERIAL" + std::to_string(iSerial)));
		TestClient::RPC rejected;
		ASSERT_TRUE(client.WaitForRPC("RPC_ConnectionRejected", 5000, &rejected));
		EXPECT_EQ(rejected.U("reason"), 2u);
	}
	EXPECT_FALSE(process.FileExists("bans.xml.bad"));
}
