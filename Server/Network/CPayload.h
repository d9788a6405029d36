// Checked readers and writers for the payload encodings that are not plain RakNet calls.
// Every reader returns false, leaving its output untouched, when the payload is too short.
#pragma once

#include <cstring>
#include "BitStream.h"
#include "CString.h"

class CPayload
{
public:
	// "str": u16 length, then that many bytes starting on a byte boundary, no terminator.
	// Unlike RakString's reader this never looks at a length it failed to read.
	static bool ReadString(RakNet::BitStream* pBitStream, String* pstrOut)
	{
		unsigned short usLength = 0;
		if (pBitStream->GetNumberOfUnreadBits() < 16 || !pBitStream->Read(usLength))
			return false;
		pBitStream->AlignReadToByteBoundary();
		if (pBitStream->GetNumberOfUnreadBits() < (RakNet::BitSize_t)usLength * 8)
			return false;
		String strText;
		if (usLength > 0)
		{
			std::string buffer(usLength, '\0');
			if (!pBitStream->ReadAlignedBytes((unsigned char*)&buffer[0], usLength))
				return false;
			// A RakString ends at its first zero byte: the text is what precedes it, so a
			// relayed or logged text never carries bytes the client's own string dropped.
			strText = String(std::string(buffer.c_str()));
		}
		*pstrOut = strText;
		return true;
	}

	// Writes a text as "str". The bytes are copied as they are, never used as a format.
	// A text longer than 65535 bytes is cut to 65535.
	static void WriteString(RakNet::BitStream* pBitStream, const char* szText, size_t sLength)
	{
		if (sLength > 0xFFFF)
			sLength = 0xFFFF;
		unsigned short usLength = (unsigned short)sLength;
		pBitStream->Write(usLength);
		pBitStream->WriteAlignedBytes((const unsigned char*)szText, usLength);
	}

	static void WriteString(RakNet::BitStream* pBitStream, const String& strText)
	{
		WriteString(pBitStream, strText.Get(), strText.GetLength());
	}

	// "raw n": n bytes at the current bit position, no alignment.
	static bool ReadRaw(RakNet::BitStream* pBitStream, void* pOut, unsigned int uiSize)
	{
		if (pBitStream->GetNumberOfUnreadBits() < (RakNet::BitSize_t)uiSize * 8)
			return false;
		return pBitStream->Read((char*)pOut, uiSize);
	}

	static void WriteRaw(RakNet::BitStream* pBitStream, const void* pData, unsigned int uiSize)
	{
		pBitStream->Write((const char*)pData, uiSize);
	}
};
