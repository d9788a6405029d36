// The sample resources of Examples/ run on the real server: each test copies the samples
// it needs into the server's temporary directory exactly as they ship, and drives them
// with RakNet test clients, so a sample that stops working fails here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

class SampleServer : public ScriptedServer
{
public:
	// Copies Examples/<name> to resources/<name> as it ships, started at start-up.
	bool AddSample(const std::string& strName);
	// A sample must never fail: no script error and no compile error in the whole output.
	void ExpectNoScriptErrors() const;
};

// A chat line flagged as a command ("/veh 90") or as plain chat.
void SendChat(TestClient* pClient, const std::string& strText, bool bCommand = true);

// Waits until the client has received a "RPC_Script_SendPlayerMessage" whose text contains
// strPart; returns that text, or the empty text on time-out.
std::string WaitForMessage(TestClient* pClient, const std::string& strPart, int iTimeoutMs = 5000);
// Every message text received so far, one per line (for failure output).
std::string Messages(TestClient* pClient);

// A 64-byte on-foot record with that position and health (weapon 1).
std::vector<uint8_t> OnFootRecord(float fX, float fY, float fZ, float fHealth);
