#pragma once
// Replaces the query object's transport call for one test: records every request path and hands
// back a chosen answer (a rate line, an "ERR" text, or no answer at all).

#include "taxcalc/taxcalc_fetch.h"

#include <optional>
#include <string>
#include <vector>

namespace zentab::test {

class ScriptedFetch {
public:
    ScriptedFetch();
    ~ScriptedFetch();
    ScriptedFetch(const ScriptedFetch&) = delete;
    ScriptedFetch& operator=(const ScriptedFetch&) = delete;

    // The next answers, in order; std::nullopt is "no host answered". When the list runs out, every
    // further fetch answers with no answer.
    void Answer(std::optional<std::string> answer) { m_answers.push_back(std::move(answer)); }
    const std::vector<std::string>& paths() const { return m_paths; }

private:
    static char* Fetch(const char* pszUserAgent, const char* pszReferer,
                       const char* const* apszHosts, std::int32_t nHostCount, const char* pszPath,
                       std::int32_t nMaxTries);

    TAXCALC_FETCH m_pfnPrevious;
    std::vector<std::optional<std::string>> m_answers;
    std::vector<std::string> m_paths;
};

} // namespace zentab::test
