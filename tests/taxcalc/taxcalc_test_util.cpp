#include "tests/taxcalc/taxcalc_test_util.h"

#include "tests/common/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

namespace zentab::test {

std::basic_string<OLECHAR> W(std::u16string_view text) {
    return std::basic_string<OLECHAR>(text.begin(), text.end());
}

std::u16string Text(BSTR bstr) {
    std::u16string text;
    for (unsigned int i = 0; i < SysStringLen(bstr); ++i) {
        text += static_cast<char16_t>(bstr[i]);
    }
    return text;
}

namespace {
FakeFetch* pActiveFake = nullptr;
}

FakeFetch::FakeFetch() : m_previous(pfnTaxCalcFetch), m_previousActive(pActiveFake) {
    pActiveFake = this;
    pfnTaxCalcFetch = &FakeFetch::Fetch;
}

FakeFetch::~FakeFetch() {
    pfnTaxCalcFetch = m_previous;
    pActiveFake = m_previousActive;
}

char* FakeFetch::Fetch(const char* pszUserAgent, const char* pszReferer,
                       const char* const* apszHosts, std::int32_t nHostCount, const char* pszPath,
                       std::int32_t nMaxTries) {
    FakeFetch& self = *pActiveFake;
    FETCH_CALL call;
    call.userAgent = pszUserAgent;
    call.referer = pszReferer;
    for (std::int32_t i = 0; i < nHostCount; ++i) {
        call.hosts.emplace_back(apszHosts[i]);
    }
    call.nHostCount = nHostCount;
    call.path = pszPath;
    call.nMaxTries = nMaxTries;
    self.m_calls.push_back(call);

    if (self.m_bThrowNext) {
        self.m_bThrowNext = false;
        throw std::bad_alloc();
    }
    if (self.m_answers.empty()) {
        return nullptr;
    }
    const std::optional<std::string> answer = self.m_answers.front();
    self.m_answers.pop_front();
    if (!answer) {
        return nullptr;
    }
    // malloc, as the transport does: the object must release it with free().
    char* psz = static_cast<char*>(std::malloc(answer->size() + 1));
    std::memcpy(psz, answer->c_str(), answer->size() + 1);
    return psz;
}

std::vector<std::string> TaxCalcLogLines() {
    std::vector<std::string> lines;
    const std::optional<std::string> log = ReadFile(std::filesystem::path("log") / "debug.txt");
    if (!log) {
        return lines;
    }
    std::istringstream in(*log);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("CTaxCalcImp::", 0) == 0 || line.rfind("Err#", 0) == 0 ||
            line == "no pfTotalRate") {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace zentab::test
