/*
 * Runs a thread that, until destruction, connects to and at once disconnects from a loopback port
 * every 20 ms, so a listener waiting on that port wakes promptly.
 */
#include "Web/CListenerWake.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
void Knock(int iPort)
{
	int iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (iSocket < 0)
		return;
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons((uint16_t)iPort);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// On loopback a connect ends at once: accepted into the backlog or refused.
	connect(iSocket, (sockaddr*)&address, sizeof(address));
	// Closed whether or not the connect succeeded, since the socket exists either way.
	close(iSocket);
}
} // namespace

CListenerWake::CListenerWake(int iPort)
{
	// Ports outside 1 to 65535 start no thread, so the destructor finds nothing joinable.
	if (iPort <= 0 || iPort > 65535)
		return;
	m_thread = std::thread(
	    [this, iPort]()
	    {
		    while (!m_bStop)
		    {
			    Knock(iPort);
			    std::this_thread::sleep_for(std::chrono::milliseconds(20));
		    }
	    });
}

CListenerWake::~CListenerWake()
{
	m_bStop = true;
	if (m_thread.joinable())
		m_thread.join();
}
