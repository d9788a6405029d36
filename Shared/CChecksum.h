#pragma once

// Standard CRC-32 (IEEE 802.3 / zlib / PNG): reflected polynomial 0xEDB88320, register
// starting at 0xFFFFFFFF, result inverted.
class CChecksum
{
public:
	CChecksum();

	void Reset();
	void Add(unsigned char* ucData, unsigned int uiLength);

	// The finished CRC-32 of everything added since the last Reset.
	unsigned int GetChecksum();

	// The running register, not inverted: this is the value announced to clients with
	// every downloadable file.
	unsigned int GetRegister() const { return m_uiChecksum; }

protected:
	unsigned int m_uiChecksum;
};
