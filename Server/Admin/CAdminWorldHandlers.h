// CAdminWorldHandlers: the API handlers that read or change the world: status, players,
// bans, resources, the console and the metrics. Each runs on the main thread (their
// routes carry ADMIN_ROUTE_MAIN_THREAD), except the log stream, which only reads the
// log feed. Kicks, bans, unbans and resource actions take the console commands' paths.
#pragma once

#include "Admin/CAdminRoutes.h"

namespace AdminWorld
{
SAdminReply Status(SAdminCall& call);
SAdminReply Perf(SAdminCall& call);
SAdminReply History(SAdminCall& call);
SAdminReply Players(SAdminCall& call);
SAdminReply Kick(SAdminCall& call);
SAdminReply Ban(SAdminCall& call);
SAdminReply Warn(SAdminCall& call);
SAdminReply Bans(SAdminCall& call);
SAdminReply Unban(SAdminCall& call);
SAdminReply Resources(SAdminCall& call);
SAdminReply StartResource(SAdminCall& call);
SAdminReply StopResource(SAdminCall& call);
SAdminReply RestartResource(SAdminCall& call);
SAdminReply Console(SAdminCall& call);
SAdminReply ConsoleStream(SAdminCall& call);
SAdminReply Metrics(SAdminCall& call);
} // namespace AdminWorld
