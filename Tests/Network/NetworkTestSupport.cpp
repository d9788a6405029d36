#include "NetworkTestSupport.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "CCore.h"

bool RealServer::Start(const std::vector<std::string>& extraArgs)
{
	int iPort = ServerProcess::FreePort();
	if(iPort <= 0)
		return false;
	m_usPort = (unsigned short)iPort;
	std::vector<std::string> args = { "-port", std::to_string(iPort) };
	args.insert(args.end(), extraArgs.begin(), extraArgs.end());
	return m_process.StartAndWait(args);
}

std::unique_ptr<TestClient> RealServer::Connect(const std::string& strNick, const std::string& strPassword)
{
	std::unique_ptr<TestClient> pClient(new TestClient());
	if(!pClient->Connect("127.0.0.1", m_usPort, strPassword))
		return nullptr;
	if(!strNick.empty() && !pClient->Join(strNick))
		return nullptr;
	return pClient;
}

InProcessServer::InProcessServer()
{
	char szOld[PATH_MAX];
	if(getcwd(szOld, sizeof(szOld)))
		m_strOldDir = szOld;
	char szTemplate[] = "/tmp/qrvt-net-XXXXXX";
	if(mkdtemp(szTemplate))
		m_strDir = szTemplate;
}

InProcessServer::~InProcessServer()
{
	if(m_bStarted)
	{
		delete pCore;
		pCore = nullptr;
	}
	if(!m_strOldDir.empty() && chdir(m_strOldDir.c_str()) != 0)
		return;
	if(!m_strDir.empty())
	{
		std::string strCommand = "rm -rf '" + m_strDir + "'";
		if(system(strCommand.c_str()) != 0)
			return;
	}
}

bool InProcessServer::Start(const std::vector<std::string>& extraArgs)
{
	if(m_strDir.empty() || chdir(m_strDir.c_str()) != 0 || pCore)
		return false;
	int iPort = ServerProcess::FreePort();
	if(iPort <= 0)
		return false;
	m_usPort = (unsigned short)iPort;

	std::vector<std::string> args = { "qrvt-server", "-port", std::to_string(iPort) };
	args.insert(args.end(), extraArgs.begin(), extraArgs.end());
	std::vector<char*> argv;
	for(std::string& strArg : args)
		argv.push_back(&strArg[0]);
	argv.push_back(nullptr);

	pCore = new CCore();
	m_bStarted = true;
	return pCore->Initialise((int)args.size(), argv.data());
}

void InProcessServer::Pulse()
{
	if(pCore)
		pCore->Pulse();
}

std::string InProcessServer::Log() const
{
	if(!pCore)
		return std::string();
	std::ifstream file(m_strDir + "/" + pCore->GetLogFilePath());
	std::stringstream content;
	content << file.rdbuf();
	return content.str();
}

std::unique_ptr<TestClient> InProcessServer::Connect(const std::string& strNick, const std::string& strPassword)
{
	std::unique_ptr<TestClient> pClient(new TestClient());
	pClient->SetIdleHook([this]() { Pulse(); });
	if(!pClient->Connect("127.0.0.1", m_usPort, strPassword))
		return nullptr;
	if(!strNick.empty() && !pClient->Join(strNick))
		return nullptr;
	return pClient;
}

void InProcessServer::Run(int iMs, const std::vector<TestClient*>& clients)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
	while(std::chrono::steady_clock::now() < deadline)
	{
		Pulse();
		for(TestClient* pClient : clients)
			pClient->Pump();
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

CRecordingHandler* InProcessServer::Record(const std::string& strEvent, const CSquirrelArgument* pResult)
{
	if(!pCore || !pCore->GetEvents())
		return nullptr;
	CRecordingHandler* pHandler = new CRecordingHandler(strEvent, &m_calls);
	if(pResult)
		pHandler->SetResult(*pResult);
	if(!pCore->GetEvents()->Add(strEvent.c_str(), pHandler))
	{
		delete pHandler;
		return nullptr;
	}
	return pHandler;
}

std::vector<SEventCall> InProcessServer::Calls(const std::string& strEvent) const
{
	std::vector<SEventCall> result;
	for(const SEventCall& call : m_calls)
	{
		if(call.strName == strEvent)
			result.push_back(call);
	}
	return result;
}
