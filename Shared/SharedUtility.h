// Free helper functions shared by the whole server: time, files, texts,
// confinement of script file names and script compilation.
#pragma once

#include <vector>

#include <string>

#include "CString.h"

// Long enough for every name a game client lets its player type.
#define MAX_NICK_LENGTH 32

namespace SharedUtility
{
// Milliseconds since the Unix epoch, cut to 32 bits (wraps about every 49.7 days).
unsigned int GetTime();
// The local time now, formatted by strftime into the caller's buffer.
void FormatLocalTime(char* szBuffer, size_t sSize, const char* szFormat);
// "%H:%M:%S" local time, in a static buffer overwritten by the next call.
const char* GetTimeString();
// "%B %Y" local month and year in the C locale, in a static buffer.
const char* DateToString();
// "%d day(s), %d hour(s), %d minute(s) and %d second(s)" since a GetTime value.
String GetTimePassedFromTime(unsigned long ulTime);
String MonthToString(int iMonth);

bool Exists(const char* szPath);
// Whether szPath names a regular file (not a device, pipe or directory,
// which could be read without end or block the reader).
bool IsRegularFile(const char* szPath);
// Reads the file into strData, at most sMaxSize + 1 bytes (so a larger file
// shows as longer than sMaxSize). False when it cannot be opened or read.
bool ReadFile(const char* szPath, std::string& strData, size_t sMaxSize);
// 1 when created, 2 when it already existed, 0 on any other failure.
int CreateDirectory(const char* szPath);
bool CopyFile(const char* szSource, const char* szDestination);
// Directory of the running program file, with a trailing "/".
const char* GetAppPath();
// GetAppPath() followed by the formatting of the arguments (at most 1023 characters).
String GetAbsolutePath(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
// "resources/<resource>/scriptfiles/<cleaned name>" for a script's data file;
// creates the scriptfiles folder. szHost and ulPort are unused on the server.
String GetFileNameForScriptFile(const char* szName, const char* szScriptPath, const char* szHost, unsigned long ulPort);
// Removes "../", "..\", ":/" and ":\" until none is left; edits in place and returns a copy.
String RemoveIllegalCharacters(String& strString);

// A nickname holds 1 to MAX_NICK_LENGTH bytes and no control byte (below 0x20, or
// 0x7F); other bytes are free, so UTF-8 names fit. False with the reason for the
// log ("Empty nickname", "Control characters in nickname", "Nickname too long - ...").
bool CheckNickname(const char* szNick, size_t sLength, String* pstrReason);
// The nickname as a log shows a refused one: at most 64 bytes, then "...".
String NicknameForLog(const char* szNick, size_t sLength);

String HideCharacters(const String& strString);
String StripForWebRequest(const String& strUrl);
String BytesToString(unsigned int uiBytes);
// Decodes %XX escapes (and '+' as a space when bPlusIsSpace, as in a form or query).
// False for an escape that is cut short or not hexadecimal, and for a decoded zero byte,
// which would end the text early wherever it is read as a C string.
bool PercentDecode(const std::string& strText, std::string* pstrOut, bool bPlusIsSpace);
// The candidate nearest to szName (letter case ignored) when at most two letters are
// changed, missing or extra; null otherwise. For "did you mean" hints.
const char* NearestName(const char* szName, const std::vector<const char*>& candidates);
// Reseeds the C random generator with GetTime(), then uiLength letters/digits.
String str_rand(unsigned int uiLength);
int int_concat(int a, int b);
String DiconnectReasonToString(unsigned int uiReason);

// Compiles a script source file to a closure (bytecode) file; false when the
// VM cannot be opened, the source does not compile or the output cannot be written.
bool CompileScript(const char* szFile, const char* szFileOut);
} // namespace SharedUtility

// Writes the value in the radix (2 to 36) into str (room for 33 bytes) and returns str.
char* itoa(int value, char* str, int radix);
