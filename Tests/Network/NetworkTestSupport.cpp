/*
 * Runs the server core inside the test process: clients' idle hooks and Run() pulse it from the
 * test thread, Log() reads its log file, and recording handlers append event calls to m_calls,
 * which Calls() filters by event name.
 */
#include "NetworkTestSupport.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "CCore.h"

void InProcessServer::Pulse()
{
	// Before Start has created a core, pulsing does nothing.
	if (Core())
		Core()->Pulse();
}

std::string InProcessServer::Log() const
{
	if (!Core())
		return std::string();
	// The log path is relative to the core's directory, so it is joined to Dir().
	std::ifstream file(m_core.Dir() + "/" + Core()->GetLogFilePath());
	std::stringstream content;
	content << file.rdbuf();
	return content.str();
}

bool InProcessServer::WriteScriptResource(const std::string& strName, const std::string& strSource) const
{
	return m_core.WriteScriptResource(strName, strSource);
}

std::unique_ptr<TestClient> InProcessServer::Connect(const std::string& strNick, const std::string& strPassword)
{
	std::unique_ptr<TestClient> pClient(new TestClient());
	// Nothing else pulses the core, so a client's waits must drive it or they would never be
	// answered.
	pClient->SetIdleHook([this]() { Pulse(); });
	if (!pClient->Connect("127.0.0.1", m_core.Port(), strPassword))
		return nullptr;
	if (!strNick.empty() && !pClient->Join(strNick))
		return nullptr;
	return pClient;
}

void InProcessServer::Run(int iMs, const std::vector<TestClient*>& clients)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
	while (std::chrono::steady_clock::now() < deadline)
	{
		Pulse();
		for (TestClient* pClient : clients)
			pClient->Pump();
		// Two milliseconds per round keeps the loop from spinning; Run(100) makes at most about 50
		// rounds.
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

CRecordingHandler* InProcessServer::Record(const std::string& strEvent, const CSquirrelArgument* pResult)
{
	if (!Core() || !Core()->GetEvents())
		return nullptr;
	CRecordingHandler* pHandler = new CRecordingHandler(strEvent, &m_calls);
	if (pResult)
		pHandler->SetResult(*pResult);
	// If the registry refuses the handler, the handler is freed here; once accepted, the registry
	// owns it.
	if (!Core()->GetEvents()->Add(strEvent.c_str(), pHandler))
	{
		delete pHandler;
		return nullptr;
	}
	return pHandler;
}

std::vector<SEventCall> InProcessServer::Calls(const std::string& strEvent) const
{
	std::vector<SEventCall> result;
	for (const SEventCall& call : m_calls)
	{
		if (call.strName == strEvent)
			result.push_back(call);
	}
	return result;
}
