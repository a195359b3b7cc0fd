#pragma once
// What quenmarkd's admin address answers about the running service: the readiness check of
// /readyz and the text of /metrics (the counted families and the values read at scrape time).

#include "server/http/admin_server.h"

#include <atomic>
#include <cstdint>

namespace zentab {

class CAuthenticator;
class CRateService;

// The state of the service's life and of its table that the pages read. Each member must
// outlive the admin server that serves the pages.
struct SERVICE_STATE {
    const std::atomic<int>& nPhase;               // 0 starting, 1 serving, 2 stopping
    const std::atomic<int64_t>& nTableLoaded;     // when the table in use was loaded (time_t)
    const std::atomic<uint64_t>& nReloadFailures; // reloads that kept the old table
};

// The pages of the admin address for service, whose password checks run on auth.
ADMIN_PAGES ServiceAdminPages(CRateService& service, CAuthenticator& auth, SERVICE_STATE state);

} // namespace zentab
