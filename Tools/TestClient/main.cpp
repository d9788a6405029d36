// qrvt-testclient: a bot that joins a server like a game client and follows a script of
// steps (join, chat, commands, spawn, death, vehicles, client events, waits, leave),
// printing every RPC the server sends with its decoded fields, script event calls with
// their values, and failures in words.
//
//   qrvt-testclient host[:port] [options] [step ...]
//   qrvt-testclient host port [-password P] [-nick N] [-serial S] [-seconds T] [-chat TEXT] [-clients N]
//
// Output, one line each: "> step" as a step starts, "<- RPC_Name (n bytes) field=value ..."
// for every RPC received, "= ..." for what happened, "! ..." for a failure (the script
// stops there). Exit status: 0 every step done, 1 a step failed, 2 bad command line or script.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Entities/SyncRecords.h"
#include "MessageIdentifiers.h"
#include "TestClient/TestClient.h"

namespace
{
// Used when the target has no ":port" part and no separate port argument follows it.
const int DEFAULT_PORT = 27015;
// The id that stands for no player: the default killer for "die" and for SendDeath.
const uint32_t NO_PLAYER = 1001;
const char* const DEFAULT_SERIAL = "TESTCLIENT";
// A walking bot sends an on-foot record this often, as a game client does while moving.
const int MOVE_RECORD_MS = 100;

typedef TestClient::ScriptValue Value;

// One script step as written. MakeStep splits the verb from the rest, CheckStep validates every
// step before any of them runs, and CBot::Run executes it.
struct SStep
{
	std::string strVerb;
	std::string strRest;  // everything after the verb, spaces kept
	std::string strWhere; // "step 3" or "file.txt:7", for messages
};

// Settings parsed from the command line. CBot keeps only a reference to them, so the instance in
// main must outlive the bot, which it does.
struct SOptions
{
	std::string strHost;
	unsigned short usPort = DEFAULT_PORT;
	std::string strPassword;
	std::string strNick = "TestClient";
	std::string strSerial = DEFAULT_SERIAL;
	// Used for connect, join and any expect step that gives no MS of its own.
	int iTimeoutMs = 5000;
	// How long the bot keeps printing after the last step, or after a failed step, before it
	// leaves. Watch mode sets it to 0 because its own wait step already covers the time.
	int iLingerMs = 500;
	// After each step that sends something, Watch runs for this long, so the server's answers
	// print under that step.
	int iPaceMs = 100;
	// Only printing is suppressed. TestClient still records these RPCs, so expect steps and counts
	// still see them.
	std::set<std::string> hidden;
	// Only without steps: the original watch mode.
	int iSeconds = 10;
	std::string strChat;
	// More than one client with no steps switches to WatchMany. When steps are given, this value
	// is ignored.
	size_t uiClients = 1;
};

// Prints to stdout for -h/--help and to stderr when the command line is wrong.
void Usage(FILE* pFile)
{
	fprintf(pFile, "%s",
	        "usage: qrvt-testclient host[:port] [options] [step ...]\n"
	        "options:\n"
	        "  -password P   connection password        -nick N     nickname for join (default TestClient)\n"
	        "  -serial S     serial for join (default TESTCLIENT)\n"
	        "                                            -script F   read steps from file F, one a line (- : stdin)\n"
	        "  -timeout MS   for connect, join, expect (default 5000)\n"
	        "  -linger MS    keep printing after the last step (default 500)\n"
	        "  -pace MS      after each step that sends, print what arrives for MS (default 100), so\n"
	        "                the server's answers show under the step that caused them\n"
	        "  -hide A,B     do not print these RPC names (e.g. RPC_PlayerSync)\n"
	        "steps (each one argument, or one line of the script file; # starts a comment line):\n"
	        "  join [nick [serial]]         connect and join; fails with the server's reason\n"
	        "  say TEXT                     chat line; a leading / makes it a command, as in the game\n"
	        "  command /NAME [ARGS]         command line\n"
	        "  spawn                        report a spawn\n"
	        "  die [killerId]               report a death (default: no killer)\n"
	        "  enter VEHICLE [seat]         enter a vehicle (seat 0 drives)\n"
	        "  exit VEHICLE [seat] [quickly]\n"
	        "  at X Y Z                     send an on-foot sync record at that position\n"
	        "  move X Y Z MS                walk in a straight line from the last position (0 0 0 at first)\n"
	        "                               to X Y Z in MS milliseconds, one on-foot record every 100 ms\n"
	        "  event NAME [value ...]       raise a client event; values: 5, -2, 1.5, true, false, null,\n"
	        "                               \"quoted text\", other words are text\n"
	        "  wait MS                      print what arrives for MS milliseconds\n"
	        "  expect RPC_NAME [MS]         wait for the next RPC of that name (default -timeout)\n"
	        "  leave                        quit cleanly\n"
	        "without steps: join, optional chat line (-chat), print for -seconds (default 10), leave;\n"
	        "-clients N joins N bots named NICK0, NICK1, ...\n"
	        "exit status: 0 all steps done, 1 a step failed or a client was not admitted,\n"
	        "             2 bad command line or script\n");
}

// A coordinate: a finite number within the world's extent.
bool ParseFloat(const std::string& strText, float* pfOut)
{
	// strtod on an empty string leaves pEnd at a '\0' and yields 0, so an empty text would
	// otherwise parse as 0.
	if (strText.empty())
		return false;
	char* pEnd = nullptr;
	errno = 0;
	double dValue = strtod(strText.c_str(), &pEnd);
	// A non-zero *pEnd means trailing characters, as in "1.5x". errno catches overflow, and the
	// bound rejects for example "1e6" (1000000 > 100000).
	if (*pEnd || errno != 0 || !std::isfinite(dValue) || std::fabs(dValue) > 100000.0)
		return false;
	*pfOut = (float)dValue;
	return true;
}

// Parses a whole string as a decimal integer in the inclusive range [llMin, llMax]. On failure
// *pllOut is left untouched, so a caller that ignores the result keeps its earlier value.
bool ParseInt(const std::string& strText, long long llMin, long long llMax, long long* pllOut)
{
	if (strText.empty())
		return false;
	char* pEnd = nullptr;
	errno = 0;
	long long llValue = strtoll(strText.c_str(), &pEnd, 10);
	// "12a" fails on *pEnd, and a value too large for long long fails through errno (ERANGE).
	if (*pEnd || errno != 0 || llValue < llMin || llValue > llMax)
		return false;
	*pllOut = llValue;
	return true;
}

// Splits arguments: double quotes group words into one text (\" \\ \n inside);
// pbQuoted tells which tokens were quoted.
bool Tokenise(const std::string& strLine, std::vector<std::string>* pTokens, std::vector<bool>* pbQuoted,
              std::string* pstrError)
{
	// One pass over the line. Each token is appended to pTokens and its quoted flag to pbQuoted at
	// the same index, so the two vectors stay parallel.
	size_t i = 0;
	while (i < strLine.size())
	{
		if (strLine[i] == ' ' || strLine[i] == '\t')
		{
			i++;
			continue;
		}
		std::string strToken;
		// A quote only groups words when it starts a token. In an unquoted word such as a"b the
		// quote stays literal.
		bool bQuoted = strLine[i] == '"';
		if (bQuoted)
		{
			i++;
			bool bClosed = false;
			while (i < strLine.size())
			{
				char c = strLine[i++];
				if (c == '"')
				{
					bClosed = true;
					break;
				}
				if (c == '\\' && i < strLine.size())
				{
					char cNext = strLine[i++];
					strToken += cNext == 'n' ? '\n' : cNext;
				}
				else
					strToken += c;
			}
			// Tokens read before the unclosed quote stay in pTokens.
			if (!bClosed)
			{
				*pstrError = "a quoted text is not closed";
				return false;
			}
		}
		else
		{
			while (i < strLine.size() && strLine[i] != ' ' && strLine[i] != '\t')
				strToken += strLine[i++];
		}
		// A quoted empty text "" still counts as one argument, an empty string.
		pTokens->push_back(strToken);
		pbQuoted->push_back(bQuoted);
	}
	return true;
}

// Tests run in this order: quoted gives Text, then null, true/false, integer, float, and anything
// else is Text. Examples: "5" is Integer, "1.5" is Float, abc is Text, and "\"5\"" is Text.
bool ParseValue(const std::string& strToken, bool bQuoted, Value* pValue, std::string* pstrError)
{
	if (bQuoted)
	{
		*pValue = Value::MakeString(strToken);
		return true;
	}
	if (strToken == "null")
		*pValue = Value::MakeNull();
	else if (strToken == "true" || strToken == "false")
		*pValue = Value::MakeBool(strToken == "true");
	else if (strToken.find_first_not_of("-0123456789") == std::string::npos &&
	         strToken.find_first_of("0123456789") != std::string::npos)
	{
		// The message carries 32-bit integers: script integers beyond that would arrive changed.
		long long llValue = 0;
		// Example: 3000000000 exceeds INT32_MAX (2147483647) and is refused here instead of being
		// cut on the wire.
		if (!ParseInt(strToken, INT32_MIN, INT32_MAX, &llValue))
		{
			*pstrError = "integer " + strToken + " is outside the 32-bit range the message carries";
			return false;
		}
		*pValue = Value::MakeInteger(llValue);
	}
	else
	{
		char* pEnd = nullptr;
		float fValue = strtof(strToken.c_str(), &pEnd);
		// A float needs '.', 'e' or 'E', at least one digit, the whole token consumed, and a
		// finite result. "1e3" is Float. "inf" and "nan" have no digit, so they stay Text. "1e999"
		// overflows to infinity and becomes Text.
		bool bNumber = !strToken.empty() && *pEnd == '\0' && strToken.find_first_of(".eE") != std::string::npos &&
		               strToken.find_first_of("0123456789") != std::string::npos && std::isfinite(fValue);
		*pValue = bNumber ? Value::MakeFloat(fValue) : Value::MakeString(strToken);
	}
	return true;
}

// Lowercase hex, two digits per byte, at most sMax bytes, with "..." when cut. Example: {0x01,
// 0xab, 0xff} gives "01abff".
std::string Hex(const std::vector<uint8_t>& bytes, size_t sMax)
{
	std::string strOut;
	char szByte[4];
	for (size_t i = 0; i < bytes.size() && i < sMax; i++)
	{
		snprintf(szByte, sizeof(szByte), "%02x", bytes[i]);
		strOut += szByte;
	}
	if (bytes.size() > sMax)
		strOut += "...";
	return strOut;
}

// Builds the single "<- ..." output line for one received RPC.
std::string FormatRPC(const TestClient::RPC& rpc)
{
	// Names come from the server as they are: one with bytes to escape is shown quoted.
	std::string strName = Value::MakeString(rpc.name).ToString();
	// If the quoted form is just the name inside quotes, nothing needed escaping, so the name
	// prints bare.
	if (strName == "\"" + rpc.name + "\"")
		strName = rpc.name;
	std::string strOut = "<- " + strName + " (" + std::to_string(rpc.payload.size()) + " bytes)";
	char szNumber[64];
	// Fields print in wire order. The type picks the format, and a field named "colour" prints as
	// 8 hex digits; u = 4278190335 gives 0xFF0000FF.
	for (const TestClient::Field& field : rpc.fields)
	{
		strOut += " " + field.name + "=";
		if (field.type == "str")
			strOut += Value::MakeString(field.text).ToString();
		else if (field.type == "raw")
			strOut += "<" + std::to_string(field.raw.size()) + " bytes>";
		else if (field.type == "f32")
			strOut += Value::MakeFloat(field.f).ToString();
		else if (field.type == "vec")
			strOut += "(" + Value::MakeFloat(field.vec[0]).ToString() + ", " +
			          Value::MakeFloat(field.vec[1]).ToString() + ", " + Value::MakeFloat(field.vec[2]).ToString() +
			          ")";
		else if (field.type == "cs32" || field.type == "s32")
			strOut += std::to_string(field.s);
		else if (field.name == "colour")
		{
			snprintf(szNumber, sizeof(szNumber), "0x%08llX", (unsigned long long)field.u);
			strOut += szNumber;
		}
		else
			strOut += std::to_string(field.u);
	}

	// The event-call payload is decoded as a value list. A leading Text value is shown as the
	// event name and the rest as args. Values read before an error still print, followed by the
	// reason.
	if (rpc.name == "RPC_Script_EventCall")
	{
		std::vector<Value> values;
		std::string strError;
		bool bComplete = TestClient::DecodeScriptValues(rpc.payload, &values, &strError);
		size_t sFirst = 0;
		if (!values.empty() && values[0].kind == Value::Text)
		{
			strOut += " event=" + values[0].ToString();
			sFirst = 1;
		}
		strOut += " args=[";
		for (size_t i = sFirst; i < values.size(); i++)
			strOut += (i > sFirst ? ", " : "") + values[i].ToString();
		strOut += "]";
		if (!bComplete)
			strOut += " [unreadable: " + strError + "]";
	}
	else if (rpc.name == "RPC_ConnectionRejected" && rpc.complete)
		strOut += " [" + TestClient::RejectReasonText(rpc.U("reason")) + "]";
	else if (rpc.name == "RPC_KickPlayer")
		strOut += " [the server kicks this client]";
	else if (!rpc.known)
		strOut += " [not in the catalogue] " + Hex(rpc.payload, 64);

	// Appended after the name-specific notes, whenever the catalogue decoder could not read every
	// field.
	if (rpc.known && !rpc.complete)
		strOut += " [payload shorter than expected]";
	return strOut;
}

// Drives one TestClient through the steps. It tracks how many RPCs have been printed, the last
// known connection state, the per-name expect counts and the last position sent.
class CBot
{
public:
	explicit CBot(const SOptions& options) : m_options(options), m_sPrinted(0), m_bWasConnected(false) {}

	// Prints what has arrived since the last call, and the end of the connection.
	void Flush()
	{
		// Pump first so newly arrived RPCs are recorded. m_sPrinted indexes into Received(), and
		// hidden RPCs still advance it.
		m_client.Pump();
		const std::vector<TestClient::RPC>& received = m_client.Received();
		for (; m_sPrinted < received.size(); m_sPrinted++)
		{
			if (!m_options.hidden.count(received[m_sPrinted].name))
				printf("%s\n", FormatRPC(received[m_sPrinted]).c_str());
		}
		bool bConnected = m_client.IsConnected();
		// Only the transition from connected to not connected prints, and only once, because
		// m_bWasConnected is updated below.
		if (m_bWasConnected && !bConnected)
		{
			// ID_CONNECTION_LOST reads as lost. Any other result, such as a disconnection
			// notification, is reported as a close by the server.
			if (m_client.GetDisconnectResult() == ID_CONNECTION_LOST)
				printf("= connection lost: the server stopped answering\n");
			else
				printf("= the server closed the connection%s\n",
				       m_client.Count("RPC_KickPlayer") > 0 ? " (kicked)" : "");
		}
		m_bWasConnected = bConnected;
		fflush(stdout);
	}

	// Pumps and prints for the given time.
	void Watch(int iMs)
	{
		// Polls every 5 ms until the deadline. The final Flush means Watch(0) still prints once.
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
		while (std::chrono::steady_clock::now() < deadline)
		{
			Flush();
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		Flush();
	}

	// Returns false so callers can write return Fail(...).
	bool Fail(const SStep& step, const std::string& strWhy)
	{
		printf("! %s: %s\n", step.strWhere.c_str(), strWhy.c_str());
		fflush(stdout);
		return false;
	}

	bool NeedConnection(const SStep& step)
	{
		if (m_client.IsConnected())
			return true;
		return Fail(step, "not connected (join first)");
	}

	// Connects only when not already connected, so a second join over a live connection just sends
	// a new handshake.
	bool Join(const SStep& step, const std::vector<std::string>& args)
	{
		std::string strNick = args.size() > 0 ? args[0] : m_options.strNick;
		std::string strSerial = args.size() > 1 ? args[1] : m_options.strSerial;
		std::string strServer = m_options.strHost + ":" + std::to_string(m_options.usPort);
		if (!m_client.IsConnected())
		{
			if (!m_client.Connect(m_options.strHost, m_options.usPort, m_options.strPassword, m_options.iTimeoutMs))
				return Fail(step, "cannot connect to " + strServer + ": " +
				                      TestClient::ConnectResultText(m_client.GetConnectResult(),
				                                                    !m_options.strPassword.empty()));
			printf("= connected to %s\n", strServer.c_str());
			// Set here so that a later drop is reported by Flush.
			m_bWasConnected = true;
		}
		// Counts rejections taken before this join, so only a rejection that arrives during it is
		// blamed on this join.
		size_t sRejects = m_client.Count("RPC_ConnectionRejected");
		bool bJoined = m_client.Join(strNick, strSerial, m_options.iTimeoutMs);
		Flush();
		if (bJoined)
		{
			printf("= joined as player %u\n", m_client.GetPlayerId());
			return true;
		}
		std::vector<TestClient::RPC> rejects = m_client.Received("RPC_ConnectionRejected");
		if (rejects.size() > sRejects)
			return Fail(step, "rejected: " + TestClient::RejectReasonText(rejects.back().U("reason")));
		if (!m_client.IsConnected())
			return Fail(step, "the server closed the connection before answering");
		return Fail(step, "no answer to the join request within " + std::to_string(m_options.iTimeoutMs) + " ms");
	}

	// say and command are not tokenised. Their text, quotes and backslashes included, is sent
	// exactly as typed.
	bool Run(const SStep& step)
	{
		printf("> %s%s%s\n", step.strVerb.c_str(), step.strRest.empty() ? "" : " ", step.strRest.c_str());
		fflush(stdout);

		std::vector<std::string> args;
		std::vector<bool> quoted;
		std::string strError;
		if (step.strVerb != "say" && step.strVerb != "command" && !Tokenise(step.strRest, &args, &quoted, &strError))
			return Fail(step, strError);

		// Flushing here prints anything that arrived during the step before the next "> " line.
		bool bDone = RunVerb(step, args, quoted);
		Flush();
		return bDone;
	}

	// Parse results are ignored below because CheckStep already validated every step's arity and
	// values before anything ran. For example, args[0] always exists for wait.
	bool RunVerb(const SStep& step, const std::vector<std::string>& args, const std::vector<bool>& quoted)
	{
		const std::string& strVerb = step.strVerb;
		long long llA = 0, llB = 0;
		// join, leave, wait and expect work without a connection. Every later verb first goes
		// through NeedConnection.
		if (strVerb == "join")
			return Join(step, args);
		if (strVerb == "leave")
		{
			if (m_client.IsConnected())
			{
				m_client.Disconnect();
				// Cleared so Flush does not report this client's own quit as the server closing
				// the connection.
				m_bWasConnected = false;
				printf("= left the server\n");
			}
			else
				printf("= not connected\n");
			return true;
		}
		if (strVerb == "wait")
		{
			ParseInt(args[0], 0, 3600000, &llA);
			Watch((int)llA);
			return true;
		}
		if (strVerb == "expect")
		{
			// The comma expression runs ParseInt and then yields llA as the timeout.
			int iTimeoutMs = args.size() > 1 ? (int)(ParseInt(args[1], 0, 3600000, &llA), llA) : m_options.iTimeoutMs;
			// m_expected counts how many of each name earlier expects have consumed. Waiting for
			// sMatched + 1 means each expect needs a new arrival, so two "expect RPC_X" steps need
			// two RPC_X. CBot never calls ClearReceived, so WaitForRPC counts from the start.
			size_t& sMatched = m_expected[args[0]];
			bool bArrived = m_client.WaitForRPC(args[0], iTimeoutMs, nullptr, sMatched + 1);
			Flush();
			if (!bArrived)
				return Fail(step, args[0] + " did not arrive within " + std::to_string(iTimeoutMs) + " ms");
			sMatched++;
			return true;
		}

		if (!NeedConnection(step))
			return false;
		if (strVerb == "say" || strVerb == "command")
			m_client.SendChat(step.strRest, strVerb == "command" || (!step.strRest.empty() && step.strRest[0] == '/'));
		else if (strVerb == "spawn")
			m_client.SendSpawn();
		else if (strVerb == "die")
			m_client.SendDeath(args.empty() ? NO_PLAYER : (ParseInt(args[0], 0, UINT32_MAX, &llA), (uint32_t)llA));
		else if (strVerb == "enter")
		{
			ParseInt(args[0], 0, UINT32_MAX, &llA);
			if (args.size() > 1)
				ParseInt(args[1], 0, UINT32_MAX, &llB);
			// llB stays 0 when no seat is given, because ParseInt is skipped. Seat 0 is the
			// driver.
			m_client.SendEnterVehicle((uint32_t)llA, (uint32_t)llB);
		}
		else if (strVerb == "exit")
		{
			ParseInt(args[0], 0, UINT32_MAX, &llA);
			if (args.size() > 1)
				ParseInt(args[1], 0, UINT32_MAX, &llB);
			// Any third argument means quickly. CheckStep has already required it to be the word
			// "quickly".
			m_client.SendExitVehicle((uint32_t)llA, (uint32_t)llB, args.size() > 2);
		}
		else if (strVerb == "at" || strVerb == "move")
		{
			CVector3 vecTarget;
			ParseFloat(args[0], &vecTarget.fX);
			ParseFloat(args[1], &vecTarget.fY);
			ParseFloat(args[2], &vecTarget.fZ);
			if (strVerb == "move")
			{
				ParseInt(args[3], 0, 3600000, &llA);
				return Move(vecTarget, (int)llA);
			}
			SendOnFoot(vecTarget);
			printf("= at %.2f %.2f %.2f\n", vecTarget.fX, vecTarget.fY, vecTarget.fZ);
		}
		else if (strVerb == "event")
		{
			std::vector<Value> values;
			std::string strError;
			// Arguments after the event name. ParseValue errors were already rejected by
			// CheckStep.
			for (size_t i = 1; i < args.size(); i++)
			{
				Value value;
				ParseValue(args[i], quoted[i], &value, &strError);
				values.push_back(value);
			}
			m_client.SendEventCall(args[0], values);
			std::string strList;
			for (const Value& value : values)
				strList += (strList.empty() ? "" : ", ") + value.ToString();
			printf("= raised %s with [%s]\n", Value::MakeString(args[0]).ToString().c_str(), strList.c_str());
		}
		// Every sending verb ends here, so the server's answers print under the step that caused
		// them.
		Watch(m_options.iPaceMs);
		return true;
	}

	// Sends one on-foot record at the position and remembers it.
	void SendOnFoot(const CVector3& vecPosition)
	{
		// The direction is the unit vector from the last position to the new one. Example: from
		// (0,0,0) to (3,4,0) the length is 5 and the direction is (0.6, 0.8, 0). A zero-length
		// step uses (0, 1, 0).
		OnFootSync sync;
		sync.m_vecPosition = vecPosition;
		CVector3 vecStep = vecPosition - m_vecPosition;
		float fLength = std::sqrt(vecStep.fX * vecStep.fX + vecStep.fY * vecStep.fY + vecStep.fZ * vecStep.fZ);
		sync.m_vecDirection = fLength > 0.0f
		                          ? CVector3(vecStep.fX / fLength, vecStep.fY / fLength, vecStep.fZ / fLength)
		                          : CVector3(0.0f, 1.0f, 0.0f);
		sync.m_vecLookAt = sync.m_vecDirection;
		sync.m_fHealth = 100.0f;
		// The record's raw bytes form the payload, sent unreliable-sequenced at low priority like
		// frequent position updates.
		std::vector<uint8_t> bytes(sizeof(OnFootSync));
		memcpy(bytes.data(), &sync, sizeof(OnFootSync));
		m_client.SendRPCBytes("RPC_PlayerSync", bytes, UNRELIABLE_SEQUENCED, LOW_PRIORITY);
		// Kept as the start point and the direction reference for the next at or move.
		m_vecPosition = vecPosition;
	}

	bool Move(const CVector3& vecTarget, int iMs)
	{
		CVector3 vecStart = m_vecPosition;
		// One record per 100 ms, at least one. Example: 1000 ms gives 10 records at 0.1 … 1.0 of
		// the way, while 50 ms gives a single record at the target.
		int iSteps = std::max(1, iMs / MOVE_RECORD_MS);
		for (int i = 1; i <= iSteps; i++)
		{
			float fPart = (float)i / (float)iSteps;
			SendOnFoot(CVector3(vecStart.fX + (vecTarget.fX - vecStart.fX) * fPart,
			                    vecStart.fY + (vecTarget.fY - vecStart.fY) * fPart,
			                    vecStart.fZ + (vecTarget.fZ - vecStart.fZ) * fPart));
			// No pause after the last record. Watch(0) still flushes once, and the pace wait
			// follows below.
			Watch(i < iSteps ? MOVE_RECORD_MS : 0);
		}
		printf("= moved to %.2f %.2f %.2f in %d records\n", vecTarget.fX, vecTarget.fY, vecTarget.fZ, iSteps);
		Watch(m_options.iPaceMs);
		return true;
	}

	void Leave()
	{
		if (m_client.IsConnected())
			m_client.Disconnect();
	}

private:
	// A reference, so the SOptions in main must stay alive as long as the bot.
	const SOptions& m_options;
	TestClient m_client;
	size_t m_sPrinted;
	bool m_bWasConnected;
	// Per RPC name, how many arrivals earlier expect steps have used up.
	std::map<std::string, size_t> m_expected;
	CVector3 m_vecPosition;
};

// Checks a step before anything runs, so a typo in line 20 does not surface after a join.
bool CheckStep(const SStep& step, std::string* pstrError)
{
	// The minimum and maximum argument count per verb, with (size_t)-1 meaning no upper bound. say
	// and command are listed only for the name check, since their text is never tokenised.
	static const std::map<std::string, std::pair<size_t, size_t>> arity = {
	    {"join", {0, 2}}, {"say", {0, 0}},    {"command", {0, 0}}, {"spawn", {0, 0}},
	    {"die", {0, 1}},  {"enter", {1, 2}},  {"exit", {1, 3}},    {"event", {1, (size_t)-1}},
	    {"wait", {1, 1}}, {"expect", {1, 2}}, {"leave", {0, 0}},   {"at", {3, 3}},
	    {"move", {4, 4}}};
	auto it = arity.find(step.strVerb);
	if (it == arity.end())
	{
		*pstrError = "unknown step \"" + step.strVerb + "\"";
		return false;
	}
	// Chat verbs need only a non-empty text, since it is sent as written.
	if (step.strVerb == "say" || step.strVerb == "command")
	{
		if (step.strRest.empty())
		{
			*pstrError = step.strVerb + " needs a text";
			return false;
		}
		return true;
	}
	std::vector<std::string> args;
	std::vector<bool> quoted;
	if (!Tokenise(step.strRest, &args, &quoted, pstrError))
		return false;
	if (args.size() < it->second.first || args.size() > it->second.second)
	{
		// Examples: "at 1 2" gives "at takes 3 arguments, got 2", and a bare "event" gives "event
		// takes at least 1 arguments, got 0".
		std::string strRange = it->second.first == it->second.second ? std::to_string(it->second.first)
		                       : it->second.second == (size_t)-1
		                           ? "at least " + std::to_string(it->second.first)
		                           : std::to_string(it->second.first) + " to " + std::to_string(it->second.second);
		*pstrError = step.strVerb + " takes " + strRange + " arguments, got " + std::to_string(args.size());
		return false;
	}
	long long llValue = 0;
	if (step.strVerb == "wait" && !ParseInt(args[0], 0, 3600000, &llValue))
	{
		*pstrError = "wait takes milliseconds (0-3600000), got \"" + args[0] + "\"";
		return false;
	}
	if (step.strVerb == "expect" && args.size() > 1 && !ParseInt(args[1], 0, 3600000, &llValue))
	{
		*pstrError = "expect takes milliseconds (0-3600000), got \"" + args[1] + "\"";
		return false;
	}
	if (step.strVerb == "die" || step.strVerb == "enter" || step.strVerb == "exit")
	{
		// The first two arguments of die, enter and exit must be numbers in the 0 to UINT32_MAX
		// range.
		for (size_t i = 0; i < args.size() && i < 2; i++)
		{
			if (!ParseInt(args[i], 0, UINT32_MAX, &llValue))
			{
				*pstrError = step.strVerb + " takes ids and seats as numbers, got \"" + args[i] + "\"";
				return false;
			}
		}
		if (step.strVerb == "exit" && args.size() > 2 && args[2] != "quickly")
		{
			*pstrError = "the third argument of exit is \"quickly\" or nothing";
			return false;
		}
	}
	if (step.strVerb == "at" || step.strVerb == "move")
	{
		float fValue = 0.0f;
		for (size_t i = 0; i < 3; i++)
		{
			if (!ParseFloat(args[i], &fValue))
			{
				*pstrError = step.strVerb +
				             " takes a position X Y Z in world units (finite, at most 100000 from "
				             "the centre), got \"" +
				             args[i] + "\"";
				return false;
			}
		}
		if (step.strVerb == "move" && !ParseInt(args[3], 0, 3600000, &llValue))
		{
			*pstrError = "move takes milliseconds (0-3600000) after the position, got \"" + args[3] + "\"";
			return false;
		}
	}
	// Each event value is parsed here only to catch errors such as out-of-range integers before
	// any step runs.
	if (step.strVerb == "event")
	{
		for (size_t i = 1; i < args.size(); i++)
		{
			Value value;
			if (!ParseValue(args[i], quoted[i], &value, pstrError))
				return false;
		}
	}
	return true;
}

// The first word becomes the verb and everything after the following whitespace becomes the rest.
// Example: "move 1 2 3 500" gives verb "move" and rest "1 2 3 500".
SStep MakeStep(const std::string& strText, const std::string& strWhere)
{
	SStep step;
	step.strWhere = strWhere;
	size_t sStart = strText.find_first_not_of(" \t");
	size_t sEnd = strText.find_first_of(" \t", sStart);
	step.strVerb = strText.substr(sStart, sEnd == std::string::npos ? std::string::npos : sEnd - sStart);
	if (sEnd != std::string::npos)
	{
		size_t sRest = strText.find_first_not_of(" \t", sEnd);
		if (sRest != std::string::npos)
			step.strRest = strText.substr(sRest);
	}
	// Chat text stays exactly as written, trailing spaces included; other steps are trimmed.
	if (step.strVerb != "say" && step.strVerb != "command")
	{
		while (!step.strRest.empty() && (step.strRest.back() == ' ' || step.strRest.back() == '\t'))
			step.strRest.pop_back();
	}
	return step;
}

// "-" reads stdin. CR is stripped from CRLF lines, and blank lines and lines starting with # are
// skipped. Line numbers still count skipped lines, so "file.txt:7" matches the editor.
bool ReadScript(const std::string& strPath, std::vector<SStep>* pSteps)
{
	std::ifstream file;
	std::istream* pInput = &std::cin;
	if (strPath != "-")
	{
		file.open(strPath);
		if (!file)
		{
			fprintf(stderr, "qrvt-testclient: cannot read script %s\n", strPath.c_str());
			return false;
		}
		pInput = &file;
	}
	std::string strLine;
	for (size_t sLine = 1; std::getline(*pInput, strLine); sLine++)
	{
		if (!strLine.empty() && strLine.back() == '\r')
			strLine.pop_back();
		size_t sStart = strLine.find_first_not_of(" \t");
		if (sStart == std::string::npos || strLine[sStart] == '#')
			continue;
		// Script steps are appended after any steps given on the command line.
		pSteps->push_back(MakeStep(strLine, strPath + ":" + std::to_string(sLine)));
	}
	return true;
}

// The original mode: several clients join and print for a while.
int WatchMany(const SOptions& options)
{
	std::vector<std::unique_ptr<TestClient>> clients;
	// A bot the server refused makes the run fail: a script driving the bot must notice.
	size_t uiRefused = 0;
	for (size_t i = 0; i < options.uiClients; i++)
	{
		std::unique_ptr<TestClient> pClient(new TestClient());
		if (!pClient->Connect(options.strHost, options.usPort, options.strPassword, options.iTimeoutMs))
		{
			printf("! client %zu: cannot connect: %s\n", i,
			       TestClient::ConnectResultText(pClient->GetConnectResult(), !options.strPassword.empty()).c_str());
			return 1;
		}
		std::string strNick = options.strNick + std::to_string(i);
		if (!pClient->Join(strNick, options.strSerial, options.iTimeoutMs))
		{
			printf("! client %zu: not admitted as %s\n", i, strNick.c_str());
			uiRefused++;
		}
		clients.push_back(std::move(pClient));
	}
	if (!options.strChat.empty())
		clients[0]->SendChat(options.strChat, options.strChat[0] == '/');

	// A separate print cursor for each client, like CBot's m_sPrinted.
	std::vector<size_t> printed(clients.size(), 0);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.iSeconds);
	while (std::chrono::steady_clock::now() < deadline)
	{
		for (size_t i = 0; i < clients.size(); i++)
		{
			clients[i]->Pump();
			const std::vector<TestClient::RPC>& received = clients[i]->Received();
			for (; printed[i] < received.size(); printed[i]++)
			{
				if (!options.hidden.count(received[printed[i]].name))
					printf("[%zu] %s\n", i, FormatRPC(received[printed[i]]).c_str());
			}
		}
		fflush(stdout);
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	for (std::unique_ptr<TestClient>& pClient : clients)
		pClient->Disconnect();
	if (uiRefused > 0)
	{
		printf("! %zu of %zu clients were not admitted\n", uiRefused, clients.size());
		return 1;
	}
	return 0;
}
} // namespace

// Parses options and positionals, builds the step list, checks every step, then runs the steps in
// order.
int main(int argc, char** argv)
{
	SOptions options;
	std::vector<SStep> steps;
	std::string strScript;
	std::string strTarget;
	bool bLegacyPort = false;
	for (int i = 1; i < argc; i++)
	{
		std::string strArg = argv[i];
		if (strArg == "-h" || strArg == "--help")
		{
			Usage(stdout);
			return 0;
		}
		// Any argument longer than "-" that starts with '-' is an option and takes the next
		// argument as its value. A bare "-" is treated as a positional.
		if (strArg.size() > 1 && strArg[0] == '-')
		{
			if (i + 1 >= argc)
			{
				fprintf(stderr, "qrvt-testclient: %s needs a value\n", strArg.c_str());
				return 2;
			}
			std::string strValue = argv[++i];
			long long llValue = 0;
			bool bValid = true;
			if (strArg == "-password")
				options.strPassword = strValue;
			else if (strArg == "-nick")
				options.strNick = strValue;
			else if (strArg == "-serial")
				options.strSerial = strValue;
			else if (strArg == "-script")
				strScript = strValue;
			else if (strArg == "-chat")
				options.strChat = strValue;
			else if (strArg == "-seconds")
				(bValid = ParseInt(strValue, 0, 86400, &llValue)) && (options.iSeconds = (int)llValue);
			else if (strArg == "-clients")
				(bValid = ParseInt(strValue, 1, 1000, &llValue)) && (options.uiClients = (size_t)llValue);
			else if (strArg == "-timeout")
				(bValid = ParseInt(strValue, 1, 3600000, &llValue)) && (options.iTimeoutMs = (int)llValue);
			else if (strArg == "-pace")
				(bValid = ParseInt(strValue, 0, 3600000, &llValue)) && (options.iPaceMs = (int)llValue);
			else if (strArg == "-linger")
				(bValid = ParseInt(strValue, 0, 3600000, &llValue)) && (options.iLingerMs = (int)llValue);
			else if (strArg == "-hide")
			{
				std::stringstream names(strValue);
				std::string strName;
				while (std::getline(names, strName, ','))
					options.hidden.insert(strName);
			}
			else
			{
				fprintf(stderr, "qrvt-testclient: unknown option %s\n", strArg.c_str());
				Usage(stderr);
				return 2;
			}
			if (!bValid)
			{
				fprintf(stderr, "qrvt-testclient: bad value for %s: \"%s\"\n", strArg.c_str(), strValue.c_str());
				return 2;
			}
		}
		else if (strTarget.empty())
			strTarget = strArg;
		else if (!bLegacyPort && steps.empty() && strArg.find_first_not_of("0123456789") == std::string::npos)
		{
			// The original form: host and port as two arguments.
			long long llPort = 0;
			if (!ParseInt(strArg, 1, 65535, &llPort))
			{
				fprintf(stderr, "qrvt-testclient: \"%s\" is not a port\n", strArg.c_str());
				return 2;
			}
			options.usPort = (unsigned short)llPort;
			bLegacyPort = true;
		}
		else
			steps.push_back(MakeStep(strArg, "step " + std::to_string(steps.size() + 1)));
	}
	if (strTarget.empty())
	{
		Usage(stderr);
		return 2;
	}
	options.strHost = strTarget;
	// The last colon separates the port. Giving both host:port and a separate port is refused.
	size_t sColon = strTarget.rfind(':');
	if (sColon != std::string::npos)
	{
		long long llPort = 0;
		if (bLegacyPort || !ParseInt(strTarget.substr(sColon + 1), 1, 65535, &llPort))
		{
			fprintf(stderr, "qrvt-testclient: \"%s\" is not host:port\n", strTarget.c_str());
			return 2;
		}
		options.strHost = strTarget.substr(0, sColon);
		options.usPort = (unsigned short)llPort;
	}
	if (!strScript.empty() && !ReadScript(strScript, &steps))
		return 2;

	// Without steps, watch mode is expressed as steps: join, an optional chat line, a wait of
	// -seconds × 1000 ms, then leave. Several clients use WatchMany instead.
	if (steps.empty())
	{
		if (options.uiClients > 1)
			return WatchMany(options);
		steps.push_back(MakeStep("join", "join"));
		if (!options.strChat.empty())
			steps.push_back(MakeStep((options.strChat[0] == '/' ? "command " : "say ") + options.strChat, "-chat"));
		steps.push_back(MakeStep("wait " + std::to_string(options.iSeconds * 1000), "-seconds"));
		steps.push_back(MakeStep("leave", "leave"));
		options.iLingerMs = 0;
	}

	// Every step is checked and every error printed before connecting, so the run fails with
	// status 2 without touching the server.
	bool bValid = true;
	for (const SStep& step : steps)
	{
		std::string strError;
		if (!CheckStep(step, &strError))
		{
			fprintf(stderr, "qrvt-testclient: %s: %s\n", step.strWhere.c_str(), strError.c_str());
			bValid = false;
		}
	}
	if (!bValid)
		return 2;

	CBot bot(options);
	for (const SStep& step : steps)
	{
		// On the first failed step, keep printing for the linger time, leave, and exit with status
		// 1.
		if (!bot.Run(step))
		{
			bot.Watch(options.iLingerMs);
			bot.Leave();
			return 1;
		}
	}
	bot.Watch(options.iLingerMs);
	bot.Leave();
	return 0;
}
