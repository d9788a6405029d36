// CLibrary: one shared library opened with the platform's dynamic loader.
#pragma once

class CLibrary
{
public:
	CLibrary();
	// Unloads the library when one is still held.
	~CLibrary();

	// False when a library is already held or the loader refused the file.
	bool Load(const char* szPath);
	// False when no library is held.
	bool Unload();
	bool IsLoaded() const { return m_pLibrary != nullptr; }

	// The exported symbol's address, or null when nothing is loaded or the name
	// is not exported.
	void* GetProcedureAddress(const char* szProcedureName);
	// Shared objects have no export ordinals here: always null.
	void* GetProcedureAddress(unsigned int uiOrdinal);

private:
	void* m_pLibrary;

	CLibrary(const CLibrary&) = delete;
	CLibrary& operator=(const CLibrary&) = delete;
};
