#pragma once
// Helpers for the query-object tests: wide texts from char16_t literals on every platform, a
// transport stand-in that records each call and hands back scripted answers, and the lines the
// query object wrote to the debug log.

#include "support/platform.h"
#include "taxcalc/taxcalc_fetch.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentab::test {

// OLECHAR is char16_t on POSIX and wchar_t on Windows; both hold UTF-16 units.
std::basic_string<OLECHAR> W(std::u16string_view text);
// The text of a field; a null text reads as empty, as the object treats it.
std::u16string Text(BSTR bstr);

struct FETCH_CALL {
    std::string userAgent;
    std::string referer;
    std::vector<std::string> hosts;
    std::int32_t nHostCount = 0;
    std::string path;
    std::int32_t nMaxTries = 0;
};

// Replaces the query object's transport for its lifetime. Each call is recorded and gets the next
// scripted answer (std::nullopt: the transport gave up), copied to the heap as the real transport
// does; with no answer left it gives up.
class FakeFetch {
public:
    FakeFetch();
    ~FakeFetch();
    FakeFetch(const FakeFetch&) = delete;
    FakeFetch& operator=(const FakeFetch&) = delete;

    void Answer(std::optional<std::string> answer) { m_answers.push_back(std::move(answer)); }
    // The next call throws std::bad_alloc instead of answering.
    void ThrowNext() { m_bThrowNext = true; }
    const std::vector<FETCH_CALL>& Calls() const { return m_calls; }

private:
    static char* Fetch(const char* pszUserAgent, const char* pszReferer,
                       const char* const* apszHosts, std::int32_t nHostCount, const char* pszPath,
                       std::int32_t nMaxTries);

    TAXCALC_FETCH m_previous;
    FakeFetch* m_previousActive;
    std::deque<std::optional<std::string>> m_answers;
    std::vector<FETCH_CALL> m_calls;
    bool m_bThrowNext = false;
};

// The query object's own lines in log/debug.txt below the current directory, in order: its
// Error lines, the parser's "Err#" lines and "no pfTotalRate".
std::vector<std::string> TaxCalcLogLines();

} // namespace zentab::test
