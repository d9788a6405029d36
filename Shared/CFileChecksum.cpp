#include "CFileChecksum.h"

#include <cstdio>

bool CFileChecksum::Calculate(String strFile)
{
	Reset();

	FILE* pFile = fopen(strFile.Get(), "rb");

	if(!pFile)
		return false;

	unsigned char ucBuffer[512];
	size_t sizeRead;

	while((sizeRead = fread(ucBuffer, 1, sizeof(ucBuffer), pFile)) > 0)
		Add(ucBuffer, (unsigned int)sizeRead);

	// A directory opens on Linux but cannot be read: it has no checksum.
	bool bError = (ferror(pFile) != 0);
	fclose(pFile);

	if(bError)
	{
		Reset();
		return false;
	}

	return true;
}
