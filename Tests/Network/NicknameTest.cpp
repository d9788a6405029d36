// Nicknames at join and at rename against the real server, and log lines that text from
// players and the console cannot forge.
#include <gtest/gtest.h>

#include <sstream>

#include "NetworkTestSupport.h"

namespace
{
const char* const SCRIPT = R"nut(
addEventHandler("onPlayerChangeNick", function(playerId, newNick, oldNick)
{
	print("[test] renamed " + playerId);
});

addEventHandler("onConsoleInput", function(command, args)
{
	if(command == "nameof")
		print("[test] name of " + args + " <" + getPlayerName(args.tointeger()) + ">");
});
)nut";

const std::string FORGED = "[00:00:00] Server shutting down...";

// The wire form of one "str" field: u16 length, then the bytes.
void WriteStr(RakNet::BitStream* pBitStream, const std::string& strText)
{
	pBitStream->Write((uint16_t)strText.size());
	pBitStream->WriteAlignedBytes((const unsigned char*)strText.data(), (unsigned int)strText.size());
}

std::vector<std::string> Lines(const std::string& strText)
{
	std::vector<std::string> lines;
	std::istringstream stream(strText);
	std::string strLine;
	while (std::getline(stream, strLine))
		lines.push_back(strLine);
	return lines;
}
} // namespace

class NicknameTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_server.AddScript("names", SCRIPT));
		ASSERT_TRUE(m_server.Start()) << m_server.Output();
	}

	// Everything the client sent before is handled once the ping is answered (one
	// ordering channel).
	void Sync(TestClient* pClient)
	{
		size_t uiPings = pClient->Count("RPC_PlayerPing");
		pClient->SendRPC("RPC_PlayerPing", nullptr);
		ASSERT_TRUE(pClient->WaitForRPC("RPC_PlayerPing", 5000, nullptr, uiPings + 1));
	}

	std::string NameOf(uint32_t uiId)
	{
		std::string strPrefix = "[test] name of " + std::to_string(uiId) + " <";
		std::string strOutput = m_server.Console("nameof " + std::to_string(uiId));
		size_t sStart = strOutput.find(strPrefix);
		if (sStart == std::string::npos)
			return "(no answer)";
		sStart += strPrefix.size();
		size_t sEnd = strOutput.find(">\n", sStart);
		return strOutput.substr(sStart, sEnd - sStart);
	}

	ScriptedServer m_server;
};

struct SNickCase
{
	const char* szCase;
	std::string strNick;
	// The log tail of the refusal; empty when the nickname is accepted.
	std::string strRefusal;
	// How the log shows the nickname of a refusal.
	std::string strLogged;
};

const SNickCase NICK_CASES[] = {
    {"33 bytes", std::string(33, 'L'), "(Nickname too long - 33 bytes, at most 32)", std::string(33, 'L')},
    {"65535 bytes", std::string(65535, 'M'), "(Nickname too long - 65535 bytes, at most 32)",
     std::string(64, 'M') + "..."},
    {"32 bytes exact", std::string(32, 'X'), "", ""},
    {"one byte", "Q", "", ""},
    {"UTF-8", "Zo\xC3\xAB", "", ""},
    {"line break", "Eve\n" + FORGED, "(Control characters in nickname)", "Eve\\n" + FORGED},
    {"escape bytes", "Mal\x1B[2J\r\t", "(Control characters in nickname)", "Mal\\x1B[2J\\r\\t"},
    {"DEL", "Del\x7F", "(Control characters in nickname)", "Del\\x7F"},
    {"empty", "", "(Empty nickname)", ""},
};

TEST_F(NicknameTest, JoinAcceptsOnlyBoundedPrintableNicknames)
{
	std::vector<std::unique_ptr<TestClient>> clients;
	for (const SNickCase& nickCase : NICK_CASES)
	{
		SCOPED_TRACE(nickCase.szCase);
		std::unique_ptr<TestClient> pClient = m_server.Connect();
		ASSERT_TRUE(pClient);
		pClient->SendInitialData(433, nickCase.strNick, "SERIAL");
		if (nickCase.strRefusal.empty())
		{
			EXPECT_TRUE(pClient->WaitForRPC("RPC_InitialData", 5000));
			EXPECT_EQ(0u, pClient->Count("RPC_ConnectionRejected"));
			EXPECT_TRUE(m_server.WaitForOutput("[join] " + nickCase.strNick + " has connected to the server."));
		}
		else
		{
			TestClient::RPC reject;
			ASSERT_TRUE(pClient->WaitForRPC("RPC_ConnectionRejected", 3000, &reject));
			// Reason 1 (the nickname) and the client's own default message.
			EXPECT_EQ(std::vector<uint8_t>({0x01, 0x80}), reject.payload);
			EXPECT_EQ(0u, pClient->Count("RPC_InitialData"));
			EXPECT_TRUE(m_server.WaitForLog("[rejected] " + nickCase.strLogged +
			                                    " was rejected connection to the server. " + nickCase.strRefusal,
			                                3000))
			    << nickCase.szCase;
		}
		clients.push_back(std::move(pClient));
	}
	EXPECT_EQ(0u, m_server.CountOutput("[join] " + std::string(33, 'L')));
}

TEST_F(NicknameTest, RenameKeepsTheOldNicknameWhenTheNewOneIsRefused)
{
	std::unique_ptr<TestClient> pClient = m_server.Join("Renamer");
	ASSERT_TRUE(pClient);
	uint32_t uiId = pClient->GetPlayerId();
	std::string strExpected = "Renamer";
	size_t uiAccepted = 0;
	for (const SNickCase& nickCase : NICK_CASES)
	{
		SCOPED_TRACE(nickCase.szCase);
		RakNet::BitStream payload;
		WriteStr(&payload, nickCase.strNick);
		pClient->SendRPC("RPC_PlayerChangeNick", &payload);
		Sync(pClient.get());
		if (nickCase.strRefusal.empty())
		{
			strExpected = nickCase.strNick;
			uiAccepted++;
		}
		EXPECT_EQ(strExpected, NameOf(uiId));
	}
	// onPlayerChangeNick runs only for the renames that happen.
	EXPECT_EQ(uiAccepted, m_server.CountOutput("[test] renamed "));
	// The first refusal of the player is logged with its reason; later ones are not, so a
	// client repeating renames cannot flood the log.
	EXPECT_EQ(1u, m_server.CountOutput("[rejected] Renamer may not change the nickname to "));
	EXPECT_NE(std::string::npos,
	          m_server.FindOutput("[rejected] Renamer may not change the nickname to " + std::string(33, 'L') +
	                              ". (Nickname too long - 33 bytes, at most 32)"));
}

// A nickname names one player: renaming to the nickname of another player online is
// refused as the join refuses it, and the refusals reach the log at most once a while.
TEST_F(NicknameTest, RenameToANicknameInUseIsRefusedAndTheOwnerStillRejoins)
{
	std::unique_ptr<TestClient> pOwner = m_server.Join("Owner");
	std::unique_ptr<TestClient> pThief = m_server.Join("Thief");
	ASSERT_TRUE(pOwner && pThief);
	uint32_t uiThief = pThief->GetPlayerId();
	for (int i = 0; i < 20; i++)
	{
		RakNet::BitStream payload;
		WriteStr(&payload, "Owner");
		pThief->SendRPC("RPC_PlayerChangeNick", &payload);
	}
	Sync(pThief.get());
	EXPECT_EQ("Thief", NameOf(uiThief));
	EXPECT_EQ(0u, m_server.CountOutput("[test] renamed "));
	EXPECT_EQ(1u,
	          m_server.CountOutput("[rejected] Thief may not change the nickname to Owner. (Nickname already in use)"));

	// Keeping one's own nickname is no rename to a taken one; a free nickname is taken.
	RakNet::BitStream same;
	WriteStr(&same, "Thief");
	pThief->SendRPC("RPC_PlayerChangeNick", &same);
	RakNet::BitStream free;
	WriteStr(&free, "Other");
	pThief->SendRPC("RPC_PlayerChangeNick", &free);
	Sync(pThief.get());
	EXPECT_EQ("Other", NameOf(uiThief));
	EXPECT_EQ(1u, m_server.CountOutput("[rejected] Thief may not change"));

	// The owner leaves and comes back under its nickname.
	pOwner.reset();
	EXPECT_TRUE(m_server.WaitForOutput("[quit] Owner"));
	std::unique_ptr<TestClient> pBack = m_server.Join("Owner");
	EXPECT_TRUE(pBack);
}

TEST_F(NicknameTest, TextFromPlayersAndTheConsoleCannotForgeLogLines)
{
	std::unique_ptr<TestClient> pChatter = m_server.Join("Chatter");
	ASSERT_TRUE(pChatter);
	RakNet::BitStream chat;
	chat.Write(false);
	WriteStr(&chat, "hi\n" + FORGED);
	pChatter->SendRPC("RPC_PlayerChat", &chat);
	Sync(pChatter.get());

	std::unique_ptr<TestClient> pForger = m_server.Connect();
	ASSERT_TRUE(pForger);
	pForger->SendInitialData(433, "Eve\n" + FORGED, "SERIAL");
	ASSERT_TRUE(pForger->WaitForRPC("RPC_ConnectionRejected", 3000));

	// A console line ends at its line break, but may carry a carriage return and escapes.
	ASSERT_TRUE(m_server.SendLineAndWait("say x\r" + FORGED + "\x1B[2K"));
	ASSERT_TRUE(m_server.SendLineAndWait("nameof 0\r" + FORGED));
	ASSERT_TRUE(m_server.Stop());

	std::string strLog = m_server.ReadLog();
	EXPECT_NE(std::string::npos, strLog.find("[chat] Chatter: hi\\n" + FORGED + "\n"));
	EXPECT_NE(std::string::npos, strLog.find("[rejected] Eve\\n" + FORGED + " was rejected"));
	EXPECT_NE(std::string::npos, strLog.find("[chat] Server: x\\r" + FORGED + "\\x1B[2K\n"));
	for (const std::string& strLine : Lines(strLog))
	{
		if (strLine.empty())
			continue; // the blank line after start-up messages that end in a line break
		EXPECT_EQ(0u, strLine.find("[")) << strLine;
		EXPECT_NE(0u, strLine.find(FORGED)) << "a forged line: " << strLine;
		// In the file a line starts with "[YYYY-MM-DD HH:MM:SS] ", 22 bytes.
		EXPECT_NE(22u, strLine.find(FORGED)) << "a forged line: " << strLine;
		for (char c : strLine)
			EXPECT_FALSE((unsigned char)c < 0x20 || c == 0x7F) << "control byte " << (int)c << " in: " << strLine;
	}
	// The server's own shutdown line is the only one of its kind.
	size_t uiShutdownLines = 0;
	for (const std::string& strLine : Lines(strLog))
		uiShutdownLines +=
		    strLine.size() > 22 && strLine.compare(22, std::string::npos, "Server shutting down...") == 0;
	EXPECT_EQ(1u, uiShutdownLines);
}

// A refused client is disconnected after its refusal; requests it repeated before that
// are answered while the connection lasts, but one connection cannot fill the log.
TEST_F(NicknameTest, RepeatedRefusalsOfOneConnectionAreLoggedTenTimes)
{
	std::unique_ptr<TestClient> pClient = m_server.Connect();
	ASSERT_TRUE(pClient);
	for (int i = 0; i < 40; i++)
		pClient->SendInitialData(432, "Old", "SERIAL");
	ASSERT_TRUE(pClient->WaitForRPC("RPC_ConnectionRejected", 5000));
	EXPECT_TRUE(pClient->WaitForDisconnect(10000));
	EXPECT_LE(m_server.CountOutput(
	              "[rejected] Old was rejected connection to the server. (Invalid network version - 432, 433)"),
	          10u);
	EXPECT_LE(m_server.CountOutput("[network] Further refusals of 127.0.0.1:"), 1u);

	// A new connection is logged again.
	std::unique_ptr<TestClient> pOther = m_server.Connect();
	ASSERT_TRUE(pOther);
	pOther->SendInitialData(432, "Other", "SERIAL");
	ASSERT_TRUE(pOther->WaitForRPC("RPC_ConnectionRejected", 5000));
	EXPECT_TRUE(m_server.WaitForOutput("[rejected] Other was rejected connection to the server. (Invalid", 3000));
}
