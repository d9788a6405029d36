// Database addresses: what is read from them, what is refused, and where the password
// comes from (never from the address).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Database/CDatabaseTarget.h"
#include "Support/ScopedEnv.h"

TEST(DatabaseTarget, AddressesAreRead)
{
	struct SCase
	{
		const char* szUri;
		const char* szHost;
		unsigned int uiPort;
		const char* szUser;
		const char* szName;
		SDatabaseTarget::eTls tls;
		const char* szCa;
		const char* szSocket;
	};
	const SCase cases[] = {
	    {"mariadb://game@db.example.net:3307/network", "db.example.net", 3307, "game", "network",
	     SDatabaseTarget::eTls::Off, "", ""},
	    {"mysql://game@127.0.0.1/network", "127.0.0.1", 3306, "game", "network", SDatabaseTarget::eTls::Off, "", ""},
	    {"mariadb://game@[::1]:3308/n?tls=verify&ca=/etc/ssl/db%20ca.pem", "::1", 3308, "game", "n",
	     SDatabaseTarget::eTls::Verify, "/etc/ssl/db ca.pem", ""},
	    {"mariadb://game@h/n?tls=on", "h", 3306, "game", "n", SDatabaseTarget::eTls::Required, "", ""},
	    {"mariadb://g%40x@localhost/n%20m?socket=/run/mysqld/mysqld.sock", "localhost", 3306, "g@x", "n m",
	     SDatabaseTarget::eTls::Off, "", "/run/mysqld/mysqld.sock"},
	};
	for (const SCase& c : cases)
	{
		SDatabaseTarget target;
		std::string strError;
		ASSERT_TRUE(SDatabaseTarget::Parse(c.szUri, target, strError)) << c.szUri << ": " << strError;
		EXPECT_EQ(target.strHost, c.szHost) << c.szUri;
		EXPECT_EQ(target.uiPort, c.uiPort) << c.szUri;
		EXPECT_EQ(target.strUser, c.szUser) << c.szUri;
		EXPECT_EQ(target.strName, c.szName) << c.szUri;
		EXPECT_EQ(target.tls, c.tls) << c.szUri;
		EXPECT_EQ(target.strCa, c.szCa) << c.szUri;
		EXPECT_EQ(target.strSocket, c.szSocket) << c.szUri;
	}
}

TEST(DatabaseTarget, BadAddressesAreRefusedWithTheReason)
{
	const std::pair<const char*, const char*> cases[] = {
	    {"postgres://a@b/c", "must begin with mariadb://"},
	    {"mariadb://a:s3cr3t@b/c", "a password is never written in the address"},
	    {"mariadb://b/c", "names no user"},
	    {"mariadb://a@b", "names no database"},
	    {"mariadb://a@b/", "names no database"},
	    {"mariadb://a@/c", "names no host"},
	    {"mariadb://a@b:0/c", "the port must be"},
	    {"mariadb://a@b:70000/c", "the port must be"},
	    {"mariadb://a@b:33x/c", "the port must be"},
	    {"mariadb://a@b/c?tls=maybe", "tls must be off, on or verify"},
	    {"mariadb://a@b/c?colour=red", "unknown parameter 'colour'"},
	    {"mariadb://a@b/c%00d", "names no database"},
	    {"mariadb://a@b/c%zz", "names no database"},
	    {"mariadb://a@b/c?password_env=1X", "password_env must name"},
	    {"mariadb://a@[::1/c", "closed with ]"},
	};
	for (const auto& c : cases)
	{
		SDatabaseTarget target;
		std::string strError;
		EXPECT_FALSE(SDatabaseTarget::Parse(c.first, target, strError)) << c.first;
		EXPECT_NE(strError.find(c.second), std::string::npos) << c.first << ": " << strError;
		// The reason never repeats a password written by mistake.
		EXPECT_EQ(strError.find("s3cr3t"), std::string::npos) << strError;
		EXPECT_FALSE(SDatabaseTarget::IsValidSetting(c.first)) << c.first;
	}
	EXPECT_TRUE(SDatabaseTarget::IsValidSetting(""));
	EXPECT_TRUE(SDatabaseTarget::IsValidSetting("mariadb://a@b/c?password_env=NOT_SET_ANYWHERE"));
}

TEST(DatabaseTarget, ThePasswordComesFromTheEnvironment)
{
	ScopedEnv defaultPassword("QRVT_DATABASE_PASSWORD", "from the default");
	ScopedEnv namedPassword("QRVT_TEST_NAMED_DB_PASSWORD", "from the named");
	SDatabaseTarget target;
	std::string strError;
	ASSERT_TRUE(SDatabaseTarget::Parse("mariadb://a@b/c", target, strError)) << strError;
	EXPECT_EQ(target.strPassword, "from the default");
	ASSERT_TRUE(SDatabaseTarget::Parse("mariadb://a@b/c?password_env=QRVT_TEST_NAMED_DB_PASSWORD", target, strError));
	EXPECT_EQ(target.strPassword, "from the named");
	EXPECT_EQ(target.Describe().find("from the"), std::string::npos);
	EXPECT_EQ(target.Describe(), "a@b:3306/c");

	EXPECT_FALSE(SDatabaseTarget::Parse("mariadb://a@b/c?password_env=QRVT_TEST_UNSET_DB_PASSWORD", target, strError));
	EXPECT_NE(strError.find("QRVT_TEST_UNSET_DB_PASSWORD"), std::string::npos) << strError;

	ASSERT_TRUE(SDatabaseTarget::FromParts("b", 3306, "a", "env:QRVT_TEST_NAMED_DB_PASSWORD", "c", target, strError));
	EXPECT_EQ(target.strPassword, "from the named");
	ASSERT_TRUE(SDatabaseTarget::FromParts("b", 3306, "a", "", "c", target, strError));
	EXPECT_EQ(target.strPassword, "from the default");
	EXPECT_FALSE(SDatabaseTarget::FromParts("b", 3306, "a", "hunter2", "c", target, strError));
	EXPECT_NE(strError.find("never written in script text"), std::string::npos);
	EXPECT_EQ(strError.find("hunter2"), std::string::npos);
	EXPECT_FALSE(SDatabaseTarget::FromParts("b", 0, "a", "", "c", target, strError));
}
