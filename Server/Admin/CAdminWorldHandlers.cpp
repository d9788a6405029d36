/*
 * Implements the admin API handlers that read or change the running server. Each takes an
 * SAdminCall, reaches the server through World(call), which is null when there is no service or
 * world, and answers with an SAdminReply carrying a JSON body, a status or plain text, plus an
 * audit target for actions. Player actions first resolve the path id through PathPlayer, then hand
 * off to ConsoleAdmin or the network layer. Resource actions and raw console lines run through the
 * console: the log feed position is noted before the line runs and read after it, so the reply
 * carries the lines the command logged. ConsoleStream instead writes its own HTTP response on the
 * connection and loops until the client, the session or the service ends it.
 */
#include "Admin/CAdminWorldHandlers.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <civetweb.h>

#include "Admin/CAdminService.h"
#include "Bans/CBanManager.h"
#include "CLogFile.h"
#include "CSettings.h"
#include "Common.h"
#include "Console.h"
#include "ConsoleAdmin.h"
#include "Entities/CPlayerManager.h"
#include "Network/CNetworkModule.h"
#include "Network/Payloads.h"
#include "Perf/CPerfMonitor.h"
#include "Resources/CResourceManager.h"
#include "SharedUtility.h"

namespace
{
// Ban times are 32-bit milliseconds and 0xFFFFFFFF means "never".
const unsigned long MAX_BAN_SECONDS = 0xFFFFFFFEul / 1000;
// Byte limit for kick and ban reasons and also for warning messages.
const size_t MAX_REASON_BYTES = 256;
const size_t MAX_CONSOLE_LINE_BYTES = 4096;
// Live log stream: a comment line this often keeps proxies from closing a quiet stream.
const int STREAM_KEEPALIVE_MS = 15000;

// The parts of the server the handlers reach; null when the service runs without a core.
const SAdminWorld* World(const SAdminCall& call)
{
	return call.pService ? call.pService->World() : nullptr;
}

// "who" in the log lines and ban records of an admin's action.
std::string ActorName(const SAdminCall& call)
{
	// For account "ops" this gives "admin 'ops'".
	return "admin '" + call.strAccount + "'";
}

// The connected player of the first path parameter, or null with a 404 reply.
CNetworkPlayer* PathPlayer(const SAdminCall& call, SAdminReply* pError)
{
	// A call without path parameters gets an empty id, which fails the check below and ends in the
	// 404.
	const std::string& strId = call.params.empty() ? std::string() : call.params[0];
	CNetworkPlayer* pPlayer = nullptr;
	// At most five decimal digits, so strtoul cannot overflow and input such as "-1" or "12a" is
	// refused before it is parsed. The value must then also be below MAX_PLAYERS.
	if (!strId.empty() && strId.size() <= 5 && strId.find_first_not_of("0123456789") == std::string::npos)
	{
		unsigned long ulId = strtoul(strId.c_str(), nullptr, 10);
		if (ulId < MAX_PLAYERS && World(call))
			pPlayer = World(call)->players.Get((unsigned int)ulId);
	}
	// The id echoed in the error is cut to 16 bytes, so a long path cannot make a long reply.
	if (!pPlayer)
		*pError = SAdminReply::Error(404, "no player with id '" + strId.substr(0, 16) + "'");
	return pPlayer;
}

// A null C string becomes an empty JSON string, so a missing nick, serial or setting still
// serializes as text.
nlohmann::json Text(const char* szText)
{
	return nlohmann::json(szText ? szText : "");
}

int RunningResources(const SAdminWorld* pWorld)
{
	return pWorld ? (int)pWorld->resources.GetResources().size() : 0;
}

// Only ASCII letters, digits, '_', '-' and '.' are accepted, at most 128 bytes, and a leading '.'
// is refused. The name therefore can hold no slash and cannot be "." or "..", which keeps the path
// built from it under resources/.
bool IsResourceName(const std::string& strName)
{
	if (strName.empty() || strName.size() > 128 || strName[0] == '.')
		return false;
	for (char c : strName)
	{
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
		      c == '.'))
			return false;
	}
	return true;
}

bool ResourceExists(const std::string& strName)
{
	struct stat fileStat;
	// The name is checked before stat runs, so stat only ever sees a path under resources/ ending
	// in meta.xml.
	return IsResourceName(strName) && stat(("resources/" + strName + "/meta.xml").c_str(), &fileStat) == 0;
}

// Runs one console line as the operator would type it and answers with the lines it logged.
SAdminReply RunConsoleLine(SAdminCall& call, const std::string& strLine)
{
	CAdminLogFeed& feed = call.pService->LogFeed();
	CLogFile::Printf("[admin] %s runs: %s", ActorName(call).c_str(), strLine.c_str());
	// The position is taken after the audit line is printed and before the input, so From returns
	// only lines logged from that point on.
	uint64_t ullFrom = feed.Next();
	// Without a world the line is only logged and nothing runs.
	if (const SAdminWorld* pWorld = World(call))
		pWorld->console.Input(String(strLine.c_str()));
	uint64_t ullNext = 0;
	std::vector<std::string> lines = feed.From(ullFrom, &ullNext);
	SAdminReply reply;
	reply.body = {{"lines", lines}};
	return reply;
}

SAdminReply ResourceAction(SAdminCall& call, const char* szCommand)
{
	const std::string& strName = call.params[0];
	if (!ResourceExists(strName))
		return SAdminReply::Error(404, "no resource '" + strName.substr(0, 64) + "'");
	CResourceManager* pResources = World(call) ? &World(call)->resources : nullptr;
	bool bWasRunning = pResources && pResources->IsResourceRunning(strName.c_str());
	SAdminReply reply = RunConsoleLine(call, std::string(szCommand) + " " + strName);
	bool bRunning = pResources && pResources->IsResourceRunning(strName.c_str());
	reply.body["name"] = strName;
	reply.body["state"] = bRunning ? "running" : "stopped";
	// For "stop", the resource must have been running and be stopped now. For "start", it only has
	// to be running afterwards, so starting a resource that is already running counts as done.
	bool bDone = std::string(szCommand) == "stop" ? (bWasRunning && !bRunning) : bRunning;
	if (std::string(szCommand) == "restart")
	{
		// A refused restart (a script of the new version does not compile) leaves the old
		// version running: only the console's own success line tells the two apart.
		const std::string strDone = "estarted resource '" + strName + "'";
		// The searched text leaves out the first letter, so both "Restarted resource 'x'" and
		// "restarted resource 'x'" match.
		bool bRestarted = false;
		for (const auto& line : reply.body["lines"])
			bRestarted = bRestarted || line.get<std::string>().find(strDone) != std::string::npos;
		bDone = bWasRunning && bRunning && bRestarted;
	}
	reply.body["ok"] = bDone;
	// On failure the verb is built from the command: "start" becomes "started" and "restart"
	// becomes "restarted", while "stop" is spelled out as "stopped".
	if (!bDone)
	{
		reply.iStatus = 409;
		reply.body["error"] = std::string("the resource could not be ") +
		                      (std::string(szCommand) == "stop" ? "stopped" : std::string(szCommand) + "ed") +
		                      " (see lines)";
	}
	reply.strAuditTarget = strName;
	return reply;
}

// Appends one metric in the Prometheus text format: a HELP line, a TYPE line, then the name and
// its value. With %.10g a value of 32 prints as "32", with no decimals.
void Metric(std::string& strOut, const char* szName, const char* szType, const char* szHelp, double dValue)
{
	char szValue[64];
	snprintf(szValue, sizeof(szValue), "%.10g", dValue);
	strOut += std::string("# HELP ") + szName + " " + szHelp + "\n# TYPE " + szName + " " + szType + "\n" + szName +
	          " " + szValue + "\n";
}
} // namespace

SAdminReply AdminWorld::Status(SAdminCall& call)
{
	const SAdminWorld* pWorld = World(call);
	// Without a world the start time is 0, so the uptime reported is GetTime() / 1000.
	unsigned int uiStartTime = pWorld ? pWorld->console.GetStartTime() : 0;
	SAdminReply reply;
	reply.body = {{"name", Text(CSettings::GetString("hostname"))},
	              {"version", MOD_VERSION_STRING},
	              {"uptimeSeconds", (SharedUtility::GetTime() - uiStartTime) / 1000},
	              {"playersOnline", pWorld ? pWorld->players.GetCount() : 0},
	              {"maxPlayers", CSettings::GetInteger("maxplayers")},
	              {"resourcesRunning", RunningResources(pWorld)},
	              {"passSeconds", pWorld ? pWorld->dLastPassSeconds : 0.0}};
	return reply;
}

SAdminReply AdminWorld::Perf(SAdminCall& call)
{
	CPerfMonitor* pMonitor = World(call) ? &World(call)->perf : nullptr;
	// Both performance endpoints answer 503 when there is no world to read.
	if (!pMonitor)
		return SAdminReply::Error(503, "the performance monitor is not running");
	SAdminReply reply;
	reply.body = pMonitor->PerfJson();
	return reply;
}

SAdminReply AdminWorld::History(SAdminCall& call)
{
	CPerfMonitor* pMonitor = World(call) ? &World(call)->perf : nullptr;
	if (!pMonitor)
		return SAdminReply::Error(503, "the performance monitor is not running");
	auto it = call.query.find("seconds");
	// A 'seconds' value that is present but empty, longer than nine characters or not all digits
	// is refused here. Nine digits cannot overflow while parsing. The value then goes to
	// QueryNumber with 300, 1 and 3600, the same range the error text names.
	if (it != call.query.end() && (it->second.empty() || it->second.size() > 9 ||
	                               it->second.find_first_not_of("0123456789") != std::string::npos))
		return SAdminReply::Error(400, "'seconds' must be a whole number from 1 to 3600");
	SAdminReply reply;
	reply.body = pMonitor->HistoryJson((unsigned int)CAdminRequest::QueryNumber(call.query, "seconds", 300, 1, 3600));
	return reply;
}

SAdminReply AdminWorld::Players(SAdminCall& call)
{
	CPlayerManager* pPlayers = World(call) ? &World(call)->players : nullptr;
	nlohmann::json list = nlohmann::json::array();
	unsigned int uiNow = SharedUtility::GetTime();
	// pPlayers is part of the loop condition, so without a world no id is scanned and the list
	// stays empty.
	for (EntityId playerId = 0; pPlayers && playerId < MAX_PLAYERS; playerId++)
	{
		CNetworkPlayer* pPlayer = pPlayers->Get(playerId);
		if (!pPlayer)
			continue;
		CVector3 vecPosition;
		pPlayer->GetPosition(&vecPosition);
		unsigned short usPing = pPlayer->GetPing();
		// A ping of 0xFFFF is sent as null rather than as a number.
		nlohmann::json player = {{"id", playerId},
		                         {"name", Text(pPlayer->GetNick())},
		                         {"serial", Text(pPlayer->GetSerial())},
		                         {"ping", usPing == 0xFFFF ? nlohmann::json(nullptr) : nlohmann::json(usPing)},
		                         {"position", {{"x", vecPosition.fX}, {"y", vecPosition.fY}, {"z", vecPosition.fZ}}},
		                         {"onlineSeconds", (uiNow - pPlayer->GetConnectTime()) / 1000},
		                         {"leaving", pPlayer->IsKicked()},
		                         {"impossibleSyncRecords", pPlayer->GetImpossibleSyncCount()}};
		// The IP address is added only when the call has the "players.addresses" right.
		if (call.Has("players.addresses"))
			player["address"] = Text(pPlayer->GetIP());
		list.push_back(player);
	}
	SAdminReply reply;
	reply.body = {{"players", list}};
	return reply;
}

SAdminReply AdminWorld::Kick(SAdminCall& call)
{
	SAdminReply error;
	std::string strReason;
	CNetworkPlayer* pPlayer = PathPlayer(call, &error);
	// PathPlayer or ReadText fills error with the reply of whichever check failed.
	if (!pPlayer || !call.ReadText("reason", MAX_REASON_BYTES, false, &strReason, &error))
		return error;
	// The target text is captured before KickPlayer runs, and it is used only when the kick went
	// through.
	std::string strTarget = std::string(pPlayer->GetNick() ? pPlayer->GetNick() : "") + " (id " + call.params[0] + ")";
	if (!ConsoleAdmin::KickPlayer(pPlayer, strReason, ActorName(call).c_str()))
		return SAdminReply::Error(409, "the player is already leaving");
	SAdminReply reply;
	reply.body = {{"ok", true}};
	reply.strAuditTarget = strTarget;
	return reply;
}

SAdminReply AdminWorld::Ban(SAdminCall& call)
{
	SAdminReply error;
	std::string strReason;
	CNetworkPlayer* pPlayer = PathPlayer(call, &error);
	if (!pPlayer || !call.ReadText("reason", MAX_REASON_BYTES, false, &strReason, &error))
		return error;
	unsigned long ulSeconds = 0;
	auto it = call.body.find("seconds");
	if (it != call.body.end() && !it->is_null())
	{
		// The value must be a JSON unsigned integer no larger than 4294967. That limit keeps
		// seconds * 1000 at or below 4294967000, under 0xFFFFFFFF, the value for "never". A
		// missing, null or 0 value bans for ever.
		if (!it->is_number_unsigned() || it->get<unsigned long long>() > MAX_BAN_SECONDS)
			return SAdminReply::Error(400, "'seconds' must be a whole number from 0 (for ever) to " +
			                                   std::to_string(MAX_BAN_SECONDS));
		ulSeconds = (unsigned long)it->get<unsigned long long>();
	}
	std::string strSerial = pPlayer->GetSerial() ? pPlayer->GetSerial() : "";
	// Bans are kept by serial, so a player without one cannot be banned here.
	if (strSerial.empty())
		return SAdminReply::Error(409, "the player has no serial");
	// Example: 3600 seconds gives ulDuration 3600000 ms and the text "for 3600000 ms (3600
	// seconds)".
	unsigned long ulDuration = ulSeconds == 0 ? 0xFFFFFFFFul : ulSeconds * 1000;
	std::string strDuration =
	    ulSeconds == 0 ? std::string("permanently")
	                   : "for " + std::to_string(ulDuration) + " ms (" + std::to_string(ulSeconds) + " seconds)";
	const SAdminWorld* pWorld = World(call);
	if (!pWorld || !ConsoleAdmin::BanSerial(pWorld->bans, pWorld->players, strSerial, ulDuration, strReason,
	                                        call.strAccount.c_str(), "the admin service", strDuration))
		return SAdminReply::Error(409, "the serial is banned already");
	SAdminReply reply;
	reply.body = {{"ok", true}, {"serial", strSerial}};
	reply.strAuditTarget = "serial " + strSerial + " (id " + call.params[0] + ")";
	return reply;
}

SAdminReply AdminWorld::Warn(SAdminCall& call)
{
	SAdminReply error;
	std::string strMessage;
	CNetworkPlayer* pPlayer = PathPlayer(call, &error);
	if (!pPlayer || !call.ReadText("message", MAX_REASON_BYTES, true, &strMessage, &error))
		return error;
	// An empty message is refused with its own 400.
	if (strMessage.empty())
		return SAdminReply::Error(400, "'message' is empty");
	Payload::ScriptMessage payload;
	payload.strText = String("Warning from the server: %s", strMessage.c_str());
	payload.iRed = 255;
	payload.iGreen = 160;
	payload.iBlue = 0;
	RakNet::BitStream bitStream;
	payload.Write(&bitStream);
	// The message goes only to this player's id.
	World(call)->network.Send(payload.NAME, &bitStream, payload.RULES, pPlayer->GetId(), false);
	CLogFile::Printf("[warn] %s (id %u) was warned by %s: %s", CPlayerManager::LogText(pPlayer->GetNick()).Get(),
	                 pPlayer->GetId(), ActorName(call).c_str(),
	                 CPlayerManager::LogText(strMessage.c_str(), MAX_REASON_BYTES).Get());
	SAdminReply reply;
	reply.body = {{"ok", true}};
	reply.strAuditTarget =
	    std::string(pPlayer->GetNick() ? pPlayer->GetNick() : "") + " (id " + call.params[0] + "): " + strMessage;
	return reply;
}

SAdminReply AdminWorld::Bans(SAdminCall& call)
{
	CBanManager* pBans = World(call) ? &World(call)->bans : nullptr;
	nlohmann::json list = nlohmann::json::array();
	if (pBans)
	{
		// Pulse first sweeps bans that have run out and saves any pending change, so the list
		// holds no expired ban.
		pBans->Pulse(false);
		unsigned int uiNow = SharedUtility::GetTime();
		int64_t llNow = (int64_t)time(nullptr);
		for (const std::unique_ptr<SServerBan>& pBan : pBans->GetBans())
		{
			// The elapsed time is taken modulo 2^32 so it stays right across a wrap of the
			// millisecond clock. "when" is now minus the elapsed seconds. Example: a one-hour ban
			// made ten minutes ago gives uiElapsed 600000 and uiLeft 3000000, so "expires" is now
			// + 3000.
			uint32_t uiElapsed = uiNow - (uint32_t)pBan->ulBanTime;
			bool bForever = (uint32_t)pBan->ulUnbanTime == 0xFFFFFFFFu;
			uint32_t uiLeft =
			    bForever || uiElapsed >= (uint32_t)pBan->ulUnbanTime ? 0 : (uint32_t)pBan->ulUnbanTime - uiElapsed;
			list.push_back({{"serial", pBan->szSerial},
			                {"reason", pBan->szReason},
			                {"who", pBan->szBanner},
			                {"when", llNow - (int64_t)(uiElapsed / 1000)},
			                {"expires", bForever ? nlohmann::json(nullptr) : nlohmann::json(llNow + uiLeft / 1000)}});
		}
	}
	SAdminReply reply;
	reply.body = {{"bans", list}};
	return reply;
}

SAdminReply AdminWorld::Unban(SAdminCall& call)
{
	CBanManager* pBans = World(call) ? &World(call)->bans : nullptr;
	const std::string& strSerial = call.params[0];
	// IsSerialBanned also asks the ban listener, so a serial the listener reports as banned passes
	// this check too.
	if (!pBans || !pBans->IsSerialBanned(strSerial.c_str()))
		return SAdminReply::Error(404, "no ban of serial '" + strSerial.substr(0, 64) + "'");
	ConsoleAdmin::UnbanSerial(*pBans, strSerial, ActorName(call).c_str());
	SAdminReply reply;
	reply.body = {{"ok", true}};
	reply.strAuditTarget = "serial " + strSerial;
	return reply;
}

SAdminReply AdminWorld::Resources(SAdminCall& call)
{
	nlohmann::json list = nlohmann::json::array();
	CResourceManager* pResources = World(call) ? &World(call)->resources : nullptr;
	std::vector<std::string> names;
	// A missing resources directory yields an empty list. "." and ".." fail ResourceExists because
	// they start with '.'.
	if (DIR* pDirectory = opendir("resources"))
	{
		while (dirent* pEntry = readdir(pDirectory))
		{
			if (ResourceExists(pEntry->d_name))
				names.push_back(pEntry->d_name);
		}
		closedir(pDirectory);
	}
	// Sorted by byte value, so the order does not depend on readdir.
	std::sort(names.begin(), names.end());
	for (const std::string& strName : names)
	{
		bool bRunning = pResources && pResources->IsResourceRunning(strName.c_str());
		list.push_back({{"name", strName}, {"state", bRunning ? "running" : "stopped"}});
	}
	SAdminReply reply;
	reply.body = {{"resources", list}};
	return reply;
}

SAdminReply AdminWorld::StartResource(SAdminCall& call)
{
	return ResourceAction(call, "start");
}

SAdminReply AdminWorld::StopResource(SAdminCall& call)
{
	return ResourceAction(call, "stop");
}

SAdminReply AdminWorld::RestartResource(SAdminCall& call)
{
	return ResourceAction(call, "restart");
}

SAdminReply AdminWorld::Console(SAdminCall& call)
{
	SAdminReply error;
	std::string strLine;
	if (!call.ReadText("line", MAX_CONSOLE_LINE_BYTES, true, &strLine, &error))
		return error;
	// CR, LF and NUL are refused, so one request can never become more than one console line.
	if (strLine.find_first_of("\r\n") != std::string::npos || strLine.find('\0') != std::string::npos)
		return SAdminReply::Error(400, "'line' must be one line");
	// A line of spaces only counts as empty.
	if (strLine.find_first_not_of(' ') == std::string::npos)
		return SAdminReply::Error(400, "'line' is empty");
	// Accounts are managed through /api/admins with its own right, never through the
	// console right.
	if (strLine.compare(0, 6, "admin ") == 0 || strLine == "admin")
		return SAdminReply::Error(403, "admin accounts are managed through /api/admins");
	SAdminReply reply = RunConsoleLine(call, strLine);
	reply.strAuditTarget = strLine;
	return reply;
}

SAdminReply AdminWorld::ConsoleStream(SAdminCall& call)
{
	SAdminReply reply;
	CAdminService* pService = call.pService;
	// From here on the slot is released after the loop, whichever way the loop ends.
	if (!pService->TakeStreamSlot())
		return SAdminReply::Error(503, "too many live log streams are open");
	mg_connection* pConnection = call.pConnection;
	// The status line and headers are written directly to the connection. The reply is then marked
	// bStreamed, and its body stays empty.
	mg_printf(pConnection, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
	                       "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
	CAdminLogFeed& feed = pService->LogFeed();
	// The default history is 100 lines, bounded to the range 0 to ADMIN_LOG_FEED_LINES.
	unsigned long ulHistory = CAdminRequest::QueryNumber(call.query, "history", 100, 0, ADMIN_LOG_FEED_LINES);
	uint64_t ullNext = feed.Next();
	// Example: with Next() at 50 and a history of 100, the stream starts at 0 rather than wrapping
	// below it.
	uint64_t ullFrom = ullNext > ulHistory ? ullNext - ulHistory : 0;
	// A stream lasts at most the session maximum, counted from when the stream opened, however
	// often the session is used meanwhile.
	int64_t llEnd = (int64_t)time(nullptr) + pService->Sessions().MaxSeconds();
	bool bOpen = true;
	while (bOpen && !pService->IsStopping() && (int64_t)time(nullptr) < llEnd)
	{
		std::vector<std::string> lines = feed.From(ullFrom, &ullNext);
		ullFrom = ullNext;
		std::string strChunk;
		for (const std::string& strLine : lines)
			strChunk += "data: " + strLine + "\n\n";
		if (!strChunk.empty())
			bOpen = mg_write(pConnection, strChunk.data(), strChunk.size()) > 0;
		if (bOpen && !feed.WaitFor(ullFrom, STREAM_KEEPALIVE_MS) && !pService->IsStopping())
			bOpen = mg_write(pConnection, ": keep-alive\n\n", 14) > 0;
		// A session that ended (logout, expiry, removed account) ends its stream.
		if (call.bSession && !pService->Sessions().IsLive(call.strSessionToken, (int64_t)time(nullptr)))
			bOpen = false;
	}
	pService->ReleaseStreamSlot();
	reply.bStreamed = true;
	return reply;
}

SAdminReply AdminWorld::Metrics(SAdminCall& call)
{
	std::string strOut;
	const SAdminWorld* pWorld = World(call);
	if (pWorld)
		pWorld->perf.WritePrometheus(strOut);
	else
	{
		// What there is to tell when the service runs without a core.
		Metric(strOut, "qrvt_players_online", "gauge", "Players connected now.", 0);
		Metric(strOut, "qrvt_players_max", "gauge", "The player limit (maxplayers).",
		       CSettings::GetInteger("maxplayers"));
		Metric(strOut, "qrvt_resources_running", "gauge", "Resources running now.", 0);
	}
	SAdminReply reply;
	// This is the content type of the Prometheus text exposition format.
	reply.strContentType = "text/plain; version=0.0.4; charset=utf-8";
	reply.strText = strOut;
	return reply;
}
