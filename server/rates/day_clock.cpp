#include "server/rates/day_clock.h"

#include "server/rates/rate_table.h"
#include "support/civil_day.h"

#include <algorithm>
#include <ctime>

namespace zentab {

CDayClock::CDayClock(NOW now) : m_now(std::move(now)) {
    if (!m_now)
        m_now = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

void CDayClock::OnSwitch(SWITCH onSwitch) {
    std::lock_guard guard(m_lock);
    m_onSwitch = std::move(onSwitch);
}

CDayClock::DAY CDayClock::LocalDay(int64_t nNow) {
    auto t = static_cast<std::time_t>(nNow);
    std::tm tmNow{};
    if (localtime_r(&t, &tmNow) == nullptr)
        gmtime_r(&t, &tmNow);
    DAY day;
    day.nDay = static_cast<int32_t>(DaysFromCivil(tmNow.tm_year + 1900,
                                                  static_cast<unsigned>(tmNow.tm_mon + 1),
                                                  static_cast<unsigned>(tmNow.tm_mday)));
    auto midnight = [&](int nDayOffset) {
        std::tm tm{};
        tm.tm_year = tmNow.tm_year;
        tm.tm_mon = tmNow.tm_mon;
        tm.tm_mday = tmNow.tm_mday + nDayOffset;
        tm.tm_isdst = -1; // whatever holds at that time
        return static_cast<int64_t>(std::mktime(&tm));
    };
    // Where a zone skips midnight, mktime moves to the first time that exists; the bounds are
    // kept around now whatever it answers.
    day.nStart = std::min(midnight(0), nNow);
    day.nEnd = std::max(midnight(1), nNow + 1);
    return day;
}

int32_t CDayClock::Today() {
    const int64_t nNow = m_now();
    const DAY* pDay = m_pDay.load(std::memory_order_acquire);
    if (pDay != nullptr && pDay->nStart <= nNow && nNow < pDay->nEnd)
        return pDay->nDay;
    std::lock_guard guard(m_lock);
    pDay = m_pDay.load(std::memory_order_relaxed);
    if (pDay != nullptr && pDay->nStart <= nNow && nNow < pDay->nEnd)
        return pDay->nDay;
    const DAY fresh = LocalDay(nNow);
    if (pDay != nullptr && pDay->nDay == fresh.nDay && pDay->nStart == fresh.nStart &&
        pDay->nEnd == fresh.nEnd)
        return fresh.nDay;
    m_days.push_back(fresh);
    m_pDay.store(&m_days.back(), std::memory_order_release);
    if (pDay != nullptr && pDay->nDay != fresh.nDay && m_onSwitch)
        m_onSwitch(pDay->nDay, fresh.nDay);
    return fresh.nDay;
}

} // namespace zentab
