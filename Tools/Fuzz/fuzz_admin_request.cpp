// The admin service's request reading and its one dispatch path: the input is split into
// a method, a path with a query, headers and a body, read by CAdminRequest (path match,
// query, cookie, bearer token, JSON body) and dispatched through CAdminService::Dispatch
// with or without a valid session. No listener runs (the service has no account at
// construction); the main thread's hand-over is served by a thread of the harness.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "Admin/CAdminRequest.h"
#include "Admin/CAdminRoutes.h"
#include "Admin/CAdminSecrets.h"
#include "Admin/CAdminService.h"
#include "FuzzCore.h"

namespace
{
CAdminService* pService = nullptr;
std::string strSessionToken;
std::string strCsrf;

void Start()
{
	char szDir[] = "/tmp/qrvt-fuzz-admin-XXXXXX";
	if (!mkdtemp(szDir) || chdir(szDir) != 0)
		abort();
	CAdminSecrets::Initialise();
	pService = new CAdminService(std::nullopt);
	SAdminAccount account;
	account.strName = "fuzz";
	account.strRole = "owner";
	account.strHash = CAdminSecrets::HashPassword("fuzz password");
	account.bMustChangePassword = false;
	std::string strError;
	FuzzCore::Require(pService->Accounts().Add(account, &strError), "the owner account was not added");
	strCsrf = pService->Sessions().Create("fuzz", time(nullptr), &strSessionToken).strCsrf;
	FuzzCore::Require(!strSessionToken.empty() && !strCsrf.empty(), "no session for the owner account");
	// The main thread of this process: runs what requests hand over.
	std::thread(
	    []
	    {
		    for (;;)
		    {
			    pService->RunHandedOver();
			    std::this_thread::sleep_for(std::chrono::milliseconds(1));
		    }
	    })
	    .detach();
}

// The next part of the input up to a NUL byte.
std::string Take(const uint8_t*& pData, const uint8_t* pEnd)
{
	const uint8_t* pStart = pData;
	while (pData < pEnd && *pData != 0)
		pData++;
	std::string strPart((const char*)pStart, (size_t)(pData - pStart));
	if (pData < pEnd)
		pData++;
	return strPart;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	if (!pService)
		Start();
	if (sSize < 1)
		return 0;
	// Byte 0: bit 0 the valid session cookie, bit 1 its anti-forgery token, bits 2-3 the
	// method (GET, POST, DELETE, from the input); then NUL-separated: method (bits 2-3 = 3),
	// path with query, header lines ("Name: value", up to an empty part), body.
	uint8_t ucFlags = pData[0];
	const uint8_t* pAt = pData + 1;
	const uint8_t* pEnd = pData + sSize;
	static const char* const METHODS[] = {"GET", "POST", "DELETE"};
	SAdminRequest request;
	request.strMethod = ((ucFlags >> 2) & 3) < 3 ? METHODS[(ucFlags >> 2) & 3] : Take(pAt, pEnd);
	std::string strTarget = Take(pAt, pEnd);
	size_t sQuery = strTarget.find('?');
	request.strPath = strTarget.substr(0, sQuery);
	request.strQuery = sQuery == std::string::npos ? "" : strTarget.substr(sQuery + 1);
	for (int i = 0; i < 16 && pAt < pEnd; i++)
	{
		std::string strLine = Take(pAt, pEnd);
		if (strLine.empty())
			break;
		size_t sColon = strLine.find(':');
		std::string strName = strLine.substr(0, sColon);
		for (char& c : strName)
			c = (char)tolower((unsigned char)c);
		request.headers[strName] = sColon == std::string::npos ? "" : strLine.substr(sColon + 1);
	}
	request.strBody.assign((const char*)pAt, (size_t)(pEnd - pAt));
	request.strAddress = "127.0.0.1";
	if (ucFlags & 1)
		request.headers["cookie"] += "; qrvt_admin=" + strSessionToken;
	if (ucFlags & 2)
		request.headers["x-csrf-token"] = strCsrf;
	if (!request.strBody.empty() && !request.headers.count("content-type"))
		request.headers["content-type"] = "application/json";

	// The readers alone.
	std::vector<std::string> params;
	for (const SAdminRoute& route : CAdminRoutes::All())
		CAdminRequest::MatchPath(route.szPath, request.strPath, &params);
	CAdminRequest::ParseQuery(request.strQuery);
	CAdminRequest::CookieValue(request.Header("cookie"), ADMIN_SESSION_COOKIE);
	CAdminRequest::BearerToken(request.Header("authorization"));
	nlohmann::json body;
	std::string strError;
	if (CAdminRequest::ParseBody(request.strBody, &body, &strError) && !body.is_object())
		abort();

	// Requests that would end the harness's session, lock its account or stop the process
	// are left out; everything else is dispatched as the listener does.
	if (request.strPath == "/api/logout" || request.strPath == "/api/password" ||
	    request.strPath == "/api/console/stream" || request.strPath.compare(0, 11, "/api/admins") == 0 ||
	    request.strBody.find("exit") != std::string::npos || request.strBody.find("quit") != std::string::npos ||
	    request.strBody.find("shutdown") != std::string::npos || request.strBody.find("terminate") != std::string::npos)
		return 0;
	SAdminReply reply = pService->Dispatch(request, nullptr);
	if (reply.iStatus < 200 || reply.iStatus > 599)
		abort();
	if (reply.iStatus >= 400 && reply.strContentType.empty() && !reply.body.contains("error"))
		abort();
	return 0;
}
