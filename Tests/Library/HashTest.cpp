// MD5 (RFC 1321) and CRC-32 against their published reference values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "CChecksum.h"
#include "CFileChecksum.h"
#include "md5/CMD5Hasher.h"

namespace
{
std::string Md5Hex(const std::string& strInput)
{
	CMD5Hasher hasher;
	MD5 digest;
	hasher.Calculate(strInput.data(), strInput.size(), digest);
	char szHex[33];
	CMD5Hasher::ConvertToHex(digest, szHex);
	return szHex;
}

std::string TempFile(const std::string& strContent)
{
	char szPath[] = "/tmp/qrvt_hash_XXXXXX";
	int iFd = mkstemp(szPath);
	EXPECT_GE(iFd, 0);
	if (!strContent.empty())
	{
		EXPECT_EQ(write(iFd, strContent.data(), strContent.size()), (ssize_t)strContent.size());
	}
	close(iFd);
	return szPath;
}
} // namespace

// The RFC 1321 test suite (appendix A.5).
TEST(MD5Hasher, Rfc1321TestSuite)
{
	struct
	{
		const char* szInput;
		const char* szDigest;
	} cases[] = {
	    {"", "d41d8cd98f00b204e9800998ecf8427e"},
	    {"a", "0cc175b9c0f1b6a831c399e269772661"},
	    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
	    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
	    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
	    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
	    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
	     "57edf4a22be3c955ac49da2e2107b67a"},
	};

	for (const auto& c : cases)
		EXPECT_EQ(Md5Hex(c.szInput), c.szDigest) << "input '" << c.szInput << "'";
}

// Lengths around the 56/64-byte padding boundary exercise the two-block finalisation.
TEST(MD5Hasher, PaddingBoundariesMatchFileDigest)
{
	for (size_t sizeLength : {55u, 56u, 57u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 3000u})
	{
		std::string strData(sizeLength, '\0');
		for (size_t i = 0; i < sizeLength; i++)
			strData[i] = (char)(i * 7 + 3);

		std::string strPath = TempFile(strData);
		CMD5Hasher hasher;
		MD5 fileDigest;
		ASSERT_TRUE(hasher.Calculate(strPath.c_str(), fileDigest));
		char szFileHex[33];
		CMD5Hasher::ConvertToHex(fileDigest, szFileHex);
		EXPECT_EQ(std::string(szFileHex), Md5Hex(strData)) << "length " << sizeLength;
		unlink(strPath.c_str());
	}

	// A known long value: one million 'a' (a common cross-check beyond the RFC list).
	EXPECT_EQ(Md5Hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5Hasher, UnreadableFileLeavesResultUntouched)
{
	CMD5Hasher hasher;
	MD5 digest;
	memset(digest, 0xAB, sizeof(digest));
	EXPECT_FALSE(hasher.Calculate("/nonexistent/qrvt/file", digest));
	EXPECT_FALSE(hasher.Calculate("/tmp", digest)); // a directory opens but cannot be read
	for (unsigned char uc : digest)
		EXPECT_EQ(uc, 0xAB);
}

TEST(Checksum, CheckValueAndRegister)
{
	CChecksum checksum;
	unsigned char data[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	checksum.Add(data, 9);
	EXPECT_EQ(checksum.GetChecksum(), 0xCBF43926u);
	// Clients are told the register itself, i.e. the check value inverted.
	EXPECT_EQ(checksum.GetRegister(), 0x340BC6D9u);

	// Feeding in pieces gives the same result as one run.
	checksum.Reset();
	checksum.Add(data, 4);
	checksum.Add(data + 4, 5);
	EXPECT_EQ(checksum.GetChecksum(), 0xCBF43926u);

	checksum.Reset();
	EXPECT_EQ(checksum.GetChecksum(), 0u);
}

TEST(FileChecksum, WholeFileAndFailures)
{
	std::string strPath = TempFile("123456789");
	CFileChecksum checksum;
	ASSERT_TRUE(checksum.Calculate(strPath.c_str()));
	EXPECT_EQ(checksum.GetChecksum(), 0xCBF43926u);

	// Larger than one 512-byte block.
	std::string strBig(1500, 'x');
	std::string strBigPath = TempFile(strBig);
	CChecksum reference;
	reference.Add((unsigned char*)strBig.data(), (unsigned int)strBig.size());
	ASSERT_TRUE(checksum.Calculate(strBigPath.c_str()));
	EXPECT_EQ(checksum.GetChecksum(), reference.GetChecksum());

	EXPECT_FALSE(checksum.Calculate("/nonexistent/qrvt/file"));
	EXPECT_FALSE(checksum.Calculate("/tmp"));

	unlink(strPath.c_str());
	unlink(strBigPath.c_str());
}
