#include "CSQLite.h"

#include <sqlite3.h>

CSQLite::CSQLite() : m_pDB(nullptr) {}

CSQLite::~CSQLite()
{
	if (m_pDB)
		Close();
}

bool CSQLite::Open(String strFileName)
{
	if (m_pDB)
		return false;

	sqlite3* pDB = nullptr;

	if (sqlite3_open(strFileName.Get(), &pDB) != SQLITE_OK)
	{
		// sqlite3_open hands back a handle even on failure; it must still be closed,
		// after its reason is kept.
		m_strOpenError = pDB ? sqlite3_errmsg(pDB) : "out of memory";
		if (pDB)
			sqlite3_close(pDB);

		return false;
	}

	m_pDB = pDB;
	m_strOpenError.clear();
	return true;
}

bool CSQLite::Close()
{
	if (!m_pDB)
		return false;

	// sqlite3_close_v2 never leaves the connection half-open: with statements still
	// unfinalised it closes once they are done, instead of failing with SQLITE_BUSY and
	// leaking the handle.
	int iResult = sqlite3_close_v2(m_pDB);
	m_pDB = nullptr;
	return (iResult == SQLITE_OK);
}
