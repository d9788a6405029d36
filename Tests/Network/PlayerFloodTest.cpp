// Flood limits on what one joined player sends, through the real server: chat lines,
// commands and client events beyond their limit within one window are dropped before any
// script sees them (and chat before it is relayed), "onPlayerFlood" is raised once per
// window and kind with the player, the kind and the count, one log line names the player,
// and a limit of 0 turns that kind's limit off.
//
// Most tests lengthen the window (QRVT_TEST_FLOOD_WINDOW_MS) so that a burst falls within one
// window however slowly a busy machine sends it; the counts are then exact.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NetworkTestSupport.h"

namespace
{
// Every item that reaches a script says so, and so does every "onPlayerFlood".
const char* const kScript = R"nut(
addEventHandler("onPlayerFlood", function(playerId, kind, count)
{
	log("MARK:flood " + playerId + " " + kind + " " + count + " " + typeof count);
});
addEventHandler("onPlayerChat", function(playerId, text)
{
	log("MARK:chat " + text);
	return 1;
});
addCommandHandler("/c", function(playerId, ...)
{
	log("MARK:command " + vargv[0]);
});
addEventHandler("clientNote", function(playerId, n)
{
	log("MARK:event " + n);
});
)nut";

struct SKind
{
	const char* szName;    // as "onPlayerFlood" names it
	const char* szSetting; // the limit's setting
	const char* szWords;   // in the log line
	const char* szMark;    // what the script logs for a handled item
	void (*pfnSend)(TestClient& client, int iItem);
};

const SKind kKinds[] = {
    {"chat", "chatfloodlimit", "chat lines", "MARK:chat ",
     [](TestClient& client, int iItem) { client.SendChat(std::to_string(iItem), false); }},
    {"command", "commandfloodlimit", "commands", "MARK:command ",
     [](TestClient& client, int iItem) { client.SendChat("/c " + std::to_string(iItem), true); }},
    {"event", "eventfloodlimit", "client events", "MARK:event ",
     [](TestClient& client, int iItem)
     { client.SendEventCall("clientNote", {TestClient::ScriptValue::MakeInteger(iItem)}); }},
};

const char* const kLongWindowMs = "600000";
} // namespace

class PlayerFloodTest : public ::testing::Test
{
protected:
	void Start(const std::vector<std::pair<std::string, std::string>>& settings, const char* szWindowMs = kLongWindowMs)
	{
		m_server.SetEnv("QRVT_TEST_FLOOD_WINDOW_MS", szWindowMs);
		ASSERT_TRUE(m_server.AddScript("flood", kScript));
		for (const auto& setting : settings)
			m_server.Set(setting.first, setting.second);
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
		m_pFlooder = m_server.Join("Flooder");
		m_pListener = m_server.Join("Listener");
		ASSERT_TRUE(m_pFlooder && m_pListener);
	}

	// Returns once the server has handled everything the flooder sent before, its output is
	// written and every chat relay it caused has reached the listener.
	void Fence()
	{
		size_t sPings = m_pFlooder->Count("RPC_PlayerPing");
		m_pFlooder->SendRPC("RPC_PlayerPing", nullptr);
		ASSERT_TRUE(m_pFlooder->WaitForRPC("RPC_PlayerPing", 30000, nullptr, sPings + 1));
		// Console lines run after the network's part of the pass, and "say" travels to the
		// listener on the channel of the chat relays, after them.
		size_t sMessages = m_pListener->Count("RPC_Script_SendPlayerMessage");
		ASSERT_FALSE(m_server.Console("say fence").empty());
		ASSERT_TRUE(m_pListener->WaitForRPC("RPC_Script_SendPlayerMessage", 30000, nullptr, sMessages + 1));
	}

	size_t CountFrom(const std::string& strText, size_t sFrom) const
	{
		std::string strOutput = m_server.Output();
		size_t sCount = 0;
		for (size_t sAt = strOutput.find(strText, sFrom); sAt != std::string::npos;
		     sAt = strOutput.find(strText, sAt + strText.size()))
			++sCount;
		return sCount;
	}

	std::string FloodMark(const SKind& kind, unsigned int uiCount) const
	{
		return "MARK:flood " + std::to_string(m_pFlooder->GetPlayerId()) + " " + kind.szName + " " +
		       std::to_string(uiCount) + " integer";
	}

	std::string FloodLine(const SKind& kind, unsigned int uiLimit, const std::string& strSeconds) const
	{
		return "[network] Flood from Flooder (player " + std::to_string(m_pFlooder->GetPlayerId()) + "): more than " +
		       std::to_string(uiLimit) + " " + kind.szWords + " within " + strSeconds +
		       " s; the rest are dropped until the " + strSeconds + " s have passed.";
	}

	ScriptedServer m_server;
	std::unique_ptr<TestClient> m_pFlooder, m_pListener;
};

// With each limit at 3, a burst of 12 of a kind runs 3 handlers (and relays 3 chat lines),
// raises "onPlayerFlood" once with the 4th item's count and logs one line; more of the same
// kind in that window are dropped without another event or line. The kinds are counted
// apart: a flood of chat does not use up the player's commands.
TEST_F(PlayerFloodTest, ItemsOverTheLimitAreDroppedAndReportedOncePerWindow)
{
	Start({{"chatfloodlimit", "3"}, {"commandfloodlimit", "3"}, {"eventfloodlimit", "3"}});
	for (const SKind& kind : kKinds)
	{
		SCOPED_TRACE(kind.szName);
		m_pListener->ClearReceived();
		size_t sFrom = m_server.OutputSize();
		for (int i = 0; i < 12; i++)
			kind.pfnSend(*m_pFlooder, i);
		Fence();

		EXPECT_EQ(3u, CountFrom(kind.szMark, sFrom)) << m_server.Output().substr(sFrom);
		EXPECT_EQ(1u, CountFrom(kind.szMark + std::string("2"), sFrom)) << "the first three pass";
		EXPECT_EQ(1u, CountFrom("MARK:flood", sFrom)) << m_server.Output().substr(sFrom);
		EXPECT_EQ(1u, CountFrom(FloodMark(kind, 4), sFrom)) << m_server.Output().substr(sFrom);
		EXPECT_EQ(1u, CountFrom(FloodLine(kind, 3, "600"), sFrom)) << m_server.Output().substr(sFrom);
		EXPECT_EQ(kind.szName == std::string("chat") ? 3u : 0u, m_pListener->Count("RPC_PlayerChat"));

		// The same window: dropped, and not reported again.
		size_t sLater = m_server.OutputSize();
		for (int i = 100; i < 105; i++)
			kind.pfnSend(*m_pFlooder, i);
		Fence();
		EXPECT_EQ(0u, CountFrom(kind.szMark, sLater)) << m_server.Output().substr(sLater);
		EXPECT_EQ(0u, CountFrom("MARK:flood", sLater));
		EXPECT_EQ(0u, CountFrom("[network] Flood from", sLater));
	}
	EXPECT_TRUE(m_pFlooder->IsConnected());
}

// The limits come from the settings, with their defaults (10 chat lines, 20 commands, 60
// client events) when not given; 0 turns a limit off. Two servers between them have every
// kind at its default and off.
TEST(PlayerFloodSettingsTest, DefaultsApplyAndZeroTurnsALimitOff)
{
	struct SCase
	{
		const char* szChat; // null: not given
		const char* szCommands;
		const char* szEvents;
		unsigned int uiHandled[3]; // per kind in the order of kKinds
	};
	// Chat lines are also relayed to everyone, which allows 40 at once: 30 stay below that.
	const unsigned int uiSent[3] = {30, 70, 70};
	const SCase cases[] = {
	    {nullptr, "0", nullptr, {10, 70, 60}},
	    {"0", nullptr, "0", {30, 20, 70}},
	};
	for (const SCase& c : cases)
	{
		ScriptedServer server;
		server.SetEnv("QRVT_TEST_FLOOD_WINDOW_MS", kLongWindowMs);
		ASSERT_TRUE(server.AddScript("flood", kScript));
		const char* values[] = {c.szChat, c.szCommands, c.szEvents};
		for (size_t i = 0; i < 3; i++)
		{
			if (values[i])
				server.Set(kKinds[i].szSetting, values[i]);
		}
		ASSERT_TRUE(server.Start()) << server.Output();
		std::unique_ptr<TestClient> pPlayer = server.Join("Player");
		ASSERT_TRUE(pPlayer);
		for (size_t i = 0; i < 3; i++)
		{
			SCOPED_TRACE(std::string(kKinds[i].szName) + " set to " + (values[i] ? values[i] : "(not given)"));
			size_t sFrom = server.OutputSize();
			for (int iItem = 0; iItem < (int)uiSent[i]; iItem++)
				kKinds[i].pfnSend(*pPlayer, iItem);
			size_t sPings = pPlayer->Count("RPC_PlayerPing");
			pPlayer->SendRPC("RPC_PlayerPing", nullptr);
			ASSERT_TRUE(pPlayer->WaitForRPC("RPC_PlayerPing", 30000, nullptr, sPings + 1));
			ASSERT_FALSE(server.Console("uptime").empty());
			std::string strOutput = server.Output().substr(sFrom);
			size_t sHandled = 0;
			for (size_t sAt = strOutput.find(kKinds[i].szMark); sAt != std::string::npos;
			     sAt = strOutput.find(kKinds[i].szMark, sAt + 1))
				++sHandled;
			EXPECT_EQ(c.uiHandled[i], sHandled) << strOutput;
			bool bFlooded = c.uiHandled[i] < uiSent[i];
			EXPECT_EQ(bFlooded, strOutput.find("MARK:flood 0 " + std::string(kKinds[i].szName) + " " +
			                                   std::to_string(c.uiHandled[i] + 1) + " integer") != std::string::npos)
			    << strOutput;
			EXPECT_EQ(bFlooded,
			          strOutput.find("[network] Flood from Player (player 0): more than " +
			                         std::to_string(c.uiHandled[i]) + " " + kKinds[i].szWords) != std::string::npos)
			    << strOutput;
		}
	}
}

// A window ends, and the next flood is reported again: with a window of one second and one
// chat line allowed in it, a player chatting on keeps being reported, each time with the
// count 2 and its own log line.
TEST_F(PlayerFloodTest, EachWindowIsReportedAgain)
{
	Start({{"chatfloodlimit", "1"}}, "1000");
	size_t sFrom = m_server.OutputSize();
	for (int i = 0; i < 600 && CountFrom("MARK:flood", sFrom) < 2; i++)
	{
		m_pFlooder->SendChat("again" + std::to_string(i), false);
		m_pFlooder->Pump();
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	Fence();
	size_t sFloods = CountFrom("MARK:flood", sFrom);
	EXPECT_GE(sFloods, 2u) << m_server.Output().substr(sFrom);
	EXPECT_EQ(sFloods, CountFrom(FloodMark(kKinds[0], 2), sFrom)) << m_server.Output().substr(sFrom);
	EXPECT_EQ(sFloods, CountFrom(FloodLine(kKinds[0], 1, "1"), sFrom)) << m_server.Output().substr(sFrom);
}

// "onPlayerFlood" is the server's own: a client raising it is refused and logged, and no
// handler runs.
TEST_F(PlayerFloodTest, ClientsCannotRaiseIt)
{
	Start({});
	size_t sFrom = m_server.OutputSize();
	m_pFlooder->SendEventCall("onPlayerFlood",
	                          {TestClient::ScriptValue::MakeInteger(m_pListener->GetPlayerId()),
	                           TestClient::ScriptValue::MakeString("chat"), TestClient::ScriptValue::MakeInteger(99)});
	Fence();
	EXPECT_EQ(0u, CountFrom("MARK:flood", sFrom)) << m_server.Output().substr(sFrom);
	EXPECT_EQ(1u, CountFrom("[network] Refused client event 'onPlayerFlood' from 127.0.0.1:", sFrom))
	    << m_server.Output().substr(sFrom);
	EXPECT_EQ(1u, CountFrom(": the server raises it itself.", sFrom));
}
