// CHashNatives: "md5", "md5_file", "crc32".
#pragma once

class CScriptingManager;

class CHashNatives
{
public:
	static void Register(CScriptingManager* pManager);
};
