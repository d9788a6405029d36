// Two-factor login: the one-time codes against RFC 6238's test vectors, and enrolment,
// confirmation, login with a code or a recovery code, and the refusals, on the real server.
#include <ctime>

#include "Admin/AdminTestSupport.h"
#include "Admin/CTotp.h"

TEST(TotpTest, CodesMatchTheRfc6238TestVectorsForSha1)
{
	// RFC 6238 appendix B: the SHA-1 key is the ASCII text "12345678901234567890", 8 digits.
	const std::string strKey = "12345678901234567890";
	const struct
	{
		uint64_t ulTime;
		const char* szCode;
	} vectors[] = {{59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
	               {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000ull, "65353130"}};
	for (const auto& vector : vectors)
		EXPECT_EQ(CTotp::Code(strKey, vector.ulTime / 30, 8), vector.szCode) << vector.ulTime;
	// Six digits, as authenticator apps show them, are the last six.
	EXPECT_EQ(CTotp::Code(strKey, 59 / 30), "287082");
}

TEST(TotpTest, MatchAcceptsOneStepEitherSideAndNeverTheSameStepTwice)
{
	const std::string strKey = "12345678901234567890";
	uint64_t ulNow = 1111111111;
	int64_t llStep = (int64_t)(ulNow / 30);
	EXPECT_EQ(CTotp::Match(strKey, CTotp::Code(strKey, llStep), ulNow, -1), llStep);
	EXPECT_EQ(CTotp::Match(strKey, CTotp::Code(strKey, llStep - 1), ulNow, -1), llStep - 1);
	EXPECT_EQ(CTotp::Match(strKey, CTotp::Code(strKey, llStep + 1), ulNow, -1), llStep + 1);
	EXPECT_EQ(CTotp::Match(strKey, CTotp::Code(strKey, llStep - 2), ulNow, -1), -1);
	EXPECT_EQ(CTotp::Match(strKey, CTotp::Code(strKey, llStep), ulNow, llStep), -1);
	EXPECT_EQ(CTotp::Match(strKey, "12345", ulNow, -1), -1);
	EXPECT_EQ(CTotp::Match(strKey, "abcdef", ulNow, -1), -1);
}

TEST(TotpTest, Base32RoundTripsAndReadsWhatAppsShow)
{
	EXPECT_EQ(CTotp::Base32Encode("12345678901234567890"), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
	std::string strBytes;
	EXPECT_TRUE(CTotp::Base32Decode("gezd gnbv gy3t qojq gezd gnbv gy3t qojq", &strBytes));
	EXPECT_EQ(strBytes, "12345678901234567890");
	EXPECT_FALSE(CTotp::Base32Decode("GEZ1", &strBytes));
}

class AdminTotpTest : public AdminTest
{
protected:
	static std::string CodeNow(const std::string& strBase32, int iStepOffset = 0)
	{
		std::string strKey;
		CTotp::Base32Decode(strBase32, &strKey);
		return CTotp::Code(strKey, (uint64_t)((int64_t)(time(nullptr) / 30) + iStepOffset));
	}
};

TEST_F(AdminTotpTest, EnrolConfirmAndLogInWithACodeOrARecoveryCode)
{
	AddAdmin("alice", "owner");
	StartServer();
	std::unique_ptr<AdminHttp> pHttp = LoggedIn("alice");
	const std::string strPassword = NewPassword("alice");

	AdminHttp::Response enrol = pHttp->Post("/api/totp/enrol");
	ASSERT_EQ(enrol.iStatus, 200) << enrol.strBody;
	std::string strSecret = enrol.Json()["secret"];
	std::string strUri = enrol.Json()["uri"];
	EXPECT_EQ(strSecret.size(), 32u);
	EXPECT_EQ(strUri.rfind("otpauth://totp/Quorvant%20Test%20Server:alice?secret=" + strSecret, 0), 0u) << strUri;
	EXPECT_NE(strUri.find("&algorithm=SHA1&digits=6&period=30"), std::string::npos);
	// Not on until confirmed with a code: logins need none yet.
	EXPECT_EQ(AdminHttp(m_server.AdminPort()).Login("alice", strPassword).iStatus, 200);
	EXPECT_EQ(pHttp->Post("/api/totp/confirm", {{"code", "000000"}}).iStatus, 400);

	// A code from the step before: the next login's code (this step) is then still unused.
	AdminHttp::Response confirm = pHttp->Post("/api/totp/confirm", {{"code", CodeNow(strSecret, -1)}});
	ASSERT_EQ(confirm.iStatus, 200) << confirm.strBody;
	std::vector<std::string> recovery = confirm.Json()["recoveryCodes"];
	ASSERT_EQ(recovery.size(), 10u);
	EXPECT_EQ(pHttp->Get("/api/me").Json()["totpEnrolled"], true);
	// The secret is kept for the codes, the recovery codes only as hashes.
	std::string strFile = m_server.ReadFile("admins-accounts.xml");
	EXPECT_NE(strFile.find(strSecret), std::string::npos);
	EXPECT_EQ(strFile.find(recovery[0]), std::string::npos);

	AdminHttp other(m_server.AdminPort());
	AdminHttp::Response noCode = other.Login("alice", strPassword);
	AdminHttp::Response wrongCode = other.Login("alice", strPassword, "123456");
	EXPECT_EQ(noCode.iStatus, 401);
	EXPECT_EQ(wrongCode.iStatus, 401);
	// The same answer as a wrong password: nothing tells which part was wrong.
	EXPECT_EQ(noCode.strBody, other.Login("alice", "wrong password").strBody);
	EXPECT_EQ(wrongCode.strBody, noCode.strBody);

	std::string strCode = CodeNow(strSecret, 1);
	AdminHttp::Response withCode = other.Login("alice", strPassword, strCode);
	EXPECT_EQ(withCode.iStatus, 200) << withCode.strBody;
	// A code works once.
	EXPECT_EQ(AdminHttp(m_server.AdminPort()).Login("alice", strPassword, strCode).iStatus, 401);

	AdminHttp third(m_server.AdminPort());
	EXPECT_EQ(third.Login("alice", strPassword, recovery[3]).iStatus, 200);
	EXPECT_EQ(AdminHttp(m_server.AdminPort()).Login("alice", strPassword, recovery[3]).iStatus, 401);

	// Turned off, the password alone is enough again.
	EXPECT_EQ(third.Delete("/api/totp").iStatus, 200);
	EXPECT_EQ(AdminHttp(m_server.AdminPort()).Login("alice", strPassword).iStatus, 200);
}
