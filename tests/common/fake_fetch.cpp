#include "tests/common/fake_fetch.h"

#include "net/heap_text.h"
#include "net/http.h"

#include <new>

namespace zentab::test {

namespace {
FakeFetch* pActiveFake = nullptr;
}

FakeFetch::FakeFetch() : m_pfnPrevious(pfnTaxCalcFetch), m_pPreviousActive(pActiveFake) {
    pActiveFake = this;
    pfnTaxCalcFetch = &FakeFetch::Fetch;
}

FakeFetch::~FakeFetch() {
    pfnTaxCalcFetch = m_pfnPrevious;
    pActiveFake = m_pPreviousActive;
}

char* FakeFetch::Fetch(const char* pszUserAgent, const char* pszReferer,
                       const char* const* apszHosts, std::int32_t nHostCount, const char* pszPath,
                       std::int32_t nMaxTries, RESPONSE_FIELD* pField) {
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
    if (pField != nullptr) {
        pField->bFound = false;
        pField->strValue.clear();
        call.fieldName = pField->pszName != nullptr ? pField->pszName : "";
    }
    self.m_calls.push_back(std::move(call));

    if (self.m_bThrowNext) {
        self.m_bThrowNext = false;
        throw std::bad_alloc();
    }
    if (self.m_answers.empty()) {
        return nullptr;
    }
    const std::optional<std::string> answer = std::move(self.m_answers.front().answer);
    const std::optional<std::string> fieldValue = std::move(self.m_answers.front().fieldValue);
    self.m_answers.pop_front();
    if (answer && fieldValue && pField != nullptr) {
        pField->bFound = true;
        pField->strValue = *fieldValue;
    }
    // The transport's own copy, so the query object releases it as it releases a real answer.
    return answer ? HeapCopy(answer->c_str()) : nullptr;
}

} // namespace zentab::test
