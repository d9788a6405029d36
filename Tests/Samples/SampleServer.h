// The sample resources of Examples/ run on the real server: each test copies the samples
// it needs into the server's temporary directory exactly as they ship, and drives them
// with RakNet test clients, so a sample that stops working fails here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Support/ServerProcess.h"
#include "TestClient/TestClient.h"

class SampleServer
{
public:
	// Copies Examples/<name> to resources/<name> for each name.
	bool CopySamples(const std::vector<std::string>& names);
	// Writes config.xml starting the resources in order, on a free port, and starts the server.
	bool Start(const std::vector<std::string>& resources);

	ServerProcess& Process() { return m_process; }
	unsigned short Port() const { return m_usPort; }

	// A client that has joined with that nickname and serial, or null.
	std::unique_ptr<TestClient> Join(const std::string& strNick, const std::string& strSerial);

private:
	ServerProcess m_process;
	unsigned short m_usPort = 0;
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
