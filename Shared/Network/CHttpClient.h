// CHttpClient: a small HTTP/1.0 client over one plain TCP socket.
//
// One GET or POST per connection; every request says "Connection: close" and the body
// ends when the server closes. The caller sets host and port, sends with Get or Post and
// then calls Process repeatedly: each call does at most one read of up to 8192 bytes.
// No call blocks for long: the connect is bounded (HTTP_CONNECT_TIMEOUT), and each read
// waits at most HTTP_READ_WAIT for data, so a silent server ends in "Request timed out"
// 30 seconds after the request was sent. An instance is used by one thread at a time.
#pragma once

#include <cstdio>
#include <map>

#include "CString.h"

#define HTTP_USER_AGENT "Quorvant/1.0"
// The web address of the master list, sent as "Referer:". This project runs no public
// master list, so the default referer is empty.
#define HTTP_DEFAULT_REFERER ""
#define HTTP_RECEIVE_BUFFER_SIZE 8192
#define HTTP_REQUEST_TIMEOUT 30000
#define HTTP_CONNECT_TIMEOUT 10000
#define HTTP_SEND_TIMEOUT 10000
#define HTTP_READ_WAIT 1000
// A header block that has not ended within this many bytes is taken as body.
#define HTTP_MAX_HEADER_SIZE 65536

enum eHttpStatus
{
	HTTP_STATUS_NONE = 0,
	HTTP_STATUS_INVALID = 1,
	HTTP_STATUS_GET_DATA = 2,
	HTTP_STATUS_GOT_DATA = 3
};

enum eHttpError
{
	HTTP_ERROR_NONE = 0,
	HTTP_ERROR_SOCKET_PREPARE_FAILED = 1,
	HTTP_ERROR_INVALID_HOST = 2,
	HTTP_ERROR_IOCTL_FAILED = 3,
	HTTP_ERROR_CONNECTION_FAILED = 4,
	HTTP_ERROR_SEND_FAILED = 5,
	HTTP_ERROR_REQUEST_TIMEOUT = 6,
	HTTP_ERROR_NO_HEADER = 7
};

typedef void (*HeaderHandler_t)(unsigned int uiStatusCode, unsigned int uiContentLength, void* pUserData);
// True keeps the bytes in the data buffer as well.
typedef bool (*RecieveHandler_t)(const char* szData, unsigned int uiDataSize, void* pUserData);
typedef void (*FileWriteHandler_t)(unsigned int uiBytesWritten, void* pUserData);

class CHttpClient
{
public:
	CHttpClient();

	// Stored for callers; the socket's waits are bounded by the constants above instead.
	virtual void SetReceiveTimeout(long lReceiveTimeout) { m_lReceiveTimeout = (int)lReceiveTimeout; }
	virtual long GetReceiveTimeout() { return m_lReceiveTimeout; }
	virtual bool IsConnected() { return m_bConnected; }
	virtual bool IsInvalid() { return m_status == HTTP_STATUS_INVALID; }
	virtual bool GettingData() { return m_status == HTTP_STATUS_GET_DATA; }
	virtual bool GotData() { return m_status == HTTP_STATUS_GOT_DATA; }
	virtual bool IsBusy() { return m_status == HTTP_STATUS_GET_DATA; }
	virtual String* GetData() { return &m_strData; }
	virtual eHttpError GetLastError() { return m_lastError; }
	virtual void SetUserAgent(String strUserAgent) { m_strUserAgent = strUserAgent; }
	virtual String GetUserAgent() { return m_strUserAgent; }
	virtual void SetReferer(String strReferer) { m_strReferer = strReferer; }
	virtual String GetReferer() { return m_strReferer; }
	virtual void SetHost(String strHost) { m_strHost = strHost; }
	virtual String GetHost() { return m_strHost; }
	virtual void SetPort(unsigned short usPort) { m_usPort = usPort; }
	virtual unsigned short GetPort() { return m_usPort; }
	// Sends a GET for the path; false (with the error set, no socket left open) when not sent.
	virtual bool Get(String strPath);
	// Sends a POST; without a response the connection is closed right after sending.
	virtual bool Post(bool bHasResponse, String strPath, String strData = "", String strContentType = "text/plain");
	// Advances the current request by at most one read.
	virtual void Process();
	virtual String GetLastErrorString();
	virtual void SetHeaderHandler(HeaderHandler_t pfnHeaderHandler, void* pUserData)
	{
		m_pfnHeaderHandler = pfnHeaderHandler;
		m_pHeaderHandlerUserData = pUserData;
	}
	virtual void SetReceiveHandle(RecieveHandler_t pfnRecieveHandler, void* pUserData)
	{
		m_pfnRecieveHandler = pfnRecieveHandler;
		m_pRecieveHandlerUserData = pUserData;
	}
	// Disconnects, status HTTP_STATUS_NONE, no file; data, headers and handlers stay.
	virtual void Reset();
	virtual void ShouldParseHeaders(bool bParseHeaders) { m_bParseHeaders = bParseHeaders; }
	// The file is not owned; the caller closes it.
	virtual void SetFile(FILE* pFile) { m_pFile = pFile; }
	virtual void SetFileWriteHandler(FileWriteHandler_t pfnFileWriteHandler, void* pUserData)
	{
		m_pfnFileWriteHandler = pfnFileWriteHandler;
		m_pFileWriteUserData = pUserData;
	}
	// Declared after every other virtual operation: the operations above keep their
	// fixed table slots (0 to 26), and the destructor's entries come after them.
	virtual ~CHttpClient();

	const std::map<String, String>& GetHeaders() const { return m_headerMap; }

private:
	int m_iSocket;
	int m_lReceiveTimeout;
	bool m_bConnected;
	String m_strHost;
	unsigned short m_usPort;
	eHttpStatus m_status;
	std::map<String, String> m_headerMap;
	// Bytes of a header block that has not ended yet.
	std::string m_strPendingHeader;
	String m_strData;
	eHttpError m_lastError;
	String m_strUserAgent;
	String m_strReferer;
	unsigned int m_ulRequestStart;
	bool m_bParseHeaders;
	HeaderHandler_t m_pfnHeaderHandler;
	void* m_pHeaderHandlerUserData;
	RecieveHandler_t m_pfnRecieveHandler;
	void* m_pRecieveHandlerUserData;
	FILE* m_pFile;
	FileWriteHandler_t m_pfnFileWriteHandler;
	void* m_pFileWriteUserData;

	void ResetVars();
	bool Connect();
	void Disconnect();
	bool SendRequest(const std::string& strRequest);
	// Handles the status line and headers of a complete header block at the start of
	// the chunk and removes the block from it.
	void ParseHeaders(std::string& strChunk);
	void Deliver(const char* szData, unsigned int uiSize);
};
