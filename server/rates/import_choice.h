#pragma once
// The choice of a ZIP code's rows among its candidates.

#include "server/rates/import_sink.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zentab {

struct ROW {
    std::string strState;
    std::array<int64_t, RATE_COUNT> rates{};
    int64_t nFirst; // 64 bits: an open last day plus one must not wrap
    int64_t nLast;
    JURISDICTION_CODES codes; // those of the candidate that answers
};

// A ZIP code's rows: for each stretch of days, the candidate with the lowest combined rate among
// those in force (the first one given wins a tie), with that candidate's codes; adjacent
// stretches with the same rates and codes joined. bSeveral is set when candidates in force at
// the same time differ in their rates, bSeveralCodes when candidates in force at the same time
// with the same rates differ in their codes (the first one given answers).
std::vector<ROW> ChooseRows(const std::vector<CANDIDATE>& candidates, bool& bSeveral,
                            bool& bSeveralCodes);

} // namespace zentab
