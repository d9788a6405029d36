// A tiny scripted HTTP listener on 127.0.0.1 for the web tests: it accepts one connection
// per planned response, records the request bytes exactly as they arrived, and answers
// with the planned pieces (each followed by an optional pause), then holds the connection
// open for a while or closes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SPlannedResponse
{
	// Bytes to send, and the pause in milliseconds after each piece.
	std::vector<std::pair<std::string, int>> pieces;
	// Keep the connection open this long after the last piece (the listener's stop
	// ends the wait early).
	int iHoldOpenMs = 0;
	// Answer only after the request has been read completely (header block and
	// Content-Length bytes, or the client's close).
	bool bReadRequestFirst = true;

	static SPlannedResponse Whole(const std::string& strResponse)
	{
		SPlannedResponse response;
		response.pieces.push_back({strResponse, 0});
		return response;
	}
};

class CLoopbackHttpServer
{
public:
	CLoopbackHttpServer();
	~CLoopbackHttpServer();

	unsigned short GetPort() const { return m_usPort; }

	// Serves the planned responses, one connection each, in order, on a thread of its own.
	void Serve(const std::vector<SPlannedResponse>& responses);

	// Waits (bounded) until this many requests have been recorded completely.
	bool WaitForRequests(size_t sCount, int iTimeoutMs);
	std::vector<std::string> GetRequests();
	// Times (steady clock, ms) at which each connection was accepted.
	std::vector<long long> GetAcceptTimes();

	void Stop();

private:
	int m_iListenSocket = -1;
	unsigned short m_usPort = 0;
	std::thread m_thread;
	std::atomic<bool> m_bStop{false};
	std::mutex m_mutex;
	std::condition_variable m_condition;
	std::vector<std::string> m_requests;
	std::vector<long long> m_acceptTimes;

	void Run(std::vector<SPlannedResponse> responses);
	std::string ReadRequest(int iSocket);
	bool PauseMs(int iMs);
};

long long SteadyMs();
