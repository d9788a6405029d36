// The script function "webRequest".
#pragma once

class CScriptingManager;

class CHttpNatives
{
public:
	static void Register(CScriptingManager* pScriptingManager);
};
