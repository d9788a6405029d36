#include "Web/CHttpNatives.h"

#include "Scripting/CScriptingManager.h"
#include "Scripting/CServerScriptHost.h"
#include "Scripting/CSquirrelObject.h"
#include "Scripting/ScriptNative.h"
#include "Web/CWebRequest.h"

namespace
{
// webRequest(type, host, path, callback[, port]): queues the request and returns at
// once; true when queued. The callback (a script function) receives type, body and
// the elapsed milliseconds when a GET has completed.
SQInteger WebRequest(SQVM* pVM)
{
	// Checked here (registered without a parameter check): 4 or 5 arguments of exactly
	// these types; a float is no integer and a native function no callback.
	CScriptNative native(pVM);
	int iCount = native.GetArgumentCount();
	SQInteger iType = 0;
	const char* szHost = nullptr;
	const char* szPath = nullptr;
	SQObjectPtr pCallback;
	SQInteger iPort = 80;
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	CWebRequest* pWebRequest = pHost ? &pHost->GetWebRequests() : nullptr;

	if ((iCount != 4 && iCount != 5) || native.GetType(4) != OT_CLOSURE || !native.Read(iType) ||
	    !native.Read(szHost) || !native.Read(szPath) || !native.ReadFunction(pCallback) ||
	    (iCount == 5 && !native.Read(iPort)) || !pWebRequest)
		return native.PushFalse();

	// The request belongs to the calling script's machine, not to the thread that made
	// the call: from a coroutine pVM is one of the script's threads, which the script
	// manager does not know (and which may be gone when the answer arrives).
	pWebRequest->AddToQueue((int)iType, String(szHost), (int)iPort, String(szPath), pCallback, pCallback.GetVM());
	return native.PushTrue();
}
} // namespace

void CHttpNatives::Register(CScriptingManager* pScriptingManager)
{
	pScriptingManager->RegisterFunction("webRequest", WebRequest, -1, "");
}
