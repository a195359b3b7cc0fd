#pragma once
// quenmarkd's own measurements, for the admin address's /metrics: counters and histograms that
// the rooms update where things happen (one line each, no locks on the hot paths), and the
// Prometheus text format they are written in. Values read at scrape time (table rows, queues,
// sessions) are passed in by whoever serves /metrics.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace zentab {

// A histogram with fixed upper bounds in seconds. Observe is lock-free; a scrape that runs
// while observations arrive may see the count and the sum one observation apart, which
// Prometheus tolerates.
class CHistogram {
public:
    static constexpr std::array<double, 14> kBounds = {
        0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
    void Observe(std::chrono::steady_clock::duration elapsed);
    // The _bucket, _sum and _count lines of the family name, with labels ("path=\"rates\"", or
    // empty) on each.
    void Write(std::string& strOut, std::string_view name, std::string_view labels) const;

private:
    std::array<std::atomic<uint64_t>, kBounds.size() + 1> m_counts{}; // the last: above all
    std::atomic<uint64_t> m_nSumMicros{0};
};

// What the HTTP side answered, by the kind of path.
enum class REQUEST_PATH { rates, account, other };
constexpr size_t kRequestPaths = 3;
std::string_view RequestPathLabel(REQUEST_PATH path);

class CMetrics {
public:
    // One answered request: its path, HTTP status, and for a rate query the body (its first
    // bytes tell a rate line, a transaction and an error code apart).
    void CountRequest(REQUEST_PATH path, unsigned nStatus, std::string_view body,
                      std::chrono::steady_clock::duration elapsed);

    std::atomic<int64_t> nOpenConnections{0};
    // How the last contact with the database (PostgreSQL) went: false from a lost connection or
    // a failed connect until a connect succeeds. A connection is only found lost when used, and
    // comes back when next used: the last contact, not a count of connections down, tells
    // whether the database is there.
    std::atomic<bool> bDatabaseUp{true};
    CHistogram storeCommit; // one transaction's write, from start to its commit

    // The counted families, in the text format (each with its # HELP and # TYPE).
    void Write(std::string& strOut) const;

private:
    mutable std::mutex m_lock; // guards the maps below; the histograms need none
    std::map<std::pair<REQUEST_PATH, unsigned>, uint64_t> m_requests;
    std::map<std::string, uint64_t> m_rateAnswers; // by result: rate, transaction, an error code
    std::array<CHistogram, kRequestPaths> m_latency;
};

// The process's one set of measurements.
extern CMetrics theMetrics;

// Appends a gauge or counter family with one unlabelled sample.
void WriteMetric(std::string& strOut, std::string_view name, std::string_view type,
                 std::string_view help, double value);

} // namespace zentab
