// Shared fixtures of the network tests. The real server binary is started with
// ScriptedServer (Support/ScriptedServer.h), included here for every test of the folder.
//
// InProcessServer: the server's core run inside the test process, in a temporary
// directory, pulsed from the test thread whenever a TestClient pumps. Tests use it where
// they must reach the world directly (create vehicles and blips without scripts) or
// observe events through C++ handlers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CEventHandler.h"
#include "CEvents.h"
#include "Support/InProcessCore.h"
#include "Support/ScriptedServer.h"
#include "TestClient/TestClient.h"

// One call of an event, as the handler saw it.
struct SEventCall
{
	std::string strName;
	CSquirrelArguments arguments;
};

// Records every call of one event and optionally answers with a fixed result.
class CRecordingHandler : public CEventHandler
{
public:
	CRecordingHandler(const std::string& strName, std::vector<SEventCall>* pCalls)
	    : m_strName(strName), m_pCalls(pCalls), m_bHasResult(false)
	{
	}

	void SetResult(const CSquirrelArgument& result)
	{
		m_result = result;
		m_bHasResult = true;
	}

	SQVM* GetScript() const override { return nullptr; }
	SQObjectPtr GetFunction() const override { return SQObjectPtr(); }
	bool Equals(const CEventHandler* pOther) const override { return pOther == this; }
	void Call(CSquirrelArguments* pArguments, CSquirrelArgument* pReturn) override
	{
		SEventCall call;
		call.strName = m_strName;
		if (pArguments)
			call.arguments = *pArguments;
		m_pCalls->push_back(call);
		if (m_bHasResult && pReturn)
			*pReturn = m_result;
	}

private:
	std::string m_strName;
	std::vector<SEventCall>* m_pCalls;
	CSquirrelArgument m_result;
	bool m_bHasResult;
};

class InProcessServer
{
public:
	bool Start(const std::vector<std::string>& extraArgs = {}) { return m_core.Start(extraArgs); }
	void Pulse();
	unsigned short Port() const { return m_core.Port(); }
	// The core Start created (null before).
	CCore* Core() const { return m_core.Core(); }
	// The log file written so far.
	std::string Log() const;
	bool LogContains(const std::string& strText) const { return Log().find(strText) != std::string::npos; }
	// Writes "resources/<name>/meta.xml" and its one server script "server/main.nut" into
	// the core's directory, for the resource manager to start.
	bool WriteScriptResource(const std::string& strName, const std::string& strSource) const;

	// A client whose waits pulse this server; joined with the nickname when not empty.
	std::unique_ptr<TestClient> Connect(const std::string& strNick = "", const std::string& strPassword = "");
	// Pulses the server (and pumps the clients) for a while.
	void Run(int iMs, const std::vector<TestClient*>& clients = {});

	// Records the event into Calls() from now on; the handler answers with pResult when
	// given. The handler belongs to the event registry; it may be used to change the
	// result while the server runs.
	CRecordingHandler* Record(const std::string& strEvent, const CSquirrelArgument* pResult = nullptr);
	std::vector<SEventCall>& Calls() { return m_calls; }
	std::vector<SEventCall> Calls(const std::string& strEvent) const;

private:
	std::vector<SEventCall> m_calls;
	// Last, so the core shuts down (and may still raise recorded events) while
	// m_calls is alive.
	InProcessCore m_core{"qrvt-net"};
};
