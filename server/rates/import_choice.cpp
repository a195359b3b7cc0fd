#include "server/rates/import_choice.h"

#include <algorithm>

namespace zentab {

std::vector<ROW> ChooseRows(const std::vector<CANDIDATE>& candidates, bool& bSeveral) {
    bSeveral = false;
    std::vector<int64_t> points;
    for (const CANDIDATE& c : candidates) {
        points.push_back(c.nFirst);
        points.push_back(static_cast<int64_t>(c.nLast) + 1);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::vector<ROW> rows;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        int64_t nFrom = points[i], nTo = points[i + 1] - 1;
        const CANDIDATE* pBest = nullptr;
        for (const CANDIDATE& c : candidates) {
            if (c.nFirst > nFrom || c.nLast < nTo)
                continue;
            if (pBest && (c.rates != pBest->rates || c.strState != pBest->strState))
                bSeveral = true;
            if (!pBest || c.Combined() < pBest->Combined())
                pBest = &c;
        }
        if (!pBest)
            continue;
        if (!rows.empty() && rows.back().nLast + 1 == nFrom && rows.back().rates == pBest->rates &&
            rows.back().strState == pBest->strState) {
            rows.back().nLast = nTo;
            continue;
        }
        rows.push_back({pBest->strState, pBest->rates, nFrom, nTo});
    }
    return rows;
}

} // namespace zentab
