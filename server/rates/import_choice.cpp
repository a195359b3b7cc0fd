#include "server/rates/import_choice.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace zentab {

// A sweep over the days on which some candidate begins or ends: the candidates in force are
// kept ordered by (combined rate, order given), so that the cost grows with n log n, not with
// the number of stretches times the number of candidates (a file may give one ZIP code a million
// records).
std::vector<ROW> ChooseRows(const std::vector<CANDIDATE>& candidates, bool& bSeveral,
                            bool& bSeveralCodes) {
    bSeveral = bSeveralCodes = false;
    // (day, index): a candidate comes in force on its first day and leaves the day after its last.
    std::vector<std::pair<int64_t, size_t>> starts, ends;
    for (size_t i = 0; i < candidates.size(); ++i) {
        starts.emplace_back(candidates[i].nFirst, i);
        ends.emplace_back(static_cast<int64_t>(candidates[i].nLast) + 1, i);
    }
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    std::set<std::pair<int64_t, size_t>> active; // (combined rate, index)
    // How many candidates in force give each distinct (state, rates): more than one key means
    // candidates that differ are in force at once.
    using KEY = std::pair<std::string, std::array<int64_t, RATE_COUNT>>;
    std::map<KEY, size_t> kinds;
    auto keyOf = [&](size_t i) { return KEY(candidates[i].strState, candidates[i].rates); };
    // The same with the codes: more keys here than above means candidates with the same rates
    // but other jurisdictions' codes are in force at once.
    using CODED_KEY = std::tuple<KEY, std::string, std::string, std::string, std::string>;
    std::map<CODED_KEY, size_t> codedKinds;
    auto codedKeyOf = [&](size_t i) {
        const JURISDICTION_CODES& c = candidates[i].codes;
        return CODED_KEY(keyOf(i), c.strCounty, c.strCity, c.strSpecialName, c.strSpecial);
    };
    std::vector<ROW> rows;
    size_t nStart = 0, nEnd = 0;
    while (nStart < starts.size() || nEnd < ends.size()) {
        // The next day on which the candidates in force change.
        int64_t nDay = nEnd < ends.size() ? ends[nEnd].first : INT64_MAX;
        if (nStart < starts.size())
            nDay = std::min(nDay, starts[nStart].first);
        for (; nEnd < ends.size() && ends[nEnd].first == nDay; ++nEnd) {
            const size_t i = ends[nEnd].second;
            active.erase({candidates[i].Combined(), i});
            auto it = kinds.find(keyOf(i));
            if (--it->second == 0)
                kinds.erase(it);
            auto itCoded = codedKinds.find(codedKeyOf(i));
            if (--itCoded->second == 0)
                codedKinds.erase(itCoded);
        }
        for (; nStart < starts.size() && starts[nStart].first == nDay; ++nStart) {
            const size_t i = starts[nStart].second;
            active.insert({candidates[i].Combined(), i});
            ++kinds[keyOf(i)];
            ++codedKinds[codedKeyOf(i)];
        }
        if (active.empty())
            continue;
        // In force from nDay to the day before the next change.
        int64_t nNext = nEnd < ends.size() ? ends[nEnd].first : INT64_MAX;
        if (nStart < starts.size())
            nNext = std::min(nNext, starts[nStart].first);
        if (kinds.size() > 1)
            bSeveral = true;
        const CANDIDATE& best = candidates[active.begin()->second];
        // Another jurisdiction's codes with the answering candidate's rates: a second key after
        // the first one of those rates (found with empty codes, which sort first).
        if (codedKinds.size() > kinds.size()) {
            const KEY key(best.strState, best.rates);
            auto it = std::next(codedKinds.lower_bound(CODED_KEY(key, "", "", "", "")));
            if (it != codedKinds.end() && std::get<0>(it->first) == key)
                bSeveralCodes = true;
        }
        if (!rows.empty() && rows.back().nLast + 1 == nDay && rows.back().rates == best.rates &&
            rows.back().strState == best.strState && rows.back().codes == best.codes) {
            rows.back().nLast = nNext - 1;
            continue;
        }
        rows.push_back({best.strState, best.rates, nDay, nNext - 1, best.codes});
    }
    return rows;
}

} // namespace zentab
