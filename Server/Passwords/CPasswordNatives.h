// CPasswordNatives: "hashPassword" and "verifyPassword", Argon2id password hashes
// made and checked off the main thread (CPasswordHasher).
#pragma once

class CScriptingManager;

class CPasswordNatives
{
public:
	static void Register(CScriptingManager* pManager);
};
