/*
 * A test client for the server's admin HTTP interface on loopback, over plain TCP or TLS. Each
 * Request opens a fresh connection and sends a request carrying the stored cookie, CSRF token and
 * bearer token. It reads until the server closes or the deadline passes, then parses the status
 * line and headers. Login stores the session cookie and CSRF token, so later requests carry them.
 * OpenStream instead keeps one connection in the object's stream members, ReadUntil grows a shared
 * buffer from it, and CloseStream, also run by the destructor, releases it; two free functions
 * drive the server's admin command line.
 */
#include "Support/AdminHttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/ServerProcess.h"

namespace
{
typedef std::chrono::steady_clock Clock;

// Returns a connected socket or -1; a failed connect closes the socket so no descriptor is left
// open.
int ConnectLoopback(int iPort)
{
	int iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (iSocket < 0)
		return -1;
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons((unsigned short)iPort);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(iSocket, (sockaddr*)&address, sizeof(address)) != 0)
	{
		close(iSocket);
		return -1;
	}
	return iSocket;
}

// One connection, plain or TLS.
struct SConnection
{
	int iSocket = -1;
	SSL_CTX* pContext = nullptr;
	SSL* pSsl = nullptr;

	bool Open(int iPort, bool bTls)
	{
		iSocket = ConnectLoopback(iPort);
		// A plain connection needs only the socket. On a TLS failure the context or session may
		// already exist, and Open leaves them for Close to free.
		if (iSocket < 0 || !bTls)
			return iSocket >= 0;
		pContext = SSL_CTX_new(TLS_client_method());
		pSsl = pContext ? SSL_new(pContext) : nullptr;
		if (!pSsl)
			return false;
		SSL_set_fd(pSsl, iSocket);
		return SSL_connect(pSsl) == 1;
	}

	bool Send(const std::string& strData)
	{
		size_t sSent = 0;
		while (sSent < strData.size())
		{
			// Both calls may write fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a
			// closed peer into an error return instead of a SIGPIPE.
			int iSent = pSsl ? SSL_write(pSsl, strData.data() + sSent, (int)(strData.size() - sSent))
			                 : (int)send(iSocket, strData.data() + sSent, strData.size() - sSent, MSG_NOSIGNAL);
			if (iSent <= 0)
				return false;
			sSent += (size_t)iSent;
		}
		return true;
	}

	// Appends what arrives within the time; false at the end of the stream or an error.
	bool Receive(std::string* pstrData, int iTimeoutMs)
	{
		// TLS may already hold decrypted bytes read from the socket, which poll cannot see, so
		// polling is skipped while SSL_pending reports data.
		if (!(pSsl && SSL_pending(pSsl) > 0))
		{
			pollfd poller = {iSocket, POLLIN, 0};
			int iReady = poll(&poller, 1, iTimeoutMs);
			// A timeout returns true with nothing appended, so callers keep waiting; a poll error
			// returns false.
			if (iReady <= 0)
				return iReady == 0;
		}
		char szBuffer[16384];
		int iRead =
		    pSsl ? SSL_read(pSsl, szBuffer, sizeof(szBuffer)) : (int)recv(iSocket, szBuffer, sizeof(szBuffer), 0);
		// 0 is the end of the stream, which the server sends after one response because requests
		// ask for Connection: close.
		if (iRead <= 0)
			return false;
		pstrData->append(szBuffer, (size_t)iRead);
		return true;
	}

	// Fields are reset after freeing, so a second Close does nothing.
	void Close()
	{
		if (pSsl)
			SSL_free(pSsl);
		if (pContext)
			SSL_CTX_free(pContext);
		if (iSocket >= 0)
			close(iSocket);
		pSsl = nullptr;
		pContext = nullptr;
		iSocket = -1;
	}
};
} // namespace

nlohmann::json AdminHttp::Response::Json() const
{
	// Parsing with exceptions disabled: a body that is not JSON yields a discarded value, not a
	// throw.
	return nlohmann::json::parse(strBody, nullptr, false);
}

std::string AdminHttp::Response::Header(const std::string& strLowerName) const
{
	// ParseHead lowercases header names, so the caller must pass a lowercase name; a missing
	// header gives an empty string.
	auto it = headers.find(strLowerName);
	return it == headers.end() ? std::string() : it->second;
}

std::string AdminHttp::Response::Error() const
{
	nlohmann::json body = Json();
	return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
	                                                                               : std::string();
}

AdminHttp::AdminHttp(int iPort, bool bTls)
    : m_iPort(iPort), m_bTls(bTls), m_bSendCsrf(true), m_iStreamSocket(-1), m_pStreamSsl(nullptr),
      m_pStreamContext(nullptr)
{
}

AdminHttp::~AdminHttp()
{
	CloseStream();
}

std::string AdminHttp::BuildRequest(const std::string& strMethod, const std::string& strPath,
                                    const std::string& strBody, const std::vector<std::string>& extraHeaders) const
{
	// Connection: close lets Request treat the end of the stream as the end of the body.
	std::string strRequest = strMethod + " " + strPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_iPort) +
	                         "\r\nConnection: close\r\n";
	if (!m_strCookie.empty())
		strRequest += "Cookie: qrvt_admin=" + m_strCookie + "\r\n";
	// m_bSendCsrf can withhold the header even while a token is held.
	if (!m_strCsrf.empty() && m_bSendCsrf)
		strRequest += "X-CSRF-Token: " + m_strCsrf + "\r\n";
	if (!m_strBearer.empty())
		strRequest += "Authorization: Bearer " + m_strBearer + "\r\n";
	bool bContentType = false;
	for (const std::string& strHeader : extraHeaders)
	{
		strRequest += strHeader + "\r\n";
		// rfind at position 0 is a prefix test, so a caller's Content-Type (exact case) suppresses
		// the JSON default.
		bContentType = bContentType || strHeader.rfind("Content-Type:", 0) == 0;
	}
	if (!strBody.empty())
	{
		if (!bContentType)
			strRequest += "Content-Type: application/json\r\n";
		strRequest += "Content-Length: " + std::to_string(strBody.size()) + "\r\n";
	}
	else if (strMethod == "POST" || strMethod == "DELETE")
		strRequest += "Content-Length: 0\r\n";
	return strRequest + "\r\n" + strBody;
}

bool AdminHttp::ParseHead(const std::string& strData, Response* pResponse, size_t* psBodyStart)
{
	size_t sEnd = strData.find("\r\n\r\n");
	// The status comes from offset 9, so "HTTP/1.1 403 Forbidden" gives 403. Data without the full
	// head or from another protocol version fails here.
	if (sEnd == std::string::npos || strData.compare(0, 9, "HTTP/1.1 ") != 0)
		return false;
	pResponse->iStatus = atoi(strData.c_str() + 9);
	// Starts after the status line.
	size_t sLine = strData.find("\r\n") + 2;
	while (sLine < sEnd)
	{
		size_t sLineEnd = strData.find("\r\n", sLine);
		std::string strLine = strData.substr(sLine, sLineEnd - sLine);
		size_t sColon = strLine.find(':');
		if (sColon != std::string::npos)
		{
			std::string strName = strLine.substr(0, sColon);
			for (char& c : strName)
				c = (char)tolower((unsigned char)c);
			std::string strValue = strLine.substr(sColon + 1);
			strValue.erase(0, strValue.find_first_not_of(' '));
			std::string& strStored = pResponse->headers[strName];
			// Repeated headers are joined with newlines; two Set-Cookie lines become "a=1\nb=2".
			strStored += (strStored.empty() ? "" : "\n") + strValue;
		}
		sLine = sLineEnd + 2;
	}
	*psBodyStart = sEnd + 4;
	return true;
}

AdminHttp::Response AdminHttp::Request(const std::string& strMethod, const std::string& strPath,
                                       const std::string& strBody, const std::vector<std::string>& extraHeaders,
                                       int iTimeoutMs)
{
	Response response;
	SConnection connection;
	// A failed connect or send returns the default-constructed Response untouched.
	if (!connection.Open(m_iPort, m_bTls) || !connection.Send(BuildRequest(strMethod, strPath, strBody, extraHeaders)))
	{
		connection.Close();
		return response;
	}
	std::string strData;
	Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
	// Reads in 100 ms slices; an empty slice continues, while the end of the stream, an error or
	// the deadline ends the loop.
	while (Clock::now() < deadline && connection.Receive(&strData, 100))
	{
	}
	connection.Close();
	size_t sBody = 0;
	if (!ParseHead(strData, &response, &sBody))
	{
		// Marks data without a parsable head as status 0.
		response.iStatus = 0;
		return response;
	}
	response.strBody = strData.substr(sBody);
	return response;
}

AdminHttp::Response AdminHttp::Post(const std::string& strPath, const nlohmann::json& body)
{
	return Request("POST", strPath, body.dump());
}

AdminHttp::Response AdminHttp::Login(const std::string& strName, const std::string& strPassword,
                                     const std::string& strCode)
{
	nlohmann::json body = {{"name", strName}, {"password", strPassword}};
	if (!strCode.empty())
		body["code"] = strCode;
	Response response = Post("/api/login", body);
	if (response.iStatus == 200)
	{
		std::string strCookie = response.Header("set-cookie");
		size_t sStart = strCookie.find("qrvt_admin=");
		if (sStart != std::string::npos)
		{
			// 11 is the length of "qrvt_admin=". Without a following ';', find gives npos and
			// substr takes the rest of the header.
			sStart += 11;
			m_strCookie = strCookie.substr(sStart, strCookie.find(';', sStart) - sStart);
		}
		nlohmann::json json = response.Json();
		if (json.is_object() && json.contains("csrf"))
			m_strCsrf = json["csrf"].get<std::string>();
	}
	return response;
}

bool AdminHttp::LoginAndSetPassword(const std::string& strName, const std::string& strOneTimePassword,
                                    const std::string& strNewPassword)
{
	if (Login(strName, strOneTimePassword).iStatus != 200)
		return false;
	// The password change relies on the cookie and CSRF token Login has just stored.
	return Post("/api/password", {{"old", strOneTimePassword}, {"new", strNewPassword}}).iStatus == 200;
}

bool AdminHttp::OpenStream(const std::string& strPath, Response* pHead)
{
	CloseStream();
	// The heap connection only carries the handles into the members; SConnection has no
	// destructor, so deleting it closes nothing.
	SConnection* pConnection = new SConnection();
	if (!pConnection->Open(m_iPort, m_bTls) || !pConnection->Send(BuildRequest("GET", strPath, "", {})))
	{
		pConnection->Close();
		delete pConnection;
		return false;
	}
	m_iStreamSocket = pConnection->iSocket;
	m_pStreamSsl = pConnection->pSsl;
	m_pStreamContext = pConnection->pContext;
	delete pConnection;
	m_strStreamBuffer.clear();
	std::string strRead;
	// The head may arrive with the first stream bytes. After parsing, erasing the head leaves only
	// body bytes buffered. On failure the stream stays open until CloseStream.
	if (!ReadUntil("\r\n\r\n", 15000, &strRead))
		return false;
	size_t sBody = 0;
	if (!ParseHead(m_strStreamBuffer, pHead, &sBody))
		return false;
	m_strStreamBuffer.erase(0, sBody);
	return true;
}

bool AdminHttp::ReadUntil(const std::string& strText, int iTimeoutMs, std::string* pstrRead)
{
	// A borrowed wrapper without the context. It is not closed here, so the members keep
	// ownership.
	SConnection connection;
	connection.iSocket = m_iStreamSocket;
	connection.pSsl = (SSL*)m_pStreamSsl;
	Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
	// Text already buffered satisfies the call without reading. The whole buffer is returned and
	// nothing is consumed, so a later call finds the same text again.
	bool bFound = m_strStreamBuffer.find(strText) != std::string::npos;
	while (!bFound && Clock::now() < deadline && connection.Receive(&m_strStreamBuffer, 100))
		bFound = m_strStreamBuffer.find(strText) != std::string::npos;
	*pstrRead = m_strStreamBuffer;
	return bFound;
}

void AdminHttp::CloseStream()
{
	// Rebuilds a connection from the members to reuse Close. Resetting them makes repeat calls and
	// the destructor no-ops.
	SConnection connection;
	connection.iSocket = m_iStreamSocket;
	connection.pSsl = (SSL*)m_pStreamSsl;
	connection.pContext = (SSL_CTX*)m_pStreamContext;
	connection.Close();
	m_iStreamSocket = -1;
	m_pStreamSsl = nullptr;
	m_pStreamContext = nullptr;
}

std::string RunAdminCommand(const ServerProcess& server, const std::string& strArguments, int* piExitCode)
{
	// Runs in the server's directory with stderr merged into the output; strArguments reach the
	// shell unquoted.
	std::string strCommand = "cd '" + server.Dir() + "' && ./qrvt-server admin " + strArguments + " 2>&1";
	std::string strOutput;
	FILE* pPipe = popen(strCommand.c_str(), "r");
	if (!pPipe)
		return strOutput;
	char szBuffer[4096];
	size_t sRead;
	while ((sRead = fread(szBuffer, 1, sizeof(szBuffer), pPipe)) > 0)
		strOutput.append(szBuffer, sRead);
	int iStatus = pclose(pPipe);
	if (piExitCode)
		*piExitCode = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
	return strOutput;
}

std::string AddAdminAccount(const ServerProcess& server, const std::string& strName, const std::string& strRole)
{
	std::string strOutput = RunAdminCommand(server, "add " + strName + " " + strRole);
	const std::string strMarker = "one-time password: ";
	size_t sAt = strOutput.find(strMarker);
	if (sAt == std::string::npos)
		return std::string();
	sAt += strMarker.size();
	// The rest of the line after the marker, or empty when the marker is absent.
	return strOutput.substr(sAt, strOutput.find('\n', sAt) - sAt);
}
