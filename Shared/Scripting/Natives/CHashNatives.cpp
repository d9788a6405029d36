#include "Scripting/Natives/CHashNatives.h"

#include <cstring>

#include "CFileChecksum.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrel.h"
#include "Scripting/ScriptNative.h"
#include "SharedUtility.h"
#include "md5/CMD5Hasher.h"

namespace
{
	// File names from scripts name files of the calling resource only:
	// "resources/<resource>/scriptfiles/<name without path escapes>". Empty when the
	// machine belongs to no resource script.
	String GetScriptFilePath(CScriptNative& native, const String& strName)
	{
		CSquirrel* pScript = native.GetScript();

		if(!pScript)
			return String();

		return SharedUtility::GetFileNameForScriptFile(strName.Get(), pScript->GetPath().Get(), "", 0);
	}

	// "md5": the digest of the text up to its first zero byte, 32 lowercase hex digits.
	SQInteger sq_md5(SQVM* pVM)
	{
		CScriptNative native(pVM);
		const char* szText = nullptr;

		if(!native.Read(szText))
			return native.PushFalse();

		CMD5Hasher hasher;
		MD5 digest;
		char szHex[33];
		hasher.Calculate(szText, strlen(szText), digest);
		CMD5Hasher::ConvertToHex(digest, szHex);
		return native.PushString(szHex);
	}

	// "md5_file": the digest of a file of the calling resource; false when it cannot be read.
	SQInteger sq_md5_file(SQVM* pVM)
	{
		CScriptNative native(pVM);
		String strName;

		if(!native.Read(strName))
			return native.PushFalse();

		String strPath = GetScriptFilePath(native, strName);
		CMD5Hasher hasher;
		MD5 digest;

		if(strPath.IsEmpty() || !hasher.Calculate(strPath.Get(), digest))
			return native.PushFalse();

		char szHex[33];
		CMD5Hasher::ConvertToHex(digest, szHex);
		return native.PushString(szHex);
	}

	// "crc32": the CRC-32 of a file of the calling resource as a signed 32-bit value;
	// 0 when it cannot be read.
	SQInteger sq_crc32(SQVM* pVM)
	{
		CScriptNative native(pVM);
		String strName;

		if(!native.Read(strName))
			return native.PushInteger(0);

		String strPath = GetScriptFilePath(native, strName);
		CFileChecksum checksum;

		if(strPath.IsEmpty() || !checksum.Calculate(strPath))
			return native.PushInteger(0);

		return native.PushUnsigned(checksum.GetChecksum());
	}
}

void CHashNatives::Register(CScriptingManager* pManager)
{
	pManager->RegisterFunction("md5", sq_md5, 1, "s");
	pManager->RegisterFunction("md5_file", sq_md5_file, 1, "s");
	pManager->RegisterFunction("crc32", sq_crc32, 1, "s");
}
