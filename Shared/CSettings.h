// CSettings: the server's configuration store, "config.xml" in the working
// directory, filled with defaults for missing keys, overridden from the command
// line and written back on every change. All members are static: the settings are the
// process's, loaded and checked before any part of the core exists (the admin service's
// start-up check among them) and read by the tools and tests that share this library, so
// one document serves them all.
//
// Returned texts point into the document and stay valid until the same key is
// set again.
#pragma once

#include <list>
#include <vector>

#include "CString.h"

class CXML;
class CXMLNode;

class CSettings
{
public:
	// Opens the file; a missing file gets a fresh root "settings"; then defaults and
	// one Save. False, with an "[error]" line and the file left untouched, when the file
	// exists but cannot be read or holds a value the rules refuse: the server must not
	// start then.
	static bool Load(const char* szFileName);
	// False when nothing is loaded or writing fails.
	static bool Save();
	static void LoadDefaults();
	static bool Exists(const char* szName);
	// "-key value" pairs, each Set (and so persisted). False, with an "[error]" line
	// per refused value and nothing stored, when any value breaks its key's rule.
	static bool ParseCommandLine(int argc, char** argv);
	// The checks of ParseCommandLine alone: nothing is stored, and no document is needed,
	// so a wrong flag can stop the start before Load writes the file.
	static bool CheckCommandLine(int argc, char** argv);

	// False when the value breaks its key's rule (logged, not stored), the key cannot
	// be an element name, or the file could not be written (the value stays in memory).
	static bool Set(const char* szName, const char* szValue);
	static bool Set(const char* szName, bool bValue);
	static bool Set(const char* szName, int iValue);
	static bool Set(const char* szName, unsigned int uiValue);
	static bool Set(const char* szName, float fValue);
	static void Set(const char* szNode, const char* szSubNode, const std::list<const char*>& values);

	// Never null: the empty text for a missing key or an element without text.
	static void Get(const char* szName, const char** pszValue);
	static void Get(const char* szName, bool* pbValue);
	static void Get(const char* szName, int* piValue);
	static void Get(const char* szName, unsigned int* puiValue);
	static void Get(const char* szName, float* pfValue);
	static void Get(const char* szNode, const char* szSubNode, std::list<const char*>& values);

	static const char* GetString(const char* szName);
	static int GetInteger(const char* szName);
	// A key that is written to config.xml only when given: iDefault while it is absent.
	// Its value has passed the key's rule when it was read or set, so it is in range.
	static int GetInteger(const char* szName, int iDefault);
	static std::list<const char*> GetList(const char* szNode, const char* szSubNode);

	// Keys the server itself reads: the defaults, the keys with a rule and the few others.
	static std::vector<const char*> GetKnownKeys();
	// A key the server reads, or one of a listed module's ("<module>_..." for a module
	// listed as "<module>" under "modules").
	static bool IsKnownKey(const char* szName);
	// True for an unknown key; the first time a key is met it is logged with szSource
	// ("in 'config.xml'", "on the command line") and the nearest known key.
	static bool WarnIfUnknown(const char* szName, const char* szSource);

	// Frees the document (tests and shutdown).
	static void Close();

private:
	static CXML* m_pXML;
	static CXMLNode* m_pRootNode;
	static bool m_bOpen;
	static bool m_bDeferSave;

	static CXMLNode* FindKey(const char* szName);
};
