#include "server/metrics/metrics.h"

#include <charconv>
#include <cmath>

namespace zentab {

CMetrics theMetrics;

namespace {

// Numbers as the text format wants them, in their shortest exact form: "0.0005" rather than
// "0.00050000000000000001", so that a bucket's "le" label reads as written in kBounds.
std::string NumberText(double value) {
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char szText[32];
    // Plain decimals where they stay short (every bound, count, sum and timestamp here).
    const double magnitude = std::fabs(value);
    const bool bFixed = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e15);
    auto [pEnd, ec] =
        bFixed ? std::to_chars(szText, szText + sizeof szText, value, std::chars_format::fixed)
               : std::to_chars(szText, szText + sizeof szText, value);
    return ec == std::errc() ? std::string(szText, pEnd) : std::string("NaN");
}

void WriteHeader(std::string& strOut, std::string_view name, std::string_view type,
                 std::string_view help) {
    strOut.append("# HELP ").append(name).append(" ").append(help).append("\n");
    strOut.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

} // namespace

void CHistogram::Observe(std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    size_t i = 0;
    while (i < kBounds.size() && seconds > kBounds[i])
        ++i;
    m_counts[i].fetch_add(1, std::memory_order_relaxed);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    m_nSumMicros.fetch_add(micros > 0 ? static_cast<uint64_t>(micros) : 0,
                           std::memory_order_relaxed);
}

void CHistogram::Write(std::string& strOut, std::string_view name, std::string_view labels) const {
    const std::string strLabels = labels.empty() ? "" : std::string(labels) + ",";
    uint64_t nCumulative = 0;
    for (size_t i = 0; i <= kBounds.size(); ++i) {
        nCumulative += m_counts[i].load(std::memory_order_relaxed);
        const std::string strLe = i < kBounds.size() ? NumberText(kBounds[i]) : std::string("+Inf");
        strOut.append(name).append("_bucket{").append(strLabels).append("le=\"");
        strOut.append(strLe).append("\"} ").append(std::to_string(nCumulative)).append("\n");
    }
    const std::string strBraces = labels.empty() ? "" : "{" + std::string(labels) + "}";
    strOut.append(name).append("_sum").append(strBraces).append(" ");
    strOut.append(NumberText(static_cast<double>(m_nSumMicros.load()) / 1e6)).append("\n");
    strOut.append(name).append("_count").append(strBraces).append(" ");
    strOut.append(std::to_string(nCumulative)).append("\n");
}

std::string_view RequestPathLabel(REQUEST_PATH path) {
    switch (path) {
    case REQUEST_PATH::rates:
        return "rates";
    case REQUEST_PATH::account:
        return "account";
    case REQUEST_PATH::other:
        break;
    }
    return "other";
}

void CMetrics::CountRequest(REQUEST_PATH path, unsigned nStatus, std::string_view body,
                            std::chrono::steady_clock::duration elapsed) {
    m_latency[static_cast<size_t>(path)].Observe(elapsed);
    // Only the label values a request can bring are kept: a status the server sends, and for a
    // rate answer "rate", "transaction" or the decimal error code the server itself wrote.
    std::string strResult;
    if (path == REQUEST_PATH::rates && nStatus == 200) {
        if (body.rfind("ERR", 0) == 0) {
            std::string_view code = body.substr(3, body.find('\r') - 3);
            strResult =
                code.size() <= 10 && code.find_first_not_of("0123456789") == std::string_view::npos
                    ? "ERR" + std::string(code)
                    : "ERR";
        } else {
            strResult = body.rfind("TID=", 0) == 0 ? "transaction" : "rate";
        }
    }
    std::lock_guard guard(m_lock);
    ++m_requests[{path, nStatus}];
    if (!strResult.empty())
        ++m_rateAnswers[strResult];
}

void CMetrics::Write(std::string& strOut) const {
    std::lock_guard guard(m_lock);
    WriteHeader(strOut, "quenmarkd_http_requests_total", "counter",
                "Requests answered, by kind of path and HTTP status.");
    for (const auto& [key, nCount] : m_requests) {
        strOut.append("quenmarkd_http_requests_total{path=\"")
            .append(RequestPathLabel(key.first))
            .append("\",code=\"")
            .append(std::to_string(key.second))
            .append("\"} ")
            .append(std::to_string(nCount))
            .append("\n");
    }
    WriteHeader(strOut, "quenmarkd_rate_answers_total", "counter",
                "Rate queries answered, by result: rate, transaction or the ERR code.");
    for (const auto& [strResult, nCount] : m_rateAnswers) {
        strOut.append("quenmarkd_rate_answers_total{result=\"")
            .append(strResult)
            .append("\"} ")
            .append(std::to_string(nCount))
            .append("\n");
    }
    WriteHeader(strOut, "quenmarkd_http_request_duration_seconds", "histogram",
                "Time from a request read to its answer ready, by kind of path.");
    for (size_t i = 0; i < kRequestPaths; ++i) {
        m_latency[i].Write(strOut, "quenmarkd_http_request_duration_seconds",
                           "path=\"" + std::string(RequestPathLabel(static_cast<REQUEST_PATH>(i))) +
                               "\"");
    }
    WriteHeader(strOut, "quenmarkd_store_commit_duration_seconds", "histogram",
                "Time a recorded transaction took to write and commit.");
    storeCommit.Write(strOut, "quenmarkd_store_commit_duration_seconds", "");
    WriteMetric(strOut, "quenmarkd_connections_open", "gauge", "Open HTTP connections.",
                static_cast<double>(nOpenConnections.load()));
    WriteMetric(strOut, "quenmarkd_database_up", "gauge",
                "0 from a lost database connection or a failed connect until one succeeds.",
                bDatabaseUp.load() ? 1 : 0);
}

void WriteMetric(std::string& strOut, std::string_view name, std::string_view type,
                 std::string_view help, double value) {
    WriteHeader(strOut, name, type, help);
    strOut.append(name).append(" ").append(NumberText(value)).append("\n");
}

} // namespace zentab
