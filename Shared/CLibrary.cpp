/*
 * Holds one handle from dlopen: Load opens a file only while none is held, GetProcedureAddress
 * looks symbols up through it, and Unload or the destructor closes it.
 */
#include "CLibrary.h"

#include <dlfcn.h>

CLibrary::CLibrary() : m_pLibrary(nullptr) {}

CLibrary::~CLibrary()
{
	if (m_pLibrary)
		Unload();
}

bool CLibrary::Load(const char* szPath)
{
	if (m_pLibrary || !szPath)
		return false;

	// RTLD_LAZY binds functions on their first call, so an unresolved one fails then, not here.
	m_pLibrary = dlopen(szPath, RTLD_LAZY);
	return m_pLibrary != nullptr;
}

bool CLibrary::Unload()
{
	if (!m_pLibrary)
		return false;

	dlclose(m_pLibrary);
	// Cleared so that a later Load may open another file.
	m_pLibrary = nullptr;
	return true;
}

void* CLibrary::GetProcedureAddress(const char* szProcedureName)
{
	if (!m_pLibrary || !szProcedureName)
		return nullptr;

	return dlsym(m_pLibrary, szProcedureName);
}

void* CLibrary::GetProcedureAddress(unsigned int)
{
	return nullptr;
}
