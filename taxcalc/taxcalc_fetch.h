#pragma once
// The one transport call of CTaxCalcImp, replaceable so that a test can see the request path and
// hand back answers without a network. It points at HttpFetch unless a test changes it.

#include <cstdint>

struct RESPONSE_FIELD;

// pField names the response header field the query object wants back with the answer (see
// HttpFetch).
using TAXCALC_FETCH = char* (*)(const char* pszUserAgent, const char* pszReferer,
                                const char* const* apszHosts, std::int32_t nHostCount,
                                const char* pszPath, std::int32_t nMaxTries,
                                RESPONSE_FIELD* pField);

extern TAXCALC_FETCH pfnTaxCalcFetch;
