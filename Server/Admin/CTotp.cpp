/*
 * Computes and checks time-based one-time codes. Code turns a key and a step into a zero-padded
 * decimal code through HMAC-SHA1. Match tries the steps around the current time against a given
 * code. The Base32 helpers and Uri carry the key to an authenticator app.
 */
#include "Admin/CTotp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace
{
const char BASE32_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string UriEscape(const std::string& strText)
{
	static const char HEX[] = "0123456789ABCDEF";
	std::string strOut;
	for (unsigned char c : strText)
	{
		if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
		    c == '_' || c == '~')
			strOut += (char)c;
		else
		{
			strOut += '%';
			strOut += HEX[c >> 4];
			strOut += HEX[c & 15];
		}
	}
	return strOut;
}
} // namespace

std::string CTotp::Code(const std::string& strKey, uint64_t ulStep, int iDigits)
{
	unsigned char message[8];
	// The step is written as an 8-byte big-endian counter; step 1, for example, becomes seven zero
	// bytes and then 1.
	for (int i = 7; i >= 0; i--)
	{
		message[i] = (unsigned char)(ulStep & 0xFF);
		ulStep >>= 8;
	}
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int uiDigestLength = 0;
	// On an HMAC failure the result is an empty string, which can never equal a six-digit code in
	// Match.
	if (!HMAC(EVP_sha1(), strKey.data(), (int)strKey.size(), message, sizeof(message), digest, &uiDigestLength) ||
	    uiDigestLength < 20)
		return std::string();

	// Dynamic truncation (RFC 4226 5.3).
	unsigned int uiOffset = digest[uiDigestLength - 1] & 0x0F;
	// The top bit is masked off, so the value is a non-negative 31-bit number.
	uint32_t uiBinary = ((uint32_t)(digest[uiOffset] & 0x7F) << 24) | ((uint32_t)digest[uiOffset + 1] << 16) |
	                    ((uint32_t)digest[uiOffset + 2] << 8) | (uint32_t)digest[uiOffset + 3];
	uint32_t uiModulo = 1;
	for (int i = 0; i < iDigits; i++)
		uiModulo *= 10;
	std::string strCode = std::to_string(uiBinary % uiModulo);
	// The code is padded with leading zeros: a value of 1234 with 6 digits becomes "001234".
	return std::string(iDigits - strCode.size(), '0') + strCode;
}

int64_t CTotp::Match(const std::string& strKey, const std::string& strCode, uint64_t ulNow, int64_t llLastUsedStep)
{
	if (strCode.size() != 6 || strCode.find_first_not_of("0123456789") != std::string::npos)
		return -1;
	int64_t llStep = (int64_t)(ulNow / STEP_SECONDS);
	// Three steps are tried: the previous, the current and the next. Steps at or before
	// llLastUsedStep are skipped, so a code that was already accepted is never accepted again.
	for (int64_t llTry = llStep - 1; llTry <= llStep + 1; llTry++)
	{
		if (llTry < 0 || llTry <= llLastUsedStep)
			continue;
		if (Code(strKey, (uint64_t)llTry) == strCode)
			return llTry;
	}
	return -1;
}

std::string CTotp::Base32Encode(const std::string& strBytes)
{
	std::string strOut;
	unsigned int uiBuffer = 0;
	int iBits = 0;
	for (unsigned char c : strBytes)
	{
		uiBuffer = (uiBuffer << 8) | c;
		iBits += 8;
		while (iBits >= 5)
		{
			// Each group of 5 bits becomes one character. Bits that are not yet used stay in the
			// low part of uiBuffer.
			strOut += BASE32_ALPHABET[(uiBuffer >> (iBits - 5)) & 31];
			iBits -= 5;
		}
	}
	if (iBits > 0)
		strOut += BASE32_ALPHABET[(uiBuffer << (5 - iBits)) & 31];
	return strOut;
}

bool CTotp::Base32Decode(const std::string& strText, std::string* pstrBytes)
{
	pstrBytes->clear();
	unsigned int uiBuffer = 0;
	int iBits = 0;
	for (char c : strText)
	{
		if (c == ' ' || c == '=' || c == '-')
			continue;
		if (c >= 'a' && c <= 'z')
			c = (char)(c - 'a' + 'A');
		int iValue;
		if (c >= 'A' && c <= 'Z')
			iValue = c - 'A';
		else if (c >= '2' && c <= '7')
			iValue = c - '2' + 26;
		else
			return false;
		uiBuffer = (uiBuffer << 5) | (unsigned int)iValue;
		iBits += 5;
		// Bits that remain short of a full byte at the end are dropped.
		if (iBits >= 8)
		{
			*pstrBytes += (char)((uiBuffer >> (iBits - 8)) & 0xFF);
			iBits -= 8;
		}
	}
	return true;
}

std::string CTotp::Uri(const std::string& strIssuer, const std::string& strAccount, const std::string& strBase32Secret)
{
	// Issuer and account are percent-escaped. The secret is inserted as given, since Base32 text
	// needs no escaping.
	return "otpauth://totp/" + UriEscape(strIssuer) + ":" + UriEscape(strAccount) + "?secret=" + strBase32Secret +
	       "&issuer=" + UriEscape(strIssuer) + "&algorithm=SHA1&digits=6&period=30";
}
