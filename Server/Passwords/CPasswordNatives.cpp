#include "Passwords/CPasswordNatives.h"

#include "Passwords/CPasswordHasher.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CServerScriptHost.h"
#include "Scripting/ScriptNative.h"

namespace
{
// Reads the texts and the callback that follow them and queues the job; true when
// queued. Every byte of a text counts, zero bytes included.
SQInteger QueueJob(SQVM* pVM, CPasswordHasher::eJob job)
{
	CScriptNative native(pVM);
	String strPassword;
	String strHash;
	SQObjectPtr pCallback;
	CServerScriptHost* pHost = CServerScriptHost::Of(native);
	CPasswordHasher* pHasher = pHost ? &pHost->GetPasswords() : nullptr;

	if (!native.Read(strPassword) || (job == CPasswordHasher::eJob::Verify && !native.Read(strHash)) ||
	    !native.ReadFunction(pCallback) || !pHasher)
		return native.PushFalse();

	// The job belongs to the calling script's machine, not to the thread that made the
	// call (a coroutine may be gone when the result arrives).
	bool bQueued = pHasher->Queue(job, std::string(strPassword.Get(), strPassword.GetLength()),
	                              std::string(strHash.Get(), strHash.GetLength()), pCallback);
	return native.PushBool(bQueued);
}

// hashPassword(password, callback): callback(hash), hash an Argon2id text, or false
// when the hash could not be made.
SQInteger HashPassword(SQVM* pVM)
{
	return QueueJob(pVM, CPasswordHasher::eJob::Hash);
}

// verifyPassword(password, hash, callback): callback(matched).
SQInteger VerifyPassword(SQVM* pVM)
{
	return QueueJob(pVM, CPasswordHasher::eJob::Verify);
}
} // namespace

void CPasswordNatives::Register(CScriptingManager* pManager)
{
	pManager->RegisterFunction("hashPassword", HashPassword, 2, "sc");
	pManager->RegisterFunction("verifyPassword", VerifyPassword, 3, "ssc");
}
