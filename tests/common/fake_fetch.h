#pragma once
// Replaces the query object's transport call while it lives: every call is recorded and gets the
// next scripted answer (a rate line, an "ERR" text, or std::nullopt for "no host answered"),
// copied to the heap as the real transport copies it. With no answer left, a call gets none.
// Fakes nest: the innermost answers, and each puts back what was there before it.

#include "taxcalc/taxcalc_fetch.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zentab::test {

struct FETCH_CALL {
    std::string userAgent;
    std::string referer;
    std::vector<std::string> hosts;
    std::int32_t nHostCount = 0;
    std::string path;
    std::int32_t nMaxTries = 0;
    std::string fieldName; // the response header field asked for, empty when none
};

class FakeFetch {
public:
    FakeFetch();
    ~FakeFetch();
    FakeFetch(const FakeFetch&) = delete;
    FakeFetch& operator=(const FakeFetch&) = delete;

    void Answer(std::optional<std::string> answer) { m_answers.push_back({std::move(answer), {}}); }
    // An answer whose response header carries the field the caller asks for, with this value.
    void AnswerWithField(std::string answer, std::string fieldValue) {
        m_answers.push_back({std::move(answer), std::move(fieldValue)});
    }
    // The next call throws std::bad_alloc instead of answering.
    void ThrowNext() { m_bThrowNext = true; }
    const std::vector<FETCH_CALL>& Calls() const { return m_calls; }

private:
    static char* Fetch(const char* pszUserAgent, const char* pszReferer,
                       const char* const* apszHosts, std::int32_t nHostCount, const char* pszPath,
                       std::int32_t nMaxTries, RESPONSE_FIELD* pField);

    struct SCRIPTED {
        std::optional<std::string> answer;
        std::optional<std::string> fieldValue;
    };

    TAXCALC_FETCH m_pfnPrevious;
    FakeFetch* m_pPreviousActive;
    std::deque<SCRIPTED> m_answers;
    std::vector<FETCH_CALL> m_calls;
    bool m_bThrowNext = false;
};

} // namespace zentab::test
