#include "Web/CHttpNatives.h"

#include <squirrel.h>

#include "CCore.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrelObject.h"
#include "Web/CWebRequest.h"

namespace
{
	// webRequest(type, host, path, callback[, port]): queues the request and returns at
	// once; true when queued. The callback (a script function) receives type, body and
	// the elapsed milliseconds when a GET has completed.
	SQInteger WebRequest(SQVM* pVM)
	{
		// Checked here (registered without a parameter check): 4 or 5 arguments after the
		// environment, of exactly these types; a float is no integer.
		SQInteger iArguments = sq_gettop(pVM) - 1;
		bool bValid = (iArguments == 4 || iArguments == 5) && sq_gettype(pVM, 2) == OT_INTEGER &&
			sq_gettype(pVM, 3) == OT_STRING && sq_gettype(pVM, 4) == OT_STRING && sq_gettype(pVM, 5) == OT_CLOSURE &&
			(iArguments == 4 || sq_gettype(pVM, 6) == OT_INTEGER);
		CWebRequest* pWebRequest = pCore ? pCore->GetWebRequest() : nullptr;

		if(!bValid || !pWebRequest)
		{
			sq_pushbool(pVM, SQFalse);
			return 1;
		}

		SQInteger iType = 0;
		const SQChar* szHost = nullptr;
		const SQChar* szPath = nullptr;
		SQInteger iPort = 80;
		sq_getinteger(pVM, 2, &iType);
		sq_getstring(pVM, 3, &szHost);
		sq_getstring(pVM, 4, &szPath);

		if(iArguments == 5)
			sq_getinteger(pVM, 6, &iPort);

		// The request belongs to the calling script's machine, not to the thread that made
		// the call: from a coroutine pVM is one of the script's threads, which the script
		// manager does not know (and which may be gone when the answer arrives).
		SQObjectPtr pCallback = SQObjectPtr::FromStack(pVM, 5);
		pWebRequest->AddToQueue((int)iType, String(szHost), (int)iPort, String(szPath), pCallback, pCallback.GetVM());
		sq_pushbool(pVM, SQTrue);
		return 1;
	}
}

void CHttpNatives::Register(CScriptingManager* pScriptingManager)
{
	pScriptingManager->RegisterFunction("webRequest", WebRequest, -1, "");
}
