// CSQLiteNatives: the script class "sqlite": one SQLite database in the calling
// resource's "scriptfiles" folder.
#pragma once

class CScriptingManager;

class CSQLiteNatives
{
public:
	static void Register(CScriptingManager* pManager);
};
