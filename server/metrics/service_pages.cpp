#include "server/metrics/service_pages.h"

#include "server/accounts/auth.h"
#include "server/metrics/metrics.h"
#include "server/rates/rate_table.h"
#include "server/service.h"

#include <algorithm>

namespace zentab {

ADMIN_PAGES ServiceAdminPages(CRateService& service, CAuthenticator& auth, SERVICE_STATE state) {
    ADMIN_PAGES pages;
    auto notReady = [&service, &nPhase = state.nPhase]() -> std::string {
        if (nPhase == 0)
            return "starting";
        if (nPhase == 2)
            return "stopping";
        auto served = service.Table();
        if (!served || served->size() == 0)
            return "no rate table";
        if (!theMetrics.bDatabaseUp.load())
            return "database unreachable (reconnecting as requests need it)";
        return "";
    };
    pages.notReady = notReady;
    pages.metrics = [&service, &auth, state, notReady] {
        std::string strOut;
        theMetrics.Write(strOut);
        auto served = service.Table();
        WriteMetric(strOut, "quenmarkd_ready", "gauge", "1 when /readyz answers 200.",
                    notReady().empty() ? 1 : 0);
        WriteMetric(strOut, "quenmarkd_rate_table_rows", "gauge", "Rows of the rate table.",
                    static_cast<double>(served ? served->size() : 0));
        WriteMetric(strOut, "quenmarkd_rate_table_zip_codes", "gauge",
                    "ZIP codes of the rate table.",
                    static_cast<double>(served ? served->ZIPCount() : 0));
        WriteMetric(strOut, "quenmarkd_rate_table_loaded_timestamp_seconds", "gauge",
                    "When the rate table in use was loaded, in seconds since 1970.",
                    static_cast<double>(state.nTableLoaded.load()));
        // The oldest day through which a file of the table was checked (its start, UTC), for an
        // alert on a stale table; absent when no file states one.
        if (served && !served->CheckedThrough().empty()) {
            int32_t nOldest = served->CheckedThrough().front().nDay;
            for (const TABLE_CHECKED& checked : served->CheckedThrough())
                nOldest = std::min(nOldest, checked.nDay);
            WriteMetric(strOut, "quenmarkd_rate_table_checked_through_timestamp_seconds", "gauge",
                        "The oldest day through which a file of the rate table was checked, in "
                        "seconds since 1970.",
                        static_cast<double>(nOldest) * 86400.0);
        }
        WriteMetric(strOut, "quenmarkd_rate_table_reload_failures_total", "counter",
                    "Reloads that failed and kept the old table.",
                    static_cast<double>(state.nReloadFailures.load()));
        WriteMetric(strOut, "quenmarkd_password_checks_queued", "gauge",
                    "Password checks waiting for a thread.",
                    static_cast<double>(auth.ChecksQueued()));
        WriteMetric(strOut, "quenmarkd_password_checks_total", "counter",
                    "Password checks finished.", static_cast<double>(auth.ChecksRun()));
        WriteMetric(strOut, "quenmarkd_store_writes_queued", "gauge",
                    "Recorded transactions waiting for their write.",
                    static_cast<double>(service.WritesQueued()));
        WriteMetric(strOut, "quenmarkd_sessions", "gauge", "Account-page logins open.",
                    static_cast<double>(service.Sessions().size()));
        return strOut;
    };
    return pages;
}

} // namespace zentab
