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

	// "md5_file": the digest of a file named relative to the working directory; false when
	// it cannot be read or is no regular file ("/dev/zero" would be read without end).
	SQInteger sq_md5_file(SQVM* pVM)
	{
		CScriptNative native(pVM);
		String strName;

		if(!native.Read(strName))
			return native.PushFalse();

		CMD5Hasher hasher;
		MD5 digest;

		// A huge file ends with the script's time.
		if(!SharedUtility::IsRegularFile(strName.Get()) || !hasher.Calculate(strName.Get(), digest, CSquirrel::IsOutOfTime))
			return native.PushFalse();

		char szHex[33];
		CMD5Hasher::ConvertToHex(digest, szHex);
		return native.PushString(szHex);
	}

	// "crc32": the CRC-32 of a file named relative to the working directory, as a signed
	// 32-bit value; 0 when it cannot be read or is no regular file.
	SQInteger sq_crc32(SQVM* pVM)
	{
		CScriptNative native(pVM);
		String strName;

		if(!native.Read(strName))
			return native.PushInteger(0);

		CFileChecksum checksum;

		if(!SharedUtility::IsRegularFile(strName.Get()) || !checksum.Calculate(strName, CSquirrel::IsOutOfTime))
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
