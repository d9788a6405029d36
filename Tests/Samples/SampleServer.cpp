/*
 * Helpers that run the shipped samples in a test server and drive them through a test client.
 * AddSample copies a sample folder in, SendChat writes a chat RPC, WaitForMessage polls for script
 * messages by text, and OnFootRecord builds a raw on-foot record.
 */
#include "SampleServer.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

bool SampleServer::AddSample(const std::string& strName)
{
	// The resource is registered to start before its files are copied; the return value reports
	// only the copy.
	StartResource(strName);
	std::error_code error;
	fs::path target = fs::path(Dir()) / "resources" / strName;
	fs::create_directories(target, error);
	// The same error code is passed to both calls, so only the outcome of the copy reaches the
	// return value.
	fs::copy(fs::path(QRVT_SOURCE_DIR) / "Examples" / strName, target,
	         fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
	return !error;
}

void SampleServer::ExpectNoScriptErrors() const
{
	std::string strOutput = Output();
	EXPECT_EQ(std::string::npos, strOutput.find("Script Error")) << strOutput;
	EXPECT_EQ(std::string::npos, strOutput.find("CompileError")) << strOutput;
}

void SendChat(TestClient* pClient, const std::string& strText, bool bCommand)
{
	RakNet::BitStream chat;
	// Wire layout: the command flag, a 16-bit byte count, then the raw text bytes, byte-aligned.
	chat.Write(bCommand);
	chat.Write((uint16_t)strText.size());
	chat.WriteAlignedBytes((const unsigned char*)strText.data(), (unsigned int)strText.size());
	pClient->SendRPC("RPC_PlayerChat", &chat);
}

std::string WaitForMessage(TestClient* pClient, const std::string& strPart, int iTimeoutMs)
{
	// The deadline is checked only after a pump and a scan, so even a zero timeout looks at the
	// received messages once.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
	for (;;)
	{
		pClient->Pump();
		// Returns the first matching text in the order the client's list holds it.
		for (const TestClient::RPC& rpc : pClient->Received("RPC_Script_SendPlayerMessage"))
		{
			std::string strText = rpc.Str("text");
			if (strText.find(strPart) != std::string::npos)
				return strText;
		}
		if (std::chrono::steady_clock::now() >= deadline)
			return std::string();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

std::string Messages(TestClient* pClient)
{
	std::string strAll;
	for (const TestClient::RPC& rpc : pClient->Received("RPC_Script_SendPlayerMessage"))
		strAll += rpc.Str("text") + "\n";
	return strAll;
}

std::vector<uint8_t> OnFootRecord(float fX, float fY, float fZ, float fHealth)
{
	// The record as the client lays it out: position first, health at byte 36, the
	// selected weapon at 40.
	std::vector<uint8_t> record(64, 0);
	// The floats are copied in host byte order; the other bytes of the 64 stay zero.
	float position[3] = {fX, fY, fZ};
	uint32_t uiWeapon = 1;
	memcpy(&record[0], position, sizeof(position));
	memcpy(&record[36], &fHealth, sizeof(fHealth));
	memcpy(&record[40], &uiWeapon, sizeof(uiWeapon));
	return record;
}
