// CNetworkBans: the ban list shared by a network of servers, kept in one table of a
// MariaDB/MySQL database (the setting "bandatabase" names it; off while it is empty).
//
// Every ban made on this server (console, script, admin API) is written to the table;
// every unban marks its rows lifted; rows whose time has run out are marked expired by
// whichever server polls first. Every POLL_INTERVAL_MS each server reads the bans in
// force and refuses those serials too (a newly seen serial is kicked), so a ban made on
// one server holds on every other within that interval plus one query. A serial that
// this server banned itself and that the network has since lifted is lifted here too.
//
// While the database cannot be reached the last list read stays in force, bans.xml is
// kept as always, and writes that failed are retried with the next polls.
//
// Main thread only (the workers call back through the pool's Pulse).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "Bans/CBanManager.h"
#include "Database/DatabaseJob.h"

class CDatabasePool;
class CPlayerManager;

class CNetworkBans : public CBanListListener
{
public:
	// How often the table is read.
	static const unsigned int POLL_INTERVAL_MS = 2000;
	// The table's name.
	static const char* const TABLE;

	// Listens to bans, queues on pool and kicks the players of players whose serial the
	// network banned.
	CNetworkBans(CBanManager& bans, CDatabasePool& pool, CPlayerManager& players, CDatabaseTargetPtr pTarget);
	~CNetworkBans() override;

	// The shared list the setting "bandatabase" asks for; null when it is empty or
	// cannot be used (the log says why).
	static std::unique_ptr<CNetworkBans> FromSettings(CBanManager& bans, CDatabasePool& pool, CPlayerManager& players);

	void Pulse();

	void OnBanAdded(const SServerBan& ban) override;
	void OnBanLifted(const std::string& strSerial) override;
	bool IsBanned(const char* szSerial) override;

	// The network's bans in force as last read (serial -> end in unix ms, -1 never).
	const std::map<std::string, int64_t>& GetBans() const { return m_bans; }

private:
	struct SWrite
	{
		std::string strSerial;
		std::string strSql;
		std::vector<SDatabaseValue> values;
	};

	CBanManager& m_banManager;
	CDatabasePool& m_pool;
	CPlayerManager& m_players;
	CDatabaseTargetPtr m_pTarget;
	size_t m_sLane;
	// Shared with the callbacks of jobs still queued: false once this object is gone.
	std::shared_ptr<bool> m_pAlive;
	bool m_bTableReady;
	bool m_bPolling;
	bool m_bReadFailing;
	bool m_bFirstRead;
	uint64_t m_ullNextPoll;
	std::map<std::string, int64_t> m_bans;
	std::deque<SWrite> m_retry;

	void Poll();
	void Queue(SWrite write);
	void OnRead(SDatabaseJob& job);
	// Every connected player with that serial leaves as banned.
	void KickSerial(const std::string& strSerial);
	static uint64_t NowMs();
};
