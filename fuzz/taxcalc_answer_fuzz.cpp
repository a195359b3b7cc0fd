// Feeds arbitrary bytes to the query object as the rate service's answer: straight to the
// rate-line parser, and through a whole query (which also takes the "ERR" path) with the transport
// replaced by the tests' fake, which hands back the same bytes.

#include "support/debug.h"
#include "taxcalc/taxcalc.h"
#include "tests/common/fake_fetch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser logs every failure; a busy log writes nothing, so millions of runs leave no file
    // behind and never wait for a log folder that is missing.
    bDebugBusy = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t cbData) {
    // The transport's answers are NUL-terminated texts: the bytes up to the first NUL.
    std::string answer(reinterpret_cast<const char*>(pData), cbData);
    answer = answer.c_str();

    std::string line = answer;
    CTaxCalcImp direct;
    direct.ParseRateLine(line.data());

    zentab::test::FakeFetch fetch;
    fetch.Answer(answer);
    CTaxCalcImp query;
    query.SetMID(1);
    float fRate = 0;
    // An answer the query takes as a success carries only percentages from 0 to 100.
    if (query.GetTotalRate(&fRate) >= 0) {
        for (const float f : {fRate, query.StateRate, query.CountyRate, query.CityRate}) {
            if (!(f >= 0.0f && f <= 100.0f)) {
                std::abort();
            }
        }
    }
    return 0;
}
