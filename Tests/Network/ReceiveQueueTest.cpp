// RakNet's queue of received datagrams while its update thread is held up: a plug-in of the
// reliability layer stalls that thread on the first malformed datagram, junk keeps arriving,
// and what was queued meanwhile is counted once the thread runs again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "PluginInterface2.h"
#include "RakPeerInterface.h"
#include "Support/RawSession.h"
#include "Support/ServerProcess.h"

namespace
{
// Holds RakNet's update thread in the first "invalid datagram" notification until released,
// and counts every such notification: one per malformed datagram processed.
class CStallingPlugin : public RakNet::PluginInterface2
{
public:
	bool UsesReliabilityLayer() const override { return true; }
	void OnReliabilityLayerNotification(const char* szMessage, const RakNet::BitSize_t, RakNet::SystemAddress,
	                                    bool) override
	{
		if (strcmp(szMessage, "dhf.isValid==false") != 0)
			return;
		std::unique_lock<std::mutex> lock(m_mutex);
		m_uiCount++;
		m_condition.notify_all();
		m_condition.wait(lock, [this]() { return m_bReleased; });
	}

	bool WaitForFirst(int iTimeoutMs)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_condition.wait_for(lock, std::chrono::milliseconds(iTimeoutMs), [this]() { return m_uiCount > 0; });
	}
	void Release()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_bReleased = true;
		m_condition.notify_all();
	}
	unsigned int Count()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_uiCount;
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_condition;
	unsigned int m_uiCount = 0;
	bool m_bReleased = false;
};

// Kept in step with the RakNet patch.
const unsigned int kMaxBufferedDatagrams = 8192;
} // namespace

TEST(ReceiveQueueTest, DatagramsWaitingForAStalledUpdateThreadAreCapped)
{
	int iPort = ServerProcess::FreePort();
	ASSERT_GT(iPort, 0);
	RakNet::RakPeerInterface* pPeer = RakNet::RakPeerInterface::GetInstance();
	CStallingPlugin plugin;
	pPeer->AttachPlugin(&plugin);
	RakNet::SocketDescriptor socket((unsigned short)iPort, "127.0.0.1");
	ASSERT_EQ(RakNet::RAKNET_STARTED, pPeer->Startup(4, &socket, 1));
	pPeer->SetMaximumIncomingConnections(4);

	RawSession session;
	bool bOpened = session.Open((unsigned short)iPort);
	const std::vector<uint8_t> junk = {0x7F, 0x00, 0x00, 0x00}; // no "connected datagram" bit
	if (bOpened)
		session.Send(junk);
	bool bStalled = bOpened && plugin.WaitForFirst(5000);
	if (bStalled)
	{
		// Paced so the receive thread, which keeps running, takes every one off the socket.
		for (int iBurst = 0; iBurst < 60; iBurst++)
		{
			for (int i = 0; i < 500; i++)
				session.Send(junk);
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
	}
	plugin.Release();
	// Let the update thread work through the queue; done when the count stops moving. It
	// has to start moving first: on a busy machine the thread may not run for a while.
	for (int i = 0; i < 100 && plugin.Count() <= 1; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	unsigned int uiLast = 0;
	for (int i = 0; i < 100; i++)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		unsigned int uiNow = plugin.Count();
		if (uiNow == uiLast)
			break;
		uiLast = uiNow;
	}
	pPeer->Shutdown(0);
	pPeer->DetachPlugin(&plugin);
	RakNet::RakPeerInterface::DestroyInstance(pPeer);

	ASSERT_TRUE(bOpened);
	ASSERT_TRUE(bStalled);
	// The stalled datagram, then at most a full queue of those that waited.
	EXPECT_GT(uiLast, 1u);
	EXPECT_LE(uiLast, 1 + kMaxBufferedDatagrams);
}
