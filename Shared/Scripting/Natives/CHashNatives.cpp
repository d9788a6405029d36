#include "Scripting/Natives/CHashNatives.h"

#include <cstring>
#include <optional>

#include "CFileChecksum.h"
#include "Scripting/CScriptingManager.h"
#include "Scripting/CSquirrel.h"
#include "Scripting/ScriptBinder.h"
#include "SharedUtility.h"
#include "md5/CMD5Hasher.h"

namespace
{
String ToHex(const MD5& digest)
{
	char szHex[33];
	CMD5Hasher::ConvertToHex(digest, szHex);
	return String(szHex);
}

// "md5": the digest of the text up to its first zero byte, 32 lowercase hex digits.
String Md5(const char* szText)
{
	CMD5Hasher hasher;
	MD5 digest;
	hasher.Calculate(szText, strlen(szText), digest);
	return ToHex(digest);
}

// "md5_file": the digest of a file named relative to the working directory; false when
// it cannot be read or is no regular file ("/dev/zero" would be read without end).
std::optional<String> Md5File(const String& strName)
{
	CMD5Hasher hasher;
	MD5 digest;

	// A huge file ends with the script's time.
	if (!SharedUtility::IsRegularFile(strName.Get()) ||
	    !hasher.Calculate(strName.Get(), digest, CSquirrel::IsOutOfTime))
		return std::nullopt;
	return ToHex(digest);
}

// "crc32": the CRC-32 of a file named relative to the working directory, as a signed
// 32-bit value; 0 when it cannot be read or is no regular file.
std::optional<unsigned int> Crc32(const String& strName)
{
	CFileChecksum checksum;

	if (!SharedUtility::IsRegularFile(strName.Get()) || !checksum.Calculate(strName, CSquirrel::IsOutOfTime))
		return std::nullopt;
	return checksum.GetChecksum();
}
} // namespace

void CHashNatives::Register(CScriptingManager* pManager)
{
	ScriptBind<&Md5>(pManager, "md5");
	ScriptBind<&Md5File>(pManager, "md5_file");
	ScriptBind<&Crc32, ScriptFailsWith<0>>(pManager, "crc32");
}
