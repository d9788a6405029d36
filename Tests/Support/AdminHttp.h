// AdminHttp: a small HTTP(S) client for the admin API tests. One request a connection
// ("Connection: close"), over plain TCP or TLS (OpenSSL, the certificate not checked: the
// tests make their own). It keeps the session cookie and the anti-forgery token of the
// last login and sends them with every request, as the control room page does.
//
//   AdminHttp http(server.AdminPort());
//   ASSERT_EQ(http.Login("alice", strPassword).iStatus, 200);
//   AdminHttp::Response status = http.Get("/api/status");
//   EXPECT_EQ(status.Json()["playersOnline"], 0);
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class ServerProcess;

class AdminHttp
{
public:
	struct Response
	{
		int iStatus = 0;                            // 0: no answer (connection refused, reset, time-out)
		std::map<std::string, std::string> headers; // lower-case names; repeated ones joined by "\n"
		std::string strBody;
		nlohmann::json Json() const; // discarded value when the body is not JSON
		std::string Header(const std::string& strLowerName) const;
		std::string Error() const; // the "error" text of a JSON error body
	};

	explicit AdminHttp(int iPort, bool bTls = false);

	// Any request. strBody is sent as JSON when not empty. Extra headers as "Name: value".
	Response Request(const std::string& strMethod, const std::string& strPath, const std::string& strBody = "",
	                 const std::vector<std::string>& extraHeaders = {}, int iTimeoutMs = 15000);
	Response Get(const std::string& strPath) { return Request("GET", strPath); }
	Response Post(const std::string& strPath, const nlohmann::json& body = nlohmann::json::object());
	Response Delete(const std::string& strPath) { return Request("DELETE", strPath); }

	// POST /api/login; keeps the cookie and the anti-forgery token on success.
	Response Login(const std::string& strName, const std::string& strPassword, const std::string& strCode = "");
	// Login, then the password change the first login needs; true when both worked.
	bool LoginAndSetPassword(const std::string& strName, const std::string& strOneTimePassword,
	                         const std::string& strNewPassword);

	// Opens a request and returns once the head has arrived, keeping the connection for
	// ReadUntil (server-sent events). False when no head came.
	bool OpenStream(const std::string& strPath, Response* pHead);
	// Reads the open stream until strText has arrived (true) or the time is over.
	bool ReadUntil(const std::string& strText, int iTimeoutMs, std::string* pstrRead);
	void CloseStream();

	void SetBearer(const std::string& strToken) { m_strBearer = strToken; }
	void SetCookie(const std::string& strCookie) { m_strCookie = strCookie; }
	void SetCsrf(const std::string& strCsrf) { m_strCsrf = strCsrf; }
	void SendCsrf(bool bSend) { m_bSendCsrf = bSend; }
	const std::string& Cookie() const { return m_strCookie; }
	const std::string& Csrf() const { return m_strCsrf; }

	~AdminHttp();

private:
	int m_iPort;
	bool m_bTls;
	std::string m_strCookie;
	std::string m_strCsrf;
	std::string m_strBearer;
	bool m_bSendCsrf;
	// The open stream of OpenStream.
	int m_iStreamSocket;
	void* m_pStreamSsl;
	void* m_pStreamContext;
	std::string m_strStreamBuffer;

	std::string BuildRequest(const std::string& strMethod, const std::string& strPath, const std::string& strBody,
	                         const std::vector<std::string>& extraHeaders) const;
	static bool ParseHead(const std::string& strData, Response* pResponse, size_t* psBodyStart);
};

// Runs "./qrvt-server admin <args>" in the server's folder (the one-shot command line)
// and returns its standard output; piExitCode gets the exit status.
std::string RunAdminCommand(const ServerProcess& server, const std::string& strArguments, int* piExitCode = nullptr);
// "admin add NAME ROLE" that way; the one-time password, or the empty text.
std::string AddAdminAccount(const ServerProcess& server, const std::string& strName, const std::string& strRole);
