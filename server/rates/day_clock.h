#pragma once
// The current day in the process's local time zone (TZ, which quenmarkd sets once at start-up
// before any thread runs), for choosing the rate rows in force. The time source is a parameter,
// so that tests can move the clock over midnight.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace zentab {

class CDayClock {
public:
    using NOW = std::function<int64_t()>;                           // seconds since 1970 (UTC)
    using SWITCH = std::function<void(int32_t nFrom, int32_t nTo)>; // day numbers

    explicit CDayClock(NOW now = {});
    CDayClock(const CDayClock&) = delete;
    CDayClock& operator=(const CDayClock&) = delete;

    // Called once for each change of day that Today() sees, by the thread that sees it first.
    void OnSwitch(SWITCH onSwitch);
    // Days since 1970-01-01 of the local date now. Costs a clock read and a comparison while the
    // day lasts; the local-time conversion runs once per day.
    int32_t Today();

private:
    struct DAY {
        int64_t nStart; // first second of the day
        int64_t nEnd;   // first second of the next day
        int32_t nDay;
    };
    static DAY LocalDay(int64_t nNow);

    NOW m_now;
    SWITCH m_onSwitch;
    std::mutex m_lock;
    // Every day seen stays allocated (a few bytes per day), so that a reader never sees one freed.
    std::deque<DAY> m_days;
    std::atomic<const DAY*> m_pDay{nullptr};
};

} // namespace zentab
