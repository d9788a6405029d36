/*
 * Computes a CRC-32 byte by byte from a 256-entry table built once at static initialisation: Reset
 * sets the register, Add folds bytes into it, and GetChecksum inverts it.
 */
#include "CChecksum.h"

namespace
{
struct SCrc32Table
{
	unsigned int uiEntries[256];

	SCrc32Table()
	{
		for (unsigned int i = 0; i < 256; i++)
		{
			unsigned int uiValue = i;

			// Eight shift steps, one per bit, give each entry the register change for a whole
			// byte.
			for (int j = 0; j < 8; j++)
				uiValue = (uiValue & 1) ? (0xEDB88320u ^ (uiValue >> 1)) : (uiValue >> 1);

			uiEntries[i] = uiValue;
		}
	}
};

// Built once from the polynomial; identical to the usual published table.
const SCrc32Table uiCrc32Table;
} // namespace

CChecksum::CChecksum()
{
	Reset();
}

void CChecksum::Reset()
{
	m_uiChecksum = 0xFFFFFFFFu;
}

void CChecksum::Add(unsigned char* ucData, unsigned int uiLength)
{
	// A null buffer adds nothing, whatever uiLength is.
	if (!ucData)
		return;

	for (unsigned int i = 0; i < uiLength; i++)
		m_uiChecksum = (m_uiChecksum >> 8) ^ uiCrc32Table.uiEntries[(m_uiChecksum ^ ucData[i]) & 0xFF];
}

unsigned int CChecksum::GetChecksum()
{
	return ~m_uiChecksum;
}
