/*
 * Wraps libsodium for password hashing, random values, token digests and comparisons. Every Argon2
 * hash or verify holds a CHashSlot, whose shared counter and condition variable make callers
 * beyond ADMIN_CONCURRENT_PASSWORD_HASHES wait. VerifyNothing checks against a hash of a random
 * value made on first use, so it costs the same work as a real check.
 */
#include "Admin/CAdminSecrets.h"

#include <condition_variable>
#include <mutex>
#include <sodium.h>

namespace
{
const char PASSWORD_ALPHABET[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Holds one of the ADMIN_CONCURRENT_PASSWORD_HASHES places while alive.
class CHashSlot
{
public:
	CHashSlot()
	{
		std::unique_lock<std::mutex> lock(s_mutex);
		// Blocks until fewer than the limit are busy, then takes a place; the destructor gives it
		// back.
		s_condition.wait(lock, [] { return s_iBusy < ADMIN_CONCURRENT_PASSWORD_HASHES; });
		s_iBusy++;
	}
	~CHashSlot()
	{
		{
			std::lock_guard<std::mutex> lock(s_mutex);
			s_iBusy--;
		}
		// One place was freed, so waking one waiter is enough.
		s_condition.notify_one();
	}

private:
	static std::mutex s_mutex;
	static std::condition_variable s_condition;
	static int s_iBusy;
};
std::mutex CHashSlot::s_mutex;
std::condition_variable CHashSlot::s_condition;
int CHashSlot::s_iBusy = 0;

// Made once, the first time an unknown name is tried.
const std::string& DummyHash()
{
	// A random 32-hex-character value is hashed once; the first VerifyNothing pays for this extra
	// hash.
	static const std::string strHash = CAdminSecrets::HashPassword(CAdminSecrets::RandomHex(16));
	return strHash;
}
} // namespace

bool CAdminSecrets::Initialise()
{
	// sodium_init returns 0, or 1 if already started, and -1 on failure, so both 0 and 1 count as
	// success.
	return sodium_init() >= 0;
}

std::string CAdminSecrets::HashPassword(const std::string& strPassword)
{
	char szHash[crypto_pwhash_STRBYTES];
	CHashSlot slot;
	if (crypto_pwhash_str(szHash, strPassword.data(), strPassword.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
	                      crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
		return std::string();
	return szHash;
}

bool CAdminSecrets::VerifyPassword(const std::string& strHash, const std::string& strPassword)
{
	// A stored string of crypto_pwhash_STRBYTES or more cannot fit the hash buffer, so it is
	// refused before taking a slot.
	if (strHash.empty() || strHash.size() >= crypto_pwhash_STRBYTES)
		return false;
	CHashSlot slot;
	return crypto_pwhash_str_verify(strHash.c_str(), strPassword.data(), strPassword.size()) == 0;
}

void CAdminSecrets::VerifyNothing(const std::string& strPassword)
{
	VerifyPassword(DummyHash(), strPassword);
}

std::string CAdminSecrets::RandomBytes(unsigned int uiBytes)
{
	std::string strBytes(uiBytes, '\0');
	randombytes_buf(&strBytes[0], uiBytes);
	return strBytes;
}

std::string CAdminSecrets::RandomHex(unsigned int uiBytes)
{
	std::string strBytes = RandomBytes(uiBytes);
	// One extra byte for the terminator that sodium_bin2hex writes; the resize drops it, e.g. 16
	// bytes give 32 characters.
	std::string strHex(uiBytes * 2 + 1, '\0');
	sodium_bin2hex(&strHex[0], strHex.size(), (const unsigned char*)strBytes.data(), strBytes.size());
	strHex.resize(uiBytes * 2);
	return strHex;
}

std::string CAdminSecrets::RandomPassword(unsigned int uiLength)
{
	std::string strPassword;
	for (unsigned int i = 0; i < uiLength; i++)
		strPassword += PASSWORD_ALPHABET[randombytes_uniform(sizeof(PASSWORD_ALPHABET) - 1)];
	return strPassword;
}

std::string CAdminSecrets::HashToken(const std::string& strToken)
{
	unsigned char hash[32];
	// Unkeyed BLAKE2b with a 32-byte output; the hex form is 64 characters plus the terminator,
	// hence 65 bytes.
	crypto_generichash(hash, sizeof(hash), (const unsigned char*)strToken.data(), strToken.size(), nullptr, 0);
	char szHex[65];
	sodium_bin2hex(szHex, sizeof(szHex), hash, sizeof(hash));
	return szHex;
}

bool CAdminSecrets::Equal(const std::string& strA, const std::string& strB)
{
	// Lengths are compared first, so only texts of equal length reach sodium_memcmp's byte
	// comparison.
	return strA.size() == strB.size() && sodium_memcmp(strA.data(), strB.data(), strA.size()) == 0;
}
