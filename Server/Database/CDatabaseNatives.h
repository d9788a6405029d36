#pragma once

class CScriptingManager;

// The script class "database": asynchronous queries to a MariaDB/MySQL database through
// the server's database workers (docs/scripting/database.md).
class CDatabaseNatives
{
public:
	static void Register(CScriptingManager* pManager);
};
