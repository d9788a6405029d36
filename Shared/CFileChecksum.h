#pragma once

#include "CChecksum.h"
#include "CString.h"

// CRC-32 of a whole file.
class CFileChecksum : public CChecksum
{
public:
	// Resets, then feeds the whole file. False when the file does not exist or cannot be
	// read (the register is then the reset value).
	// pfnStop (may be null) is asked between blocks whether to give up (false then).
	bool Calculate(String strFile, bool (*pfnStop)() = nullptr);
};
