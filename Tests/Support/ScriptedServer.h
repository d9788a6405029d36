// ScriptedServer: the real server (a ServerProcess) on a free loopback port, with the
// resources, modules and settings a test gives written into its directory before it
// starts. The one way for a test to write a resource and start a server with it.
//
//   ScriptedServer server;
//   server.AddScript("greeter", "print(\"hello\");");
//   server.Set("announcefiles", "true");
//   ASSERT_TRUE(server.Start()) << server.Output();
//   std::string strCaused = server.Console("greet");
//
// config.xml holds the fixed settings of a test server (host name "Test Server", the
// port, serverip 127.0.0.1, 16 players); Set replaces any of them and Unset leaves one
// out, so the server's own default applies. Resources added are started at start-up in
// the order added. Everything of ServerProcess stays available (output, log, files,
// signals, SetEnv for the test-only limits of TestLimits.h).
//
// Tests of config.xml itself (broken files, refused values, what the server writes)
// write that file by hand and run a plain ServerProcess.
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

	// "resources/<name>/meta.xml" and the files (paths relative to the resource folder).
	static bool WriteResource(const ServerProcess& server, const std::string& strName, const std::string& strMeta,
	                          const Files& files = {});

	// A resource started at start-up.
	bool AddResource(const std::string& strName, const std::string& strMeta, const Files& files = {});
	// A resource of one server script, "server/<strScriptFile>", started at start-up.
	bool AddScript(const std::string& strName, const std::string& strSource,
	               const std::string& strScriptFile = "main.nut");
	// Names a resource to start at start-up without writing it (one written by
	// WriteResource or copied in, or one that does not exist).
	void StartResource(const std::string& strName);
	// A module ("modules/<name>.so", installed by the test) loaded at start-up.
	void AddModule(const std::string& strName);
	// A setting written to config.xml (replaces an earlier value of the same key).
	void Set(const std::string& strKey, const std::string& strValue);
	// Leaves the key out of config.xml.
	void Unset(const std::string& strKey);

	// Writes config.xml as it stands now.
	bool WriteConfig() const;
	// Writes config.xml and starts; true once the main loop runs (WaitUntilReady).
	bool Start(const std::vector<std::string>& extraArgs = {});
	// Starts again in the same directory after the last run has ended, keeping
	// config.xml and every file as the last run left them.
	bool Restart(const std::vector<std::string>& extraArgs = {});

	// Sends the console line, waits until everything it caused is in the output and
	// returns that output; the empty text when the server did not get that far.
	std::string Console(const std::string& strLine, int iTimeoutMs = DEFAULT_TIMEOUT_MS);

	// A client that has connected (with that password), or null.
	std::unique_ptr<TestClient> Connect(const std::string& strPassword = "");
	// A client that has connected and completed the handshake, or null.
	std::unique_ptr<TestClient> Join(const std::string& strNick, const std::string& strPassword = "",
	                                 const std::string& strSerial = "TESTSERIAL");

	// Adds an admin account before Start (or while running) with the server's one-shot
	// "qrvt-server admin add" in its folder; the one-time password, or empty on failure.
	std::string AddAdmin(const std::string& strName, const std::string& strRole);

	int Port() const { return m_iPort; }
	int HttpPort() const { return m_iPort + 1; }
	// The admin service's default port (game port + 2; FreePort keeps it free).
	int AdminPort() const { return m_iPort + 2; }

private:
	int m_iPort;
	std::vector<std::string> m_resources;
	std::vector<std::string> m_modules;
	Files m_settings;
};
