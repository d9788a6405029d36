// CAdminSecrets: the secrets of the admin service, all from libsodium: random tokens and
// passwords, Argon2id password hashes, and the fast keyed-free hash (BLAKE2b) under which
// high-entropy secrets (session-free API tokens, recovery codes) are stored. Nothing here
// keeps or logs a secret.
#pragma once

#include <string>

// Argon2id runs at most this many at once (each holds 64 MiB for a few hundred
// milliseconds); further logins wait their turn rather than exhaust memory.
#define ADMIN_CONCURRENT_PASSWORD_HASHES 2

class CAdminSecrets
{
public:
	// False when libsodium cannot start (no random source); nothing else works then.
	static bool Initialise();

	// Argon2id ("$argon2id$..."), libsodium's interactive cost. Empty on failure (memory).
	static std::string HashPassword(const std::string& strPassword);
	static bool VerifyPassword(const std::string& strHash, const std::string& strPassword);
	// Spends the time of one VerifyPassword, so an unknown name answers as slowly as a known one.
	static void VerifyNothing(const std::string& strPassword);

	// uiBytes random bytes as lower-case hex.
	static std::string RandomHex(unsigned int uiBytes);
	// A password of letters and digits without look-alikes (no 0/O, 1/l/I).
	static std::string RandomPassword(unsigned int uiLength);
	// The stored form of a random secret: BLAKE2b-256 as hex.
	static std::string HashToken(const std::string& strToken);
	// Compares in time independent of where the texts differ.
	static bool Equal(const std::string& strA, const std::string& strB);
	// Random bytes.
	static std::string RandomBytes(unsigned int uiBytes);
};
