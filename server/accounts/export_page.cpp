// The period's transactions as a CSV file, made while it is sent: the rows are read a page at a
// time on the page workers, so that a file of millions of rows holds one page in memory and no
// connection thread waits for the store.

#include "server/accounts/account_page.h"
#include "server/accounts/csv_text.h"
#include "server/accounts/page_http.h"
#include "server/accounts/page_markup.h"
#include "server/accounts/period.h"
#include "server/http/query_string.h"
#include "server/rates/rate_table.h"
#include "support/civil_day.h"

#include <memory>
#include <utility>
#include <vector>

namespace zentab {

using namespace accounts;

namespace {

// The body of one export. It keeps its place by transaction id, so that each page is found
// through the index rather than by skipping the rows before it. Its end frees the merchant's
// export slot, however the sending ended.
class CExportSource : public CBodySource, public std::enable_shared_from_this<CExportSource> {
public:
    using RELEASE = std::function<void()>;

    CExportSource(CStore& store, std::weak_ptr<CPageWorkers> workers, uint32_t nMID, int64_t nFrom,
                  int64_t nTo, size_t nPageRows, RELEASE release)
        : m_store(store), m_workers(std::move(workers)), m_nMID(nMID), m_nFrom(nFrom), m_nTo(nTo),
          m_nPageRows(nPageRows), m_release(std::move(release)) {}
    ~CExportSource() override { Release(); }

    void Next(PIECE done) override {
        std::shared_ptr<CPageWorkers> workers = m_workers.lock();
        auto self = shared_from_this();
        if (!workers || !workers->Post([self, done] { self->ReadPage(done); }))
            done({}, false, false);
    }

private:
    void ReadPage(const PIECE& done) {
        std::vector<TRANSACTION_RECORD> records;
        if (!m_store.ListTransactionsAfter(m_nMID, m_nFrom, m_nTo, m_nAfterTID, m_nPageRows,
                                           records)) {
            Release();
            return done({}, false, false);
        }
        std::string strPiece;
        for (const TRANSACTION_RECORD& r : records)
            strPiece += CsvLine(r);
        if (!records.empty())
            m_nAfterTID = records.back().nTID;
        bool bMore = records.size() == m_nPageRows;
        // The last rows are read: the merchant may start another export while these are sent.
        if (!bMore)
            Release();
        done(std::move(strPiece), bMore, true);
    }

    void Release() {
        if (RELEASE release = std::exchange(m_release, nullptr))
            release();
    }

    CStore& m_store;
    std::weak_ptr<CPageWorkers> m_workers;
    uint32_t m_nMID;
    int64_t m_nFrom, m_nTo;
    size_t m_nPageRows;
    // Only touched by the one read in flight, and by the end of the source once none is.
    int64_t m_nAfterTID = 0;
    RELEASE m_release;
};

} // namespace

void CAccountPages::Export(const SESSION_INFO& session, std::string_view query, DONE done) {
    PERIOD period = ReadPeriod(query, Today());
    uint32_t nMID = session.nMID;
    {
        std::lock_guard guard(m_exports->lock);
        int& nRunning = m_exports->running[nMID];
        if (nRunning >= kExportsPerMerchant) {
            HTTP_OUT out = HtmlPage(
                429, "Busy - Quenmark account", "",
                "<section class=\"card narrow\"><h1>Please wait</h1><p class=\"alert\" "
                "role=\"alert\">Other downloads of your account are still running. Please try "
                "again when one of them has finished.</p><p><a href=\"/account\">Back to your "
                "account</a></p></section>\n");
            out.headers.emplace_back("Retry-After", "30");
            return done(std::move(out));
        }
        ++nRunning;
    }
    auto release = [exports = m_exports, nMID] {
        std::lock_guard guard(exports->lock);
        auto it = exports->running.find(nMID);
        if (it != exports->running.end() && --it->second <= 0)
            exports->running.erase(it);
    };
    HTTP_OUT out;
    out.strContentType = "text/csv; charset=utf-8";
    // Oldest first, as a ledger reads.
    out.strBody = CsvHeaderLine();
    out.source = std::make_shared<CExportSource>(m_store, m_workers, nMID, period.From(),
                                                 period.To(), kExportPageRows, std::move(release));
    std::string strName = "quenmark-" + std::to_string(nMID) + "-" + FormatIsoDay(period.nFirst) +
                          "-to-" + FormatIsoDay(period.nLast) + ".csv";
    out.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + strName + "\"");
    AddPageHeaders(out);
    done(std::move(out));
}

// A state's return worksheet for the period: a few lines per state, made at once.
void CAccountPages::Worksheet(const SESSION_INFO& session, std::string_view query, DONE done) {
    PERIOD period = ReadPeriod(query, Today());
    std::vector<QUERY_PARAM> params;
    DecodeQuery(query, params);
    const std::string strState = std::string(ParamValue(params, "state"));
    if (StateName(strState).empty())
        return done(PlainPage(400, "400 Bad Request: no such state"));
    std::vector<JURISDICTION_TOTAL> totals;
    if (!m_store.JurisdictionTotals(session.nMID, period.From(), period.To(), totals))
        return done(PlainPage(500, "500 Internal Server Error"));
    HTTP_OUT out;
    out.strContentType = "text/csv; charset=utf-8";
    out.strBody = WorksheetHeaderLine() + WorksheetLines(totals, strState);
    std::string strName = "quenmark-" + std::to_string(session.nMID) + "-" + strState + "-" +
                          FormatIsoDay(period.nFirst) + "-to-" + FormatIsoDay(period.nLast) +
                          ".csv";
    out.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + strName + "\"");
    AddPageHeaders(out);
    done(std::move(out));
}

} // namespace zentab
