#pragma once

#include <cstddef>
#include <cstdint>

#include "CString.h"

// A 16-byte MD5 digest.
typedef unsigned char MD5[16];

// MD5 message digest as defined by RFC 1321. One hasher may be reused: every
// Calculate starts from a fresh state.
class CMD5Hasher
{
public:
	CMD5Hasher();

	// Digest of a whole file, read in blocks of 1024 bytes. Returns false (and leaves
	// md5Result untouched) when the file cannot be opened.
	// pfnStop (may be null) is asked between blocks whether to give up (false then).
	bool Calculate(const char* szFilename, MD5& md5Result, bool (*pfnStop)() = nullptr);

	// Digest of a byte run; always succeeds.
	bool Calculate(const void* pBuffer, size_t sizeLength, MD5& md5Result);

	// Writes 32 lowercase hex digits and a terminating zero; pBuffer needs 33 bytes.
	static void ConvertToHex(const unsigned char (&Input)[16], char* pBuffer);

private:
	void Init();
	void Update(const unsigned char* pInput, size_t sizeLength);
	void Finalize();
	void Transform(const unsigned char block[64]);

	static void Encode(unsigned char* pOutput, const uint32_t* pInput, size_t sizeLength);
	static void Decode(uint32_t* pOutput, const unsigned char* pInput, size_t sizeLength);

	static inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
	static inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
	static inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
	static inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
	static inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

	static inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
	{
		a = RotateLeft(a + F(b, c, d) + x + ac, s) + b;
	}
	static inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
	{
		a = RotateLeft(a + G(b, c, d) + x + ac, s) + b;
	}
	static inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
	{
		a = RotateLeft(a + H(b, c, d) + x + ac, s) + b;
	}
	static inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
	{
		a = RotateLeft(a + I(b, c, d) + x + ac, s) + b;
	}

	uint32_t m_state[4];
	uint32_t m_count[2]; // message length in bits, low word first
	unsigned char m_buffer[64];
	unsigned char m_digest[16];
};

// The hex digest of a file (bFile true; the empty text when it cannot be read) or of
// all bytes of the text.
String md5(String str, bool bFile);
