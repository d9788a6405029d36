// CTotp: time-based one-time codes (RFC 6238 over RFC 4226): HMAC-SHA1, 30-second steps,
// 6 digits, the parameters every common authenticator app uses. Secrets travel as Base32
// (RFC 4648, no padding) in the "otpauth://" URI the apps read.
#pragma once

#include <cstdint>
#include <string>

class CTotp
{
public:
	static const unsigned int STEP_SECONDS = 30;

	// The code of a key for a step (the 30-second step count since 1970), iDigits long.
	static std::string Code(const std::string& strKey, uint64_t ulStep, int iDigits = 6);
	// The step a code matches within one step either side of ulNow (seconds), or -1.
	// A step at or before llLastUsedStep is not accepted again (a code works once).
	static int64_t Match(const std::string& strKey, const std::string& strCode, uint64_t ulNow, int64_t llLastUsedStep);

	static std::string Base32Encode(const std::string& strBytes);
	// False for a character outside the alphabet (blanks and padding are skipped).
	static bool Base32Decode(const std::string& strText, std::string* pstrBytes);

	// "otpauth://totp/<issuer>:<account>?secret=...&issuer=...&algorithm=SHA1&digits=6&period=30".
	static std::string Uri(const std::string& strIssuer, const std::string& strAccount,
	                       const std::string& strBase32Secret);
};
