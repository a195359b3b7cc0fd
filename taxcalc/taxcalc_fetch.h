#pragma once
// The one transport call of CTaxCalcImp, replaceable so that a test can see the request path and
// hand back answers without a network. It points at HttpFetch unless a test changes it.

#include <cstdint>

using TAXCALC_FETCH = char* (*)(const char* pszUserAgent, const char* pszReferer,
                                const char* const* apszHosts, std::int32_t nHostCount,
                                const char* pszPath, std::int32_t nMaxTries);

extern TAXCALC_FETCH pfnTaxCalcFetch;
