#include "Database/CNetworkBans.h"

#include <chrono>

#include "CLogFile.h"
#include "CSettings.h"
#include "Common.h"
#include "Database/CDatabasePool.h"
#include "Entities/CNetworkPlayer.h"
#include "Entities/CPlayerManager.h"
#include "SharedUtility.h"

const char* const CNetworkBans::TABLE = "qrvt_bans";

namespace
{
// Serials, names and reasons are kept as the bytes the server has, whatever their
// encoding; the serial is compared byte for byte as in bans.xml.
const char* const CREATE_TABLE = "CREATE TABLE IF NOT EXISTS qrvt_bans ("
                                 "id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                                 "serial VARBINARY(255) NOT NULL, "
                                 "banner VARBINARY(255) NOT NULL, "
                                 "reason BLOB NOT NULL, "
                                 "banned_at BIGINT NOT NULL, "
                                 "until_at BIGINT NULL, "
                                 "lifted_at BIGINT NULL, "
                                 "lifted_how VARCHAR(16) NULL, "
                                 "server VARBINARY(255) NOT NULL, "
                                 "KEY serial_in_force (serial, lifted_at), "
                                 "KEY in_force (lifted_at, until_at))";

// The most failed writes kept for retrying while the database is away.
const size_t MAX_RETRIES = 10000;
} // namespace

uint64_t CNetworkBans::NowMs()
{
	return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
	           std::chrono::system_clock::now().time_since_epoch())
	    .count();
}

std::unique_ptr<CNetworkBans> CNetworkBans::FromSettings(CBanManager& bans, CDatabasePool& pool,
                                                         CPlayerManager& players)
{
	const char* szUri = CSettings::GetString("bandatabase");
	if (!szUri || !*szUri)
		return nullptr;

	SDatabaseTarget target;
	std::string strError;
	if (!SDatabaseTarget::Parse(szUri, target, strError))
	{
		CLogFile::Printf("[error] [bans] The shared ban list is off: bandatabase: %s.", strError.c_str());
		return nullptr;
	}
	CLogFile::Printf("[bans] The network's bans are read from %s every %u ms.", target.Describe().c_str(),
	                 POLL_INTERVAL_MS);
	return std::unique_ptr<CNetworkBans>(
	    new CNetworkBans(bans, pool, players, std::make_shared<const SDatabaseTarget>(target)));
}

CNetworkBans::CNetworkBans(CBanManager& bans, CDatabasePool& pool, CPlayerManager& players, CDatabaseTargetPtr pTarget)
    : m_banManager(bans), m_pool(pool), m_players(players), m_pTarget(std::move(pTarget)), m_sLane(pool.NewLane()),
      m_pAlive(std::make_shared<bool>(true)), m_bTableReady(false), m_bPolling(false), m_bReadFailing(false),
      m_bFirstRead(true), m_ullNextPoll(0)
{
	m_banManager.SetListener(this);
}

CNetworkBans::~CNetworkBans()
{
	*m_pAlive = false;
	m_banManager.SetListener(nullptr);
}

void CNetworkBans::Pulse()
{
	if (!m_bPolling && NowMs() >= m_ullNextPoll)
		Poll();
}

void CNetworkBans::Queue(SWrite write)
{
	std::unique_ptr<SDatabaseJob> pJob(new SDatabaseJob());
	pJob->kind = SDatabaseJob::eKind::Exec;
	pJob->pTarget = m_pTarget;
	pJob->sLane = m_sLane;
	pJob->strSql = write.strSql;
	pJob->values = write.values;
	std::shared_ptr<bool> pAlive = m_pAlive;
	pJob->fnDone = [this, pAlive, write](SDatabaseJob& job)
	{
		if (!*pAlive || job.bOk)
			return;
		// Kept for the next poll when the database was away; a statement the database
		// refused is reported and not tried again.
		if (job.bUnreachable && m_retry.size() < MAX_RETRIES)
			m_retry.push_back(write);
		else if (!job.bUnreachable)
			CLogFile::Printf("[error] [bans] The shared ban list refused a change of serial '%s': %s",
			                 write.strSerial.c_str(), job.strError.c_str());
	};

	std::string strError;
	if (!m_pool.Queue(pJob, strError) && m_retry.size() < MAX_RETRIES)
		m_retry.push_back(write);
}

void CNetworkBans::Poll()
{
	m_bPolling = true;
	uint64_t ullNow = NowMs();

	if (!m_bTableReady)
	{
		std::unique_ptr<SDatabaseJob> pJob(new SDatabaseJob());
		pJob->kind = SDatabaseJob::eKind::Exec;
		pJob->pTarget = m_pTarget;
		pJob->sLane = m_sLane;
		pJob->strSql = CREATE_TABLE;
		std::shared_ptr<bool> pAlive = m_pAlive;
		pJob->fnDone = [this, pAlive](SDatabaseJob& job)
		{
			if (*pAlive && job.bOk)
				m_bTableReady = true;
		};
		std::string strError;
		m_pool.Queue(pJob, strError);
	}

	// Writes that failed while the database was away, in their order, before the read.
	std::deque<SWrite> retry;
	retry.swap(m_retry);
	for (SWrite& write : retry)
		Queue(std::move(write));

	// Bans whose time has run out are marked by the first server that sees them.
	SWrite expire;
	expire.strSql = "UPDATE qrvt_bans SET lifted_at = until_at, lifted_how = 'expired' "
	                "WHERE lifted_at IS NULL AND until_at IS NOT NULL AND until_at <= ?";
	expire.values.push_back(SDatabaseValue::Integer((int64_t)ullNow));
	std::unique_ptr<SDatabaseJob> pExpire(new SDatabaseJob());
	pExpire->kind = SDatabaseJob::eKind::Exec;
	pExpire->pTarget = m_pTarget;
	pExpire->sLane = m_sLane;
	pExpire->strSql = expire.strSql;
	pExpire->values = expire.values;
	std::string strError;
	m_pool.Queue(pExpire, strError);

	std::unique_ptr<SDatabaseJob> pRead(new SDatabaseJob());
	pRead->kind = SDatabaseJob::eKind::Query;
	pRead->pTarget = m_pTarget;
	pRead->sLane = m_sLane;
	pRead->strSql = "SELECT serial, until_at FROM qrvt_bans WHERE lifted_at IS NULL AND "
	                "(until_at IS NULL OR until_at > ?)";
	pRead->values.push_back(SDatabaseValue::Integer((int64_t)ullNow));
	std::shared_ptr<bool> pAlive = m_pAlive;
	pRead->fnDone = [this, pAlive](SDatabaseJob& job)
	{
		if (*pAlive)
			OnRead(job);
	};
	if (!m_pool.Queue(pRead, strError))
	{
		m_bPolling = false;
		m_ullNextPoll = NowMs() + POLL_INTERVAL_MS;
	}
}

void CNetworkBans::OnRead(SDatabaseJob& job)
{
	m_bPolling = false;
	m_ullNextPoll = NowMs() + POLL_INTERVAL_MS;

	if (!job.bOk)
	{
		if (!m_bReadFailing)
			CLogFile::Printf("[error] [bans] The shared ban list cannot be read (%s); the last list read (%u bans) "
			                 "stays in force.",
			                 job.strError.c_str(), (unsigned int)m_bans.size());
		m_bReadFailing = true;
		return;
	}
	if (m_bReadFailing)
		CLogFile::Printf("[bans] The shared ban list is read again.");
	m_bReadFailing = false;

	std::map<std::string, int64_t> bans;
	for (const std::vector<SDatabaseValue>& row : job.rows)
	{
		if (row.size() < 2 || row[0].strBytes.empty())
			continue;
		int64_t iUntil = row[1].type == SDatabaseValue::eType::Integer ? row[1].iInteger : -1;
		int64_t& iKnown = bans.emplace(row[0].strBytes, iUntil).first->second;
		// The longest of two bans of one serial holds.
		if (iKnown != -1 && (iUntil == -1 || iUntil > iKnown))
			iKnown = iUntil;
	}

	// Lifted elsewhere: a ban this server made itself goes too.
	for (const auto& known : m_bans)
	{
		if (!bans.count(known.first))
			m_banManager.RemoveQuietly(known.first.c_str());
	}
	// Banned elsewhere: whoever plays with that serial here leaves.
	for (const auto& ban : bans)
	{
		if (!m_bans.count(ban.first))
			KickSerial(ban.first);
	}
	if (m_bFirstRead)
		CLogFile::Printf("[bans] The shared ban list holds %u bans in force.", (unsigned int)bans.size());
	m_bFirstRead = false;
	m_bans.swap(bans);
}

void CNetworkBans::KickSerial(const std::string& strSerial)
{
	for (EntityId playerId = 0; playerId < MAX_PLAYERS; playerId++)
	{
		CNetworkPlayer* pPlayer = m_players.Get(playerId);
		if (pPlayer && pPlayer->GetSerial() && strSerial == pPlayer->GetSerial())
			pPlayer->Kick(DISCONNECT_BANNED);
	}
}

void CNetworkBans::OnBanAdded(const SServerBan& ban)
{
	// The ban's stamps are 32-bit milliseconds; its start in unix time is now less the
	// time since it was made.
	uint64_t ullNow = NowMs();
	uint32_t uiSince = SharedUtility::GetTime() - (uint32_t)ban.ulBanTime;
	int64_t iBannedAt = (int64_t)(ullNow - uiSince);

	SWrite write;
	write.strSerial = ban.szSerial;
	write.strSql = "INSERT INTO qrvt_bans (serial, banner, reason, banned_at, until_at, server) "
	               "VALUES (?, ?, ?, ?, ?, ?)";
	write.values.push_back(SDatabaseValue::Text(ban.szSerial, SDatabaseValue::eType::Bytes));
	write.values.push_back(SDatabaseValue::Text(ban.szBanner, SDatabaseValue::eType::Bytes));
	write.values.push_back(SDatabaseValue::Text(ban.szReason, SDatabaseValue::eType::Bytes));
	write.values.push_back(SDatabaseValue::Integer(iBannedAt));
	if ((uint32_t)ban.ulUnbanTime == 0xFFFFFFFFu)
		write.values.push_back(SDatabaseValue());
	else
		write.values.push_back(SDatabaseValue::Integer(iBannedAt + (int64_t)(uint32_t)ban.ulUnbanTime));
	const char* szServer = CSettings::GetString("hostname");
	write.values.push_back(SDatabaseValue::Text(szServer ? szServer : "", SDatabaseValue::eType::Bytes));
	// Not added to the list read: the ban list holds it itself, and a read that was
	// under way before the write must not take its absence for a lift.
	Queue(std::move(write));
}

void CNetworkBans::OnBanLifted(const std::string& strSerial)
{
	m_bans.erase(strSerial);
	// A ban that never reached the table need not be written at all.
	for (auto it = m_retry.begin(); it != m_retry.end();)
	{
		if (it->strSerial == strSerial && it->strSql.compare(0, 6, "INSERT") == 0)
			it = m_retry.erase(it);
		else
			++it;
	}

	SWrite write;
	write.strSerial = strSerial;
	write.strSql = "UPDATE qrvt_bans SET lifted_at = ?, lifted_how = 'unban' WHERE serial = ? AND lifted_at IS NULL";
	write.values.push_back(SDatabaseValue::Integer((int64_t)NowMs()));
	write.values.push_back(SDatabaseValue::Text(strSerial, SDatabaseValue::eType::Bytes));
	Queue(std::move(write));
}

bool CNetworkBans::IsBanned(const char* szSerial)
{
	auto it = m_bans.find(szSerial);
	if (it == m_bans.end())
		return false;
	return it->second == -1 || it->second > (int64_t)NowMs();
}
