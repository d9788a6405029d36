#include "Database/CDatabaseTarget.h"

#include <cstdlib>
#include <cstring>

#include "CSettings.h"
#include "SharedUtility.h"

namespace
{
// The environment variable read when an address names none.
const char* const DEFAULT_PASSWORD_VARIABLE = "QRVT_DATABASE_PASSWORD";

// Five digits at most keeps strtoul in range; "00080" gives 80, while "0" and "65536" are refused.
bool ParsePort(const std::string& strPort, unsigned int& uiPort)
{
	if (strPort.empty() || strPort.size() > 5 || strPort.find_first_not_of("0123456789") != std::string::npos)
		return false;
	unsigned long ulPort = strtoul(strPort.c_str(), nullptr, 10);
	if (ulPort < 1 || ulPort > 65535)
		return false;
	uiPort = (unsigned int)ulPort;
	return true;
}

// "DB_PASS2" passes; "2PASS" and "DB-PASS" fail.
bool IsVariableName(const std::string& strName)
{
	if (strName.empty() || (strName[0] >= '0' && strName[0] <= '9'))
		return false;
	return strName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
	       std::string::npos;
}

// Gets already decoded text; a repeated key overrides the earlier one. password_env only records
// the variable, since the password is read after every parameter.
bool ApplyParameter(SDatabaseTarget& target, const std::string& strKey, const std::string& strValue,
                    std::string& strVariable, std::string& strError)
{
	if (strKey == "tls")
	{
		if (strValue == "off" || strValue == "false" || strValue == "0")
			target.tls = SDatabaseTarget::eTls::Off;
		else if (strValue == "on" || strValue == "true" || strValue == "1" || strValue == "required")
			target.tls = SDatabaseTarget::eTls::Required;
		else if (strValue == "verify")
			target.tls = SDatabaseTarget::eTls::Verify;
		else
		{
			strError = "tls must be off, on or verify";
			return false;
		}
		return true;
	}
	if (strKey == "ca")
		target.strCa = strValue;
	else if (strKey == "socket")
		target.strSocket = strValue;
	else if (strKey == "password_env")
	{
		if (!IsVariableName(strValue))
		{
			strError = "password_env must name an environment variable";
			return false;
		}
		strVariable = strValue;
	}
	else
	{
		strError = "unknown parameter '" + strKey + "' (known: tls, ca, socket, password_env)";
		return false;
	}
	return true;
}
} // namespace

// The password is left out. User bot, host ::1, port 3306 and name game give bot@[::1]:3306/game;
// with socket /tmp/m.sock the result is bot@/tmp/m.sock/game.
std::string SDatabaseTarget::Describe() const
{
	std::string strWhere = strSocket.empty() ? strHost + ":" + std::to_string(uiPort) : strSocket;
	if (strHost.find(':') != std::string::npos && strSocket.empty())
		strWhere = "[" + strHost + "]:" + std::to_string(uiPort);
	return strUser + "@" + strWhere + "/" + strName;
}

// Differs whenever any field, the password, the port or the TLS mode differs.
std::string SDatabaseTarget::Key() const
{
	// Parts joined by a byte no part can hold.
	std::string strKey;
	for (const std::string* pPart : {&strHost, &strUser, &strPassword, &strName, &strSocket, &strCa})
		strKey += *pPart + '\0';
	return strKey + std::to_string(uiPort) + ":" + std::to_string((int)tls);
}

// Only an explicitly named variable is required, and an empty value still counts; otherwise
// QRVT_DATABASE_PASSWORD wins over the databasepassword setting, and with neither the password is
// empty.
bool SDatabaseTarget::ResolvePassword(const std::string& strVariable, std::string& strError)
{
	if (!strVariable.empty())
	{
		const char* szValue = getenv(strVariable.c_str());
		if (!szValue)
		{
			strError = "the environment variable " + strVariable + " that should hold the password is not set";
			return false;
		}
		strPassword = szValue;
		return true;
	}
	const char* szValue = getenv(DEFAULT_PASSWORD_VARIABLE);
	if (szValue)
		strPassword = szValue;
	else
		strPassword = CSettings::GetString("databasepassword") ? CSettings::GetString("databasepassword") : "";
	return true;
}

bool SDatabaseTarget::Parse(const std::string& strUri, SDatabaseTarget& target, std::string& strError,
                            bool bResolvePassword)
{
	SDatabaseTarget parsed;
	std::string strRest;

	if (strUri.compare(0, 10, "mariadb://") == 0)
		strRest = strUri.substr(10);
	else if (strUri.compare(0, 8, "mysql://") == 0)
		strRest = strUri.substr(8);
	else
	{
		strError = "the address must begin with mariadb:// or mysql://";
		return false;
	}

	std::string strQuery;
	// The query is split off first so that an '@' or '/' inside it cannot shift the user or name
	// split.
	size_t sQuery = strRest.find('?');
	if (sQuery != std::string::npos)
	{
		strQuery = strRest.substr(sQuery + 1);
		strRest.erase(sQuery);
	}

	// Splitting at the last '@' keeps every earlier '@' in the user part.
	size_t sAt = strRest.rfind('@');
	if (sAt == std::string::npos)
	{
		strError = "the address names no user (mariadb://user@host/name)";
		return false;
	}
	std::string strUserPart = strRest.substr(0, sAt);
	strRest.erase(0, sAt + 1);
	// A colon here is the user:password form.
	if (strUserPart.find(':') != std::string::npos)
	{
		strError = "a password is never written in the address; put it in the environment variable " +
		           std::string(DEFAULT_PASSWORD_VARIABLE) + " or the setting databasepassword";
		return false;
	}
	if (!SharedUtility::PercentDecode(strUserPart, &parsed.strUser, false) || parsed.strUser.empty())
	{
		strError = "the user name is empty or badly encoded";
		return false;
	}

	size_t sSlash = strRest.find('/');
	// The name is checked after decoding, so host/a/b is refused even when the slash is written
	// %2F.
	if (sSlash == std::string::npos ||
	    !SharedUtility::PercentDecode(strRest.substr(sSlash + 1), &parsed.strName, false) || parsed.strName.empty() ||
	    parsed.strName.find('/') != std::string::npos)
	{
		strError = "the address names no database (mariadb://user@host/name)";
		return false;
	}
	std::string strHostPort = strRest.substr(0, sSlash);

	std::string strPort;
	// "[::1]:3307" gives host ::1 and port 3307; "[::1]" alone keeps the default port.
	if (!strHostPort.empty() && strHostPort[0] == '[')
	{
		size_t sClose = strHostPort.find(']');
		if (sClose == std::string::npos)
		{
			strError = "an IPv6 host must be closed with ]";
			return false;
		}
		parsed.strHost = strHostPort.substr(1, sClose - 1);
		if (sClose + 1 < strHostPort.size())
		{
			if (strHostPort[sClose + 1] != ':')
			{
				strError = "a port must follow the host after a colon";
				return false;
			}
			strPort = strHostPort.substr(sClose + 2);
		}
	}
	else
	{
		// The first colon splits here, so an unbracketed "::1:3306" leaves an empty host and is
		// refused.
		size_t sColon = strHostPort.find(':');
		parsed.strHost = strHostPort.substr(0, sColon);
		if (sColon != std::string::npos)
			strPort = strHostPort.substr(sColon + 1);
	}
	if (parsed.strHost.empty())
	{
		strError = "the address names no host";
		return false;
	}
	// An empty port, from "host" or "host:", keeps SDatabaseTarget's default.
	if (!strPort.empty() && !ParsePort(strPort, parsed.uiPort))
	{
		strError = "the port must be a whole number from 1 to 65535";
		return false;
	}
	if (strHostPort.find_first_of(" \t\r\n") != std::string::npos)
	{
		strError = "the host holds blanks";
		return false;
	}

	std::string strVariable;
	size_t sStart = 0;
	// sStart passes the end after the last pair, which ends the loop; empty pairs from "a=1&&b=2"
	// or a trailing '&' are skipped.
	while (!strQuery.empty() && sStart <= strQuery.size())
	{
		size_t sEnd = strQuery.find('&', sStart);
		if (sEnd == std::string::npos)
			sEnd = strQuery.size();
		std::string strPair = strQuery.substr(sStart, sEnd - sStart);
		sStart = sEnd + 1;
		if (strPair.empty())
			continue;
		size_t sEquals = strPair.find('=');
		std::string strKey, strValue;
		// "tls=" decodes to an empty value, which ApplyParameter then refuses; "tls" without '='
		// is refused here.
		if (sEquals == std::string::npos || !SharedUtility::PercentDecode(strPair.substr(0, sEquals), &strKey, false) ||
		    !SharedUtility::PercentDecode(strPair.substr(sEquals + 1), &strValue, false))
		{
			strError = "address parameters are written name=value";
			return false;
		}
		if (!ApplyParameter(parsed, strKey, strValue, strVariable, strError))
			return false;
	}

	// With bResolvePassword false only the form is checked and the password is not looked up.
	if (bResolvePassword && !parsed.ResolvePassword(strVariable, strError))
		return false;
	// Written only on success, so a failure leaves the caller's target as it was.
	target = parsed;
	return true;
}

bool SDatabaseTarget::FromParts(const std::string& strHost, int iPort, const std::string& strUser,
                                const std::string& strPasswordSource, const std::string& strName,
                                SDatabaseTarget& target, std::string& strError)
{
	SDatabaseTarget parsed;
	// A '\0' inside a part is refused with the same message as an empty part.
	if (strHost.empty() || strUser.empty() || strName.empty() || strHost.find('\0') != std::string::npos ||
	    strUser.find('\0') != std::string::npos || strName.find('\0') != std::string::npos)
	{
		strError = "host, user and database name must be given";
		return false;
	}
	if (iPort < 1 || iPort > 65535)
	{
		strError = "the port must be a whole number from 1 to 65535";
		return false;
	}
	std::string strVariable;
	// Password sources: "" uses the server default, "env:DB_PASS" reads DB_PASS; any other text is
	// taken for a literal password and refused.
	if (strPasswordSource.compare(0, 4, "env:") == 0)
	{
		strVariable = strPasswordSource.substr(4);
		if (!IsVariableName(strVariable))
		{
			strError = "\"env:NAME\" must name an environment variable";
			return false;
		}
	}
	else if (!strPasswordSource.empty())
	{
		strError = "a password is never written in script text: give \"\" (the server's database password) or "
		           "\"env:NAME\" (the environment variable NAME)";
		return false;
	}
	// The TLS mode, socket and CA keep their defaults; only an address can set them.
	parsed.strHost = strHost;
	parsed.uiPort = (unsigned int)iPort;
	parsed.strUser = strUser;
	parsed.strName = strName;
	if (!parsed.ResolvePassword(strVariable, strError))
		return false;
	target = parsed;
	return true;
}

bool SDatabaseTarget::IsValidSetting(const char* szValue)
{
	// An absent or empty setting is valid.
	if (!szValue || !*szValue)
		return true;
	SDatabaseTarget target;
	std::string strError;
	// Only the form is checked here: the password variable may be set later.
	return Parse(szValue, target, strError, false);
}
