// CLoadRing: the load tool's sockets served through one io_uring.
//
// Every client socket has a multishot receive into buffers the ring provides, and sends are
// queued and submitted together, so one pass of the crowd's loop costs one system call for
// all its clients instead of one per datagram. Open fails where the kernel has no io_uring
// (or forbids it); the crowd then reads its sockets one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <liburing.h>

// Receives each datagram the ring read, with the tag its socket was armed with, and the end
// of a socket's reading (the ring ran out of buffers or the socket failed): arm it again to
// go on.
class ILoadDatagramSink
{
public:
	virtual ~ILoadDatagramSink() {}
	virtual void OnDatagram(uint64_t ulTag, const uint8_t* pData, size_t sBytes) = 0;
	virtual void OnReceiveStopped(uint64_t ulTag) = 0;
};

class CLoadRing
{
public:
	CLoadRing() = default;
	~CLoadRing();
	CLoadRing(const CLoadRing&) = delete;
	CLoadRing& operator=(const CLoadRing&) = delete;

	bool Open();
	bool IsOpen() const { return m_bOpen; }
	// Reads every datagram of the socket from now on, reporting it with ulTag (below 2^63).
	void Receive(int iSocket, uint64_t ulTag);
	// Stops reading the socket (before it is closed).
	void Cancel(int iSocket);
	// Queues a copy of the datagram; false when every send slot is taken (send it directly).
	bool Send(int iSocket, const uint8_t* pData, size_t sBytes);
	// Submits what is queued, waits up to iWaitMs for a batch of completions, and hands
	// every datagram read to the sink.
	void Run(int iWaitMs, ILoadDatagramSink& sink);

private:
	static const unsigned int RING_ENTRIES = 4096;
	static const unsigned int BUFFERS = 4096; // a power of two, as the buffer ring needs
	static const unsigned int BUFFER_BYTES = 2048;
	static const unsigned int SEND_SLOTS = 4096;
	static const unsigned int SLOT_BYTES = 1500;
	static const unsigned int WAKE_BATCH = 128; // completions a wait may gather before it ends

	io_uring m_ring{};
	bool m_bOpen = false;
	io_uring_buf_ring* m_pBufferRing = nullptr;
	std::vector<uint8_t> m_buffers;
	std::vector<uint8_t> m_slots;
	std::vector<unsigned int> m_freeSlots;

	io_uring_sqe* NextEntry();
};
