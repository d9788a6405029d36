#include "CFileChecksum.h"

#include <cstdio>

bool CFileChecksum::Calculate(String strFile, bool (*pfnStop)())
{
	Reset();

	FILE* pFile = fopen(strFile.Get(), "rb");

	if (!pFile)
		return false;

	unsigned char ucBuffer[512];
	size_t sizeRead;

	bool bStopped = false;
	while (!bStopped && (sizeRead = fread(ucBuffer, 1, sizeof(ucBuffer), pFile)) > 0)
	{
		Add(ucBuffer, (unsigned int)sizeRead);
		bStopped = pfnStop && pfnStop();
	}

	// A directory opens on Linux but cannot be read: it has no checksum.
	bool bError = bStopped || (ferror(pFile) != 0);
	fclose(pFile);

	if (bError)
	{
		Reset();
		return false;
	}

	return true;
}
