// ScriptedServer: the real server (a ServerProcess) on a free loopback port, with the
// resources and settings a test gives written into its directory before it starts. The
// one way for a test to write a resource and start a server with it.
//
//   ScriptedServer server;
//   server.AddScript("greeter", "print(\"hello\");");
//   server.Set("announcefiles", "true");
//   ASSERT_TRUE(server.Start()) << server.Output();
//   std::string strCaused = server.Console("greet");
//
// Resources added are started at start-up in the order added. Everything of
// ServerProcess stays available (output, log, files, signals, SetEnv for the test-only
// limits of TestLimits.h).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Support/ServerProcess.h"

class TestClient;

class ScriptedServer : public ServerProcess
{
public:
	typedef std::vector<std::pair<std::string, std::string>> Files;

	ScriptedServer();

	// "config.xml" of a test server on iPort: a fixed host name, 16 players, the settings
	// as elements, then the resources to start.
	static std::string Config(int iPort, const std::vector<std::string>& resources, const Files& settings = {});
	// "resources/<name>/meta.xml" and the files (paths relative to the resource folder).
	static bool WriteResource(const ServerProcess& server, const std::string& strName, const std::string& strMeta,
	                          const Files& files = {});

	// A resource started at start-up.
	bool AddResource(const std::string& strName, const std::string& strMeta, const Files& files = {});
	// A resource of one server script, "server/<strScriptFile>", started at start-up.
	bool AddScript(const std::string& strName, const std::string& strSource,
	               const std::string& strScriptFile = "main.nut");
	// A setting written to config.xml (replaces an earlier value of the same key).
	void Set(const std::string& strKey, const std::string& strValue);

	// Writes config.xml and starts; true once the main loop runs (WaitUntilReady).
	bool Start(const std::vector<std::string>& extraArgs = {});

	// Sends the console line, waits until everything it caused is in the output and
	// returns that output; the empty text when the server did not get that far.
	std::string Console(const std::string& strLine, int iTimeoutMs = DEFAULT_TIMEOUT_MS);

	// A client that has connected and completed the handshake, or null.
	std::unique_ptr<TestClient> Join(const std::string& strNick, const std::string& strPassword = "",
	                                 const std::string& strSerial = "TESTSERIAL");

	int Port() const { return m_iPort; }
	int HttpPort() const { return m_iPort + 1; }

private:
	int m_iPort;
	std::vector<std::string> m_resources;
	Files m_settings;
};
