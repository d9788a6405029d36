#include "CLoadRing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
// Completions of sends carry this bit in their user data; receives carry their tag.
const uint64_t SEND_FLAG = 1ull << 63;
const unsigned int BUFFER_GROUP = 0;
// The user data of a cancellation: a send flag with no slot behind it.
const uint64_t CANCEL_SLOT = 0xFFFFFFFFull;
} // namespace

CLoadRing::~CLoadRing()
{
	if (m_bOpen)
		io_uring_queue_exit(&m_ring);
	free(m_pBufferRing);
}

bool CLoadRing::Open()
{
	if (m_bOpen)
		return true;
	// Completions are put together when this thread asks for them, not pushed to it as
	// they happen: a sender to these sockets (the server) then pays no extra wake-up.
	io_uring_params params{};
	params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
	if (io_uring_queue_init_params(RING_ENTRIES, &m_ring, &params) != 0)
		return false;
	m_bOpen = true;

	// The buffers the kernel picks from for every receive, handed back after each datagram.
	void* pRing = nullptr;
	if (posix_memalign(&pRing, 4096, BUFFERS * sizeof(io_uring_buf)) != 0)
		return false;
	m_pBufferRing = (io_uring_buf_ring*)pRing;
	io_uring_buf_ring_init(m_pBufferRing);
	io_uring_buf_reg registration{};
	registration.ring_addr = (unsigned long)m_pBufferRing;
	registration.ring_entries = BUFFERS;
	registration.bgid = BUFFER_GROUP;
	if (io_uring_register_buf_ring(&m_ring, &registration, 0) != 0)
	{
		io_uring_queue_exit(&m_ring);
		m_bOpen = false;
		return false;
	}
	m_buffers.resize((size_t)BUFFERS * BUFFER_BYTES);
	for (unsigned int i = 0; i < BUFFERS; i++)
		io_uring_buf_ring_add(m_pBufferRing, m_buffers.data() + (size_t)i * BUFFER_BYTES, BUFFER_BYTES,
		                      (unsigned short)i, io_uring_buf_ring_mask(BUFFERS), (int)i);
	io_uring_buf_ring_advance(m_pBufferRing, BUFFERS);

	m_slots.resize((size_t)SEND_SLOTS * SLOT_BYTES);
	for (unsigned int i = 0; i < SEND_SLOTS; i++)
		m_freeSlots.push_back(SEND_SLOTS - 1 - i);
	return true;
}

io_uring_sqe* CLoadRing::NextEntry()
{
	io_uring_sqe* pEntry = io_uring_get_sqe(&m_ring);
	if (!pEntry)
	{
		// The queue is full: hand it to the kernel and take a fresh one.
		io_uring_submit(&m_ring);
		pEntry = io_uring_get_sqe(&m_ring);
	}
	return pEntry;
}

void CLoadRing::Receive(int iSocket, uint64_t ulTag)
{
	io_uring_sqe* pEntry = NextEntry();
	if (!pEntry)
		return;
	io_uring_prep_recv_multishot(pEntry, iSocket, nullptr, 0, 0);
	pEntry->flags |= IOSQE_BUFFER_SELECT;
	pEntry->buf_group = BUFFER_GROUP;
	io_uring_sqe_set_data64(pEntry, ulTag & ~SEND_FLAG);
}

void CLoadRing::Cancel(int iSocket)
{
	io_uring_sqe* pEntry = NextEntry();
	if (!pEntry)
		return;
	io_uring_prep_cancel_fd(pEntry, iSocket, 0);
	io_uring_sqe_set_data64(pEntry, SEND_FLAG | CANCEL_SLOT);
}

bool CLoadRing::Send(int iSocket, const uint8_t* pData, size_t sBytes)
{
	if (m_freeSlots.empty() || sBytes > SLOT_BYTES)
		return false;
	io_uring_sqe* pEntry = NextEntry();
	if (!pEntry)
		return false;
	unsigned int uiSlot = m_freeSlots.back();
	m_freeSlots.pop_back();
	uint8_t* pSlot = m_slots.data() + (size_t)uiSlot * SLOT_BYTES;
	memcpy(pSlot, pData, sBytes);
	io_uring_prep_send(pEntry, iSocket, pSlot, sBytes, 0);
	io_uring_sqe_set_data64(pEntry, SEND_FLAG | uiSlot);
	return true;
}

void CLoadRing::Run(int iWaitMs, ILoadDatagramSink& sink)
{
	__kernel_timespec wait{};
	wait.tv_sec = iWaitMs / 1000;
	wait.tv_nsec = (long long)(iWaitMs % 1000) * 1000000;
	// Datagrams keep coming while a crowd runs: waking for a batch of them (or at the end of
	// the wait) costs one wake-up for many instead of one each.
	io_uring_cqe* pFirst = nullptr;
	int iResult = io_uring_submit_and_wait_timeout(&m_ring, &pFirst, iWaitMs > 0 ? WAKE_BATCH : 1, &wait, nullptr);
	if (iResult < 0 && iResult != -ETIME && iResult != -EINTR)
		return;

	std::vector<uint64_t> stopped;
	unsigned int uiHead = 0, uiSeen = 0, uiReturned = 0;
	io_uring_cqe* pCompletion = nullptr;
	io_uring_for_each_cqe(&m_ring, uiHead, pCompletion)
	{
		uiSeen++;
		uint64_t ulData = io_uring_cqe_get_data64(pCompletion);
		if (ulData & SEND_FLAG)
		{
			if ((ulData & ~SEND_FLAG) != CANCEL_SLOT)
				m_freeSlots.push_back((unsigned int)(ulData & ~SEND_FLAG));
			continue;
		}
		if (pCompletion->flags & IORING_CQE_F_BUFFER)
		{
			unsigned int uiBuffer = pCompletion->flags >> IORING_CQE_BUFFER_SHIFT;
			uint8_t* pBuffer = m_buffers.data() + (size_t)uiBuffer * BUFFER_BYTES;
			if (pCompletion->res > 0)
				sink.OnDatagram(ulData, pBuffer, (size_t)pCompletion->res);
			io_uring_buf_ring_add(m_pBufferRing, pBuffer, BUFFER_BYTES, (unsigned short)uiBuffer,
			                      io_uring_buf_ring_mask(BUFFERS), (int)uiReturned++);
		}
		if (!(pCompletion->flags & IORING_CQE_F_MORE))
			stopped.push_back(ulData);
	}
	io_uring_cq_advance(&m_ring, uiSeen);
	io_uring_buf_ring_advance(m_pBufferRing, (int)uiReturned);
	for (uint64_t ulTag : stopped)
		sink.OnReceiveStopped(ulTag);
}
