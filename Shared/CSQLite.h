#pragma once

#include "CString.h"

struct sqlite3;

// A thin owner of one SQLite connection.
class CSQLite
{
public:
	CSQLite();
	~CSQLite(); // closes the connection when open

	// False when already open or when sqlite3_open fails (no handle is kept then).
	bool Open(String strFileName);
	// False when not open; otherwise closes and forgets the handle, true when the close was clean.
	bool Close();
	bool IsOpen() const { return m_pDB != nullptr; }
	sqlite3* GetDatabase() const { return m_pDB; }
	// SQLite's reason for the last failed Open; empty after a successful one.
	const String& GetOpenError() const { return m_strOpenError; }

private:
	CSQLite(const CSQLite&) = delete;
	CSQLite& operator=(const CSQLite&) = delete;

	sqlite3* m_pDB;
	String m_strOpenError;
};
