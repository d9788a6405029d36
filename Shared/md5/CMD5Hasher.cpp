/*
 * Computes MD5 digests of a file or a memory buffer. Init resets the state. Update feeds bytes,
 * keeping a partial 64-byte block in m_buffer and transforming each full one. Finalize pads,
 * appends the bit length and writes the 16-byte digest. Each Calculate starts again from Init, so
 * one hasher can be reused, and ConvertToHex and md5() turn a digest into 32 lowercase hex
 * characters.
 */
#include "md5/CMD5Hasher.h"

#include <cstdio>
#include <cstring>

namespace
{
// One 0x80 byte, then zeros, because the rest of the array is zero-initialised; Finalize feeds
// between 1 and 64 bytes of it.
const unsigned char s_padding[64] = {0x80};
}

CMD5Hasher::CMD5Hasher()
{
	Init();
	// The digest is zeroed so that it holds a defined value before any Finalize.
	memset(m_digest, 0, sizeof(m_digest));
}

void CMD5Hasher::Init()
{
	m_count[0] = m_count[1] = 0;
	m_state[0] = 0x67452301;
	m_state[1] = 0xefcdab89;
	m_state[2] = 0x98badcfe;
	m_state[3] = 0x10325476;
	memset(m_buffer, 0, sizeof(m_buffer));
}

void CMD5Hasher::Update(const unsigned char* pInput, size_t sizeLength)
{
	// Bytes already buffered: the bit count divided by 8, modulo 64. Example: after 70 bytes the
	// count is 560 bits and index is 6.
	size_t index = (m_count[0] >> 3) & 0x3F;

	// The bit count is a 64-bit number kept in two words; carry into the high word.
	uint64_t bits = (static_cast<uint64_t>(m_count[1]) << 32) | m_count[0];
	bits += static_cast<uint64_t>(sizeLength) << 3;
	m_count[0] = static_cast<uint32_t>(bits);
	m_count[1] = static_cast<uint32_t>(bits >> 32);

	// Room left in the buffer. When the input fills it, the buffer is transformed first, then
	// whole blocks are transformed straight from the input, and the tail is kept. Example: index 6
	// and 200 bytes in; 58 bytes complete the buffer, the blocks at 58 and 122 are transformed,
	// and the 14 bytes from 186 are buffered.
	size_t partLength = 64 - index;
	size_t i = 0;

	if (sizeLength >= partLength)
	{
		memcpy(&m_buffer[index], pInput, partLength);
		Transform(m_buffer);

		for (i = partLength; i + 63 < sizeLength; i += 64)
			Transform(&pInput[i]);

		index = 0;
	}

	if (sizeLength > i)
		memcpy(&m_buffer[index], &pInput[i], sizeLength - i);
}

void CMD5Hasher::Finalize()
{
	unsigned char bits[8];
	// The length is encoded before padding, because the padding Updates raise the count.
	Encode(bits, m_count, 8);

	size_t index = (m_count[0] >> 3) & 0x3F;
	// Pads until 56 bytes of the last block are used, leaving 8 for the length. Example: index 60
	// takes 60 padding bytes, ending at 120 = 64 + 56.
	size_t padLength = (index < 56) ? (56 - index) : (120 - index);
	Update(s_padding, padLength);
	Update(bits, 8);

	// After the length, the buffer is empty and the state words are written out little-endian.
	Encode(m_digest, m_state, 16);
}

void CMD5Hasher::Transform(const unsigned char block[64])
{
	uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
	uint32_t x[16];
	Decode(x, block, 64);

	// Round 1
	FF(a, b, c, d, x[0], 7, 0xd76aa478);
	FF(d, a, b, c, x[1], 12, 0xe8c7b756);
	FF(c, d, a, b, x[2], 17, 0x242070db);
	FF(b, c, d, a, x[3], 22, 0xc1bdceee);
	FF(a, b, c, d, x[4], 7, 0xf57c0faf);
	FF(d, a, b, c, x[5], 12, 0x4787c62a);
	FF(c, d, a, b, x[6], 17, 0xa8304613);
	FF(b, c, d, a, x[7], 22, 0xfd469501);
	FF(a, b, c, d, x[8], 7, 0x698098d8);
	FF(d, a, b, c, x[9], 12, 0x8b44f7af);
	FF(c, d, a, b, x[10], 17, 0xffff5bb1);
	FF(b, c, d, a, x[11], 22, 0x895cd7be);
	FF(a, b, c, d, x[12], 7, 0x6b901122);
	FF(d, a, b, c, x[13], 12, 0xfd987193);
	FF(c, d, a, b, x[14], 17, 0xa679438e);
	FF(b, c, d, a, x[15], 22, 0x49b40821);

	// Round 2
	GG(a, b, c, d, x[1], 5, 0xf61e2562);
	GG(d, a, b, c, x[6], 9, 0xc040b340);
	GG(c, d, a, b, x[11], 14, 0x265e5a51);
	GG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
	GG(a, b, c, d, x[5], 5, 0xd62f105d);
	GG(d, a, b, c, x[10], 9, 0x02441453);
	GG(c, d, a, b, x[15], 14, 0xd8a1e681);
	GG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
	GG(a, b, c, d, x[9], 5, 0x21e1cde6);
	GG(d, a, b, c, x[14], 9, 0xc33707d6);
	GG(c, d, a, b, x[3], 14, 0xf4d50d87);
	GG(b, c, d, a, x[8], 20, 0x455a14ed);
	GG(a, b, c, d, x[13], 5, 0xa9e3e905);
	GG(d, a, b, c, x[2], 9, 0xfcefa3f8);
	GG(c, d, a, b, x[7], 14, 0x676f02d9);
	GG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

	// Round 3
	HH(a, b, c, d, x[5], 4, 0xfffa3942);
	HH(d, a, b, c, x[8], 11, 0x8771f681);
	HH(c, d, a, b, x[11], 16, 0x6d9d6122);
	HH(b, c, d, a, x[14], 23, 0xfde5380c);
	HH(a, b, c, d, x[1], 4, 0xa4beea44);
	HH(d, a, b, c, x[4], 11, 0x4bdecfa9);
	HH(c, d, a, b, x[7], 16, 0xf6bb4b60);
	HH(b, c, d, a, x[10], 23, 0xbebfbc70);
	HH(a, b, c, d, x[13], 4, 0x289b7ec6);
	HH(d, a, b, c, x[0], 11, 0xeaa127fa);
	HH(c, d, a, b, x[3], 16, 0xd4ef3085);
	HH(b, c, d, a, x[6], 23, 0x04881d05);
	HH(a, b, c, d, x[9], 4, 0xd9d4d039);
	HH(d, a, b, c, x[12], 11, 0xe6db99e5);
	HH(c, d, a, b, x[15], 16, 0x1fa27cf8);
	HH(b, c, d, a, x[2], 23, 0xc4ac5665);

	// Round 4
	II(a, b, c, d, x[0], 6, 0xf4292244);
	II(d, a, b, c, x[7], 10, 0x432aff97);
	II(c, d, a, b, x[14], 15, 0xab9423a7);
	II(b, c, d, a, x[5], 21, 0xfc93a039);
	II(a, b, c, d, x[12], 6, 0x655b59c3);
	II(d, a, b, c, x[3], 10, 0x8f0ccc92);
	II(c, d, a, b, x[10], 15, 0xffeff47d);
	II(b, c, d, a, x[1], 21, 0x85845dd1);
	II(a, b, c, d, x[8], 6, 0x6fa87e4f);
	II(d, a, b, c, x[15], 10, 0xfe2ce6e0);
	II(c, d, a, b, x[6], 15, 0xa3014314);
	II(b, c, d, a, x[13], 21, 0x4e0811a1);
	II(a, b, c, d, x[4], 6, 0xf7537e82);
	II(d, a, b, c, x[11], 10, 0xbd3af235);
	II(c, d, a, b, x[2], 15, 0x2ad7d2bb);
	II(b, c, d, a, x[9], 21, 0xeb86d391);

	m_state[0] += a;
	m_state[1] += b;
	m_state[2] += c;
	m_state[3] += d;

	// Clears the decoded message words from the stack.
	memset(x, 0, sizeof(x));
}

// Writes each word low byte first; sizeLength counts output bytes and must be a multiple of 4.
void CMD5Hasher::Encode(unsigned char* pOutput, const uint32_t* pInput, size_t sizeLength)
{
	for (size_t i = 0, j = 0; j < sizeLength; i++, j += 4)
	{
		pOutput[j] = static_cast<unsigned char>(pInput[i] & 0xFF);
		pOutput[j + 1] = static_cast<unsigned char>((pInput[i] >> 8) & 0xFF);
		pOutput[j + 2] = static_cast<unsigned char>((pInput[i] >> 16) & 0xFF);
		pOutput[j + 3] = static_cast<unsigned char>((pInput[i] >> 24) & 0xFF);
	}
}

void CMD5Hasher::Decode(uint32_t* pOutput, const unsigned char* pInput, size_t sizeLength)
{
	for (size_t i = 0, j = 0; j < sizeLength; i++, j += 4)
	{
		pOutput[i] = static_cast<uint32_t>(pInput[j]) | (static_cast<uint32_t>(pInput[j + 1]) << 8) |
		             (static_cast<uint32_t>(pInput[j + 2]) << 16) | (static_cast<uint32_t>(pInput[j + 3]) << 24);
	}
}

// pfnStop is asked after every 1024-byte chunk; when it answers true the hash is abandoned and
// false is returned. md5Result is written only on success.
bool CMD5Hasher::Calculate(const char* szFilename, MD5& md5Result, bool (*pfnStop)())
{
	if (!szFilename)
		return false;

	FILE* pFile = fopen(szFilename, "rb");

	if (!pFile)
		return false;

	Init();
	unsigned char buffer[1024];
	size_t sizeRead;
	bool bReadError = false;

	// The loop ends on end of file or on a read error; ferror below tells the two apart.
	while ((sizeRead = fread(buffer, 1, sizeof(buffer), pFile)) > 0)
	{
		Update(buffer, sizeRead);
		if (pfnStop && pfnStop())
		{
			bReadError = true;
			break;
		}
	}

	// A directory opens on Linux but fails on read; its digest would be meaningless.
	if (ferror(pFile))
		bReadError = true;

	fclose(pFile);

	if (bReadError)
		return false;

	Finalize();
	memcpy(md5Result, m_digest, sizeof(m_digest));
	return true;
}

bool CMD5Hasher::Calculate(const void* pBuffer, size_t sizeLength, MD5& md5Result)
{
	Init();

	// A null or empty buffer hashes zero bytes and still yields a digest.
	if (pBuffer && sizeLength > 0)
		Update(static_cast<const unsigned char*>(pBuffer), sizeLength);

	Finalize();
	memcpy(md5Result, m_digest, sizeof(m_digest));
	return true;
}

void CMD5Hasher::ConvertToHex(const unsigned char (&Input)[16], char* pBuffer)
{
	static const char szDigits[] = "0123456789abcdef";

	for (int i = 0; i < 16; i++)
	{
		// The high nibble comes first, so each byte gives two characters in order.
		pBuffer[i * 2] = szDigits[(Input[i] >> 4) & 0x0F];
		pBuffer[i * 2 + 1] = szDigits[Input[i] & 0x0F];
	}

	pBuffer[32] = '\0';
}

// With bFile, str is a path and an unreadable file gives an empty String. Otherwise GetLength
// bytes of the text itself are hashed.
String md5(String str, bool bFile)
{
	CMD5Hasher hasher;
	MD5 digest;

	if (bFile)
	{
		if (!hasher.Calculate(str.Get(), digest))
			return String();
	}
	else
		hasher.Calculate(str.Get(), str.GetLength(), digest);

	char szHex[33];
	CMD5Hasher::ConvertToHex(digest, szHex);
	return String(szHex);
}
