#pragma once

#include "CChecksum.h"
#include "CString.h"

// CRC-32 of a whole file.
class CFileChecksum : public CChecksum
{
public:
	// Resets, then feeds the whole file. False when the file does not exist or cannot be
	// read (the register is then the reset value).
	bool Calculate(String strFile);
};
