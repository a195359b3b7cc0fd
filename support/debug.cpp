#include "support/debug.h"

#include "support/debug_internal.h"
#include "support/platform.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr char szLogFolder[] = "log";
constexpr char szOldLogName[] = "debug.old";
constexpr int nOpenAttempts = 20;
constexpr DWORD dwRetryPauseMS = 100;

// One buffer for every formatted line, so that writing a line allocates nothing.
constexpr std::size_t cbFormatBuffer = 0x3000;
char szFormatBuffer[cbFormatBuffer];
// Lines from several threads (zentabctl's parallel queries) go out one at a time; the buffer, the
// depth and the busy mark are shared. Made on first use and never destroyed, so that the
// teardowns of other globals (the host pool saving its timings) can still log.
std::mutex& PrintfMutex() {
    static std::mutex* pMutex = new std::mutex;
    return *pMutex;
}

// The pause is measured on the tick counter; the thread sleeps for what is left of it rather than
// spinning, which would keep a processor busy for the whole two seconds of a failed open.
void PauseMS(DWORD dwMS) {
    const DWORD dwStart = GetTickCount();
    for (DWORD dwElapsed = 0; dwElapsed < dwMS;
         dwElapsed = static_cast<DWORD>(GetTickCount() - dwStart)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMS - dwElapsed));
    }
}

// The indentation rules shared by both writers: a leading "<" steps out before the line, a
// leading ">" steps in after it, and each level is three blanks.
void Indent(FILE* pFile, char chFirst) {
    if (chFirst == '<' && nDebugDepth > 0) {
        --nDebugDepth;
    }
    for (std::int32_t i = 0; i < nDebugDepth; ++i) {
        std::fputs("   ", pFile);
    }
    if (chFirst == '>') {
        ++nDebugDepth;
    }
}

} // namespace

// theDebug's name and null stream are constant-initialised, so it can be written to before any
// constructor of the program has run. Its destructor, though, is registered with the exit
// handlers when the dynamic initialisation of this file runs, and exit handlers run in the
// reverse order of registration. init_priority(101), the earliest priority open to programs,
// makes this file's registration come before every ordinary global's, so theDebug is torn down
// after all of them and the teardowns of the others (the host pool saving its timings) can still
// log. gcc, clang and MinGW's gcc all honour it.
// constinit makes the compiler refuse any initialisation that would wait for run time.
#if defined(__GNUC__)
__attribute__((init_priority(101)))
#endif
constinit Debug theDebug("debug.txt");

constinit std::int32_t nDebugDepth = 0;
constinit bool bDebugBusy = false;

Debug::~Debug() {
    Debug::Close();
}

void Debug::Close() {
    if (pFile != nullptr) {
        std::fclose(pFile);
        pFile = nullptr;
    }
}

bool Debug::Open() {
    if (pFile != nullptr) {
        return true;
    }
    const std::string strFolder = std::string(szLogFolder) + szDebugPathSeparator;
    const std::string strPath = strFolder + pszName;
    const std::string strOldPath = strFolder + szOldLogName;

    // Keep the previous run's log; failures (nothing to delete or rename) are expected.
    std::remove(strOldPath.c_str());
    std::rename(strPath.c_str(), strOldPath.c_str());

    for (int nAttempt = 0; nAttempt < nOpenAttempts; ++nAttempt) {
        pFile = std::fopen(strPath.c_str(), "wt");
        if (pFile != nullptr) {
            // Only the user-interface thread logs, so localtime's shared result is not contended.
            const std::time_t now = std::time(nullptr);
            const std::tm* ptm =
                now == static_cast<std::time_t>(-1) ? nullptr : std::localtime(&now);
            // The stamp's own line end, and the one Write adds, leave an empty line after it.
            Write((FormatDebugTimeStamp(ptm) + "\n").c_str(), true);
            return true;
        }
        PauseMS(dwRetryPauseMS);
    }
    std::fprintf(stderr, "Error opening %s for output\n", strPath.c_str());
    return false;
}

std::int32_t Debug::Printf(const char* pszFormat, ...) {
    const std::lock_guard<std::mutex> lock(PrintfMutex());
    if (bDebugBusy) {
        return 0;
    }
    bDebugBusy = true;
    // After a failed open the busy mark stays set: the log stays silent for the rest of the run
    // and the two-second wait is paid once.
    if (!Open()) {
        return 0;
    }
    Indent(pFile, pszFormat[0]);

    const char* pszText = pszFormat;
    std::size_t cchText = 0;
    if (std::strchr(pszFormat, '%') != nullptr) {
        std::va_list args;
        va_start(args, pszFormat);
        const int nFormatted = std::vsnprintf(szFormatBuffer, cbFormatBuffer, pszFormat, args);
        va_end(args);
        // A line too long for the buffer is cut to what fits (vsnprintf stops there); a
        // diagnostic line is no reason to end the merchant's program.
        if (nFormatted > 0) {
            cchText = static_cast<std::size_t>(nFormatted) < cbFormatBuffer
                          ? static_cast<std::size_t>(nFormatted)
                          : cbFormatBuffer - 1;
        }
        pszText = szFormatBuffer;
    } else {
        cchText = std::strlen(pszFormat);
    }

    if (cchText > 0) {
        std::fwrite(pszText, 1, cchText, pFile);
        if (pszText[cchText - 1] != '\n') {
            std::fputc('\n', pFile);
        }
        std::fflush(pFile);
    }
    bDebugBusy = false;
    return static_cast<std::int32_t>(cchText);
}

std::int32_t Debug::Write(const char* pszText, bool addLineEnd) {
    if (!Open()) {
        return 0;
    }
    Indent(pFile, pszText[0]);
    std::fputs(pszText, pFile);
    if (addLineEnd) {
        std::fputc('\n', pFile);
    }
    std::fflush(pFile);
    return 0;
}

// The names come from our own tables rather than strftime, whose %a and %b follow whatever
// locale a front end has set.
std::string FormatDebugTimeStamp(const std::tm* ptm) {
    static const char* const aszDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const aszMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (ptm == nullptr || ptm->tm_wday < 0 || ptm->tm_wday > 6 || ptm->tm_mon < 0 ||
        ptm->tm_mon > 11 || ptm->tm_mday < 1 || ptm->tm_mday > 31 || ptm->tm_hour < 0 ||
        ptm->tm_hour > 23 || ptm->tm_min < 0 || ptm->tm_min > 59 || ptm->tm_sec < 0 ||
        ptm->tm_sec > 60 || ptm->tm_year < -1900 || ptm->tm_year > 9999 - 1900) {
        return "??? ??? ?? ??:??:?? ????";
    }
    char szStamp[32];
    std::snprintf(szStamp, sizeof szStamp, "%s %s %02d %02d:%02d:%02d %04d", aszDays[ptm->tm_wday],
                  aszMonths[ptm->tm_mon], ptm->tm_mday, ptm->tm_hour, ptm->tm_min, ptm->tm_sec,
                  ptm->tm_year + 1900);
    return szStamp;
}
