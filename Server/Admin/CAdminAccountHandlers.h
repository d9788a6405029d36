// CAdminAccountHandlers: the API handlers of logins, passwords, the second factor, admin
// accounts, API tokens and the audit trail. They use only the service's own locked state
// (accounts, sessions, throttle, audit), so they run on the worker thread: an Argon2id
// check never holds up the main loop.
#pragma once

#include "Admin/CAdminRoutes.h"

namespace AdminAccount
{
SAdminReply Login(SAdminCall& call);
SAdminReply Logout(SAdminCall& call);
SAdminReply Password(SAdminCall& call);
SAdminReply Me(SAdminCall& call);
SAdminReply TotpEnrol(SAdminCall& call);
SAdminReply TotpConfirm(SAdminCall& call);
SAdminReply TotpDisable(SAdminCall& call);
SAdminReply Audit(SAdminCall& call);
SAdminReply ListAdmins(SAdminCall& call);
SAdminReply AddAdmin(SAdminCall& call);
SAdminReply RemoveAdmin(SAdminCall& call);
SAdminReply SetAdminRole(SAdminCall& call);
SAdminReply ResetAdmin(SAdminCall& call);
SAdminReply ListTokens(SAdminCall& call);
SAdminReply CreateToken(SAdminCall& call);
SAdminReply RevokeToken(SAdminCall& call);
} // namespace AdminAccount
