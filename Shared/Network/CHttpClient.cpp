#include "Network/CHttpClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "SharedUtility.h"
#include "TestLimits.h"

// HTTP_REQUEST_TIMEOUT, unless a test run shortened it (TestLimits.h). Read per check
// rather than once, so an in-process test can shorten it for its own requests only.
static unsigned int RequestTimeout()
{
	return (unsigned int)TestLimit("HTTP_TIMEOUT_MS", HTTP_REQUEST_TIMEOUT);
}

CHttpClient::CHttpClient()
    : m_iSocket(-1), m_pHeaderHandlerUserData(nullptr), m_pRecieveHandlerUserData(nullptr), m_pFile(nullptr),
      m_pFileWriteUserData(nullptr)
{
	ResetVars();
}

CHttpClient::~CHttpClient()
{
	if (m_bConnected)
		Disconnect();
}

void CHttpClient::ResetVars()
{
	m_lReceiveTimeout = 1;
	m_bConnected = false;
	m_strHost.clear();
	m_usPort = 80;
	m_status = HTTP_STATUS_NONE;
	m_headerMap.clear();
	m_strPendingHeader.clear();
	m_strData.clear();
	m_lastError = HTTP_ERROR_NONE;
	m_strUserAgent = HTTP_USER_AGENT;
	m_strReferer = HTTP_DEFAULT_REFERER;
	m_ulRequestStart = 0;
	m_bParseHeaders = true;
	m_pfnHeaderHandler = nullptr;
	m_pfnRecieveHandler = nullptr;
	m_pfnFileWriteHandler = nullptr;
}

bool CHttpClient::Connect()
{
	if (m_bConnected)
		Disconnect();

	m_iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

	if (m_iSocket < 0)
	{
		m_iSocket = -1;
		m_lastError = HTTP_ERROR_SOCKET_PREPARE_FAILED;
		return false;
	}

	// getaddrinfo rather than gethostbyname: the resolver's static result buffer would be
	// shared with every other thread that resolves a name.
	addrinfo hints;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo* pResult = nullptr;

	// A host never holds a "/" (a whole URL given as the host): refused without asking
	// the resolver, which could wait for a name server.
	if (m_strHost.IsEmpty() || strchr(m_strHost.Get(), '/') ||
	    getaddrinfo(m_strHost.Get(), nullptr, &hints, &pResult) != 0 || !pResult)
	{
		if (pResult)
			freeaddrinfo(pResult);

		close(m_iSocket);
		m_iSocket = -1;
		m_lastError = HTTP_ERROR_INVALID_HOST;
		return false;
	}

	sockaddr_in address;
	memcpy(&address, pResult->ai_addr, sizeof(address));
	freeaddrinfo(pResult);
	address.sin_port = htons(m_usPort);

	// Connect without blocking and wait a bounded time, so an address that never answers
	// cannot hold the calling thread for the system's (minutes long) connect time-out.
	int iFlags = fcntl(m_iSocket, F_GETFL, 0);
	fcntl(m_iSocket, F_SETFL, iFlags | O_NONBLOCK);
	bool bConnected = false;

	if (connect(m_iSocket, (sockaddr*)&address, sizeof(address)) == 0)
	{
		bConnected = true;
	}
	else if (errno == EINPROGRESS)
	{
		pollfd pfd;
		pfd.fd = m_iSocket;
		pfd.events = POLLOUT;
		pfd.revents = 0;

		if (poll(&pfd, 1, HTTP_CONNECT_TIMEOUT) == 1)
		{
			int iError = 0;
			socklen_t errorLength = sizeof(iError);

			if (getsockopt(m_iSocket, SOL_SOCKET, SO_ERROR, &iError, &errorLength) == 0 && iError == 0)
				bConnected = true;
		}
	}

	if (!bConnected)
	{
		close(m_iSocket);
		m_iSocket = -1;
		m_lastError = HTTP_ERROR_CONNECTION_FAILED;
		return false;
	}

	fcntl(m_iSocket, F_SETFL, iFlags);

	// A peer that stops reading must not hold a send forever.
	timeval sendTimeout;
	sendTimeout.tv_sec = HTTP_SEND_TIMEOUT / 1000;
	sendTimeout.tv_usec = (HTTP_SEND_TIMEOUT % 1000) * 1000;
	setsockopt(m_iSocket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));

	m_bConnected = true;
	return true;
}

void CHttpClient::Disconnect()
{
	if (m_iSocket >= 0)
	{
		close(m_iSocket);
		m_iSocket = -1;
	}

	m_bConnected = false;
}

bool CHttpClient::SendRequest(const std::string& strRequest)
{
	size_t sSent = 0;

	// One request, written whole: a blocking send only returns early when interrupted.
	while (sSent < strRequest.size())
	{
		ssize_t iSent = send(m_iSocket, strRequest.data() + sSent, strRequest.size() - sSent, MSG_NOSIGNAL);

		if (iSent < 0 && errno == EINTR)
			continue;

		if (iSent <= 0)
		{
			Disconnect();
			m_lastError = HTTP_ERROR_SEND_FAILED;
			return false;
		}

		sSent += (size_t)iSent;
	}

	return true;
}

bool CHttpClient::Get(String strPath)
{
	if (!Connect())
		return false;

	m_headerMap.clear();
	m_strPendingHeader.clear();
	m_strData.clear();

	String strRequest("GET %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\r\nReferer: %s\r\nConnection: close\r\n\r\n",
	                  strPath, m_strHost, m_strUserAgent, m_strReferer);

	if (!SendRequest(strRequest.GetStdString()))
		return false;

	m_status = HTTP_STATUS_GET_DATA;
	m_ulRequestStart = SharedUtility::GetTime();
	return true;
}

bool CHttpClient::Post(bool bHasResponse, String strPath, String strData, String strContentType)
{
	if (!Connect())
		return false;

	m_headerMap.clear();
	m_strPendingHeader.clear();
	m_strData.clear();

	// Built piece by piece, not through one format, so a long body is never cut.
	std::string strRequest;
	strRequest += "POST ";
	strRequest += strPath.GetStdString();
	strRequest += " HTTP/1.0\r\nHost: ";
	strRequest += m_strHost.GetStdString();
	strRequest += "\r\nUser-Agent: ";
	strRequest += m_strUserAgent.GetStdString();
	strRequest += "\r\nReferer: ";
	strRequest += m_strReferer.GetStdString();
	strRequest += "\r\nContent-Type: ";
	strRequest += strContentType.GetStdString();
	strRequest += "\r\nContent-Length: ";
	strRequest += std::to_string(strData.GetLength());
	strRequest += "\r\nConnection: close\r\n\r\n";
	strRequest += strData.GetStdString();

	if (!SendRequest(strRequest))
		return false;

	if (bHasResponse)
	{
		m_status = HTTP_STATUS_GET_DATA;
		m_ulRequestStart = SharedUtility::GetTime();
	}
	else
	{
		Disconnect();
	}

	return true;
}

void CHttpClient::Process()
{
	if (m_ulRequestStart != 0 && (unsigned int)(SharedUtility::GetTime() - m_ulRequestStart) > (RequestTimeout() - 1))
	{
		m_status = HTTP_STATUS_NONE;
		m_lastError = HTTP_ERROR_REQUEST_TIMEOUT;
		m_ulRequestStart = 0;
		Disconnect();
		return;
	}

	if (m_status != HTTP_STATUS_GET_DATA)
		return;

	// Wait for data at most HTTP_READ_WAIT, and never past the request time-out; when
	// nothing came, the request stays open and a later call checks the time-out again.
	unsigned int uiElapsed = (unsigned int)(SharedUtility::GetTime() - m_ulRequestStart);
	int iWait = HTTP_READ_WAIT;
	unsigned int uiTimeout = RequestTimeout();

	if (uiElapsed < uiTimeout && (uiTimeout - uiElapsed) < (unsigned int)iWait)
		iWait = (int)(uiTimeout - uiElapsed);

	pollfd pfd;
	pfd.fd = m_iSocket;
	pfd.events = POLLIN;
	pfd.revents = 0;
	int iReady = poll(&pfd, 1, iWait);

	if (iReady == 0 || (iReady < 0 && errno == EINTR))
		return;

	char szBuffer[HTTP_RECEIVE_BUFFER_SIZE];
	ssize_t iReceived = (iReady < 0) ? -1 : recv(m_iSocket, szBuffer, sizeof(szBuffer), 0);

	if (iReceived < 0 && iReady > 0 && (errno == EINTR || errno == EAGAIN))
		return;

	if (iReceived <= 0)
	{
		// A response that ended before its header block did is all body.
		if (m_headerMap.empty() && !m_strPendingHeader.empty())
		{
			std::string strRest;
			strRest.swap(m_strPendingHeader);
			ParseHeaders(strRest);

			if (!strRest.empty())
				Deliver(strRest.data(), (unsigned int)strRest.size());
		}

		m_status = HTTP_STATUS_GOT_DATA;
		m_ulRequestStart = 0;
		Disconnect();
		return;
	}

	if (!m_headerMap.empty())
	{
		Deliver(szBuffer, (unsigned int)iReceived);
		return;
	}

	// The header block may arrive in several reads: keep the bytes until it is complete,
	// so header lines never end up in the body.
	m_strPendingHeader.append(szBuffer, (size_t)iReceived);

	if (m_strPendingHeader.find("\r\n\r\n") == std::string::npos && m_strPendingHeader.size() < HTTP_MAX_HEADER_SIZE)
		return;

	std::string strChunk;
	strChunk.swap(m_strPendingHeader);
	ParseHeaders(strChunk);

	if (!strChunk.empty())
		Deliver(strChunk.data(), (unsigned int)strChunk.size());
}

void CHttpClient::ParseHeaders(std::string& strChunk)
{
	if (m_bParseHeaders)
	{
		unsigned int uiStatusCode = 0;
		unsigned int uiContentLength = 0;

		// The status code follows the protocol version and its space ("HTTP/1.0 ").
		if (strChunk.size() > 9)
			uiStatusCode = (unsigned int)atoi(strChunk.substr(9, 12).c_str());

		size_t sContentLength = strChunk.find("Content-Length:");

		if (sContentLength != std::string::npos)
		{
			size_t sValue = sContentLength + strlen("Content-Length:") + 1;

			if (sValue < strChunk.size())
			{
				size_t sEnd = strChunk.find("\r\n", sValue);
				uiContentLength = (unsigned int)atoi(
				    strChunk.substr(sValue, sEnd == std::string::npos ? std::string::npos : sEnd - sValue).c_str());
			}
		}

		if (m_pfnHeaderHandler)
			m_pfnHeaderHandler(uiStatusCode, uiContentLength, m_pHeaderHandlerUserData);
	}

	size_t sHeaderEnd = strChunk.find("\r\n\r\n");
	size_t sHeaderSize = (sHeaderEnd == std::string::npos) ? 0 : sHeaderEnd + 4;
	strChunk.erase(0, sHeaderSize);
	m_headerMap[String("HeaderSize")] = String("%u", (unsigned int)sHeaderSize);
}

void CHttpClient::Deliver(const char* szData, unsigned int uiSize)
{
	bool bKeep = false;

	if (m_pfnRecieveHandler)
	{
		bKeep = m_pfnRecieveHandler(szData, uiSize, m_pRecieveHandlerUserData);
	}
	else if (m_pFile)
	{
		fwrite(szData, 1, uiSize, m_pFile);

		if (m_pfnFileWriteHandler)
			m_pfnFileWriteHandler(uiSize, m_pFileWriteUserData);
	}
	else
	{
		bKeep = true;
	}

	if (bKeep)
	{
		// Appended byte for byte: the body may hold zero bytes.
		size_t sOldLength = m_strData.GetLength();
		m_strData.Resize(sOldLength + uiSize);
		memcpy(m_strData.GetData() + sOldLength, szData, uiSize);
	}
}

String CHttpClient::GetLastErrorString()
{
	switch (m_lastError)
	{
		case HTTP_ERROR_SOCKET_PREPARE_FAILED:
			return "Failed to prepare socket";
		case HTTP_ERROR_INVALID_HOST:
			return "Invalid host";
		case HTTP_ERROR_IOCTL_FAILED:
			return "IoCtl failed";
		case HTTP_ERROR_CONNECTION_FAILED:
			return "Connection failed";
		case HTTP_ERROR_SEND_FAILED:
			return "Send failed";
		case HTTP_ERROR_REQUEST_TIMEOUT:
			return "Request timed out";
		case HTTP_ERROR_NO_HEADER:
			return "No header";
		default:
			break;
	}

	return "Unknown";
}

void CHttpClient::Reset()
{
	if (m_bConnected)
		Disconnect();

	m_status = HTTP_STATUS_NONE;
	m_ulRequestStart = 0;
	m_pFile = nullptr;
}
