// A second process for the support tests: it logs or reads and writes settings as the command
// line says, so the tests can look at what one run, or two runs at once, leave behind.
//
//   support_helper log-none                       a run that writes no line
//   support_helper log TEXT...                    one line per TEXT
//   support_helper log-at-exit TEXT               one line now, one more from a global's teardown
//   support_helper get SECTION SUBKEY NAME DEFAULT      prints the DWORD read
//   support_helper set SECTION SUBKEY NAME VALUE        exit 0 when stored
//   support_helper get-string SECTION SUBKEY NAME DEFAULT
//   support_helper set-string SECTION SUBKEY NAME VALUE
//   support_helper write-many SECTION SUBKEY PREFIX COUNT   PREFIX0..PREFIX<COUNT-1> = 0..COUNT-1
//   support_helper time-forever HOST              writes TTS\HOST\AvgeMS = 1, 2, 3... until killed,
//                                                 each written before the next is set

#include "support/debug.h"
#include "support/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A global of the program whose teardown logs, as the host pool does at exit.
struct LogsAtExit {
    bool bArmed = false;
    ~LogsAtExit() {
        if (bArmed) {
            theDebug.Printf("%s", "teardown line");
        }
    }
};
LogsAtExit theLogsAtExit;

DWORD ToDWORD(const char* psz) {
    return static_cast<DWORD>(std::strtoul(psz, nullptr, 10));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string strCommand = argv[1];
    if (strCommand == "log-none") {
        return 0;
    }
    if (strCommand == "log") {
        for (int i = 2; i < argc; ++i) {
            theDebug.Printf("%s", argv[i]);
        }
        return 0;
    }
    if (strCommand == "log-at-exit" && argc == 3) {
        theLogsAtExit.bArmed = true;
        theDebug.Printf("%s", argv[2]);
        return 0;
    }
    if (strCommand == "get" && argc == 6) {
        std::printf("%u\n", static_cast<unsigned>(
                                GetSettingDWORD(argv[2], argv[3], argv[4], ToDWORD(argv[5]))));
        return 0;
    }
    if (strCommand == "set" && argc == 6) {
        return SetSettingDWORD(argv[2], argv[3], argv[4], ToDWORD(argv[5])) ? 0 : 1;
    }
    if (strCommand == "get-string" && argc == 6) {
        std::fputs(GetSettingString(argv[2], argv[3], argv[4], argv[5]).c_str(), stdout);
        return 0;
    }
    if (strCommand == "set-string" && argc == 6) {
        return SetSettingString(argv[2], argv[3], argv[4], argv[5]) ? 0 : 1;
    }
    if (strCommand == "write-many" && argc == 6) {
        const DWORD dwCount = ToDWORD(argv[5]);
        int nFailed = 0;
        for (DWORD i = 0; i < dwCount; ++i) {
            const std::string strName = argv[4] + std::to_string(i);
            if (!theSettings.SetDWORD(argv[2], argv[3], strName.c_str(), i)) {
                ++nFailed;
            }
        }
        return nFailed == 0 ? 0 : 1;
    }
    if (strCommand == "time-forever" && argc == 3) {
        // Each value waits for its write, which the store makes behind the caller: the writes
        // then follow each other without a pause, and a kill at any moment likely falls into one.
        for (DWORD i = 1;; ++i) {
            theSettings.SetDWORD(szSectionTTS, argv[2], szValueAvgeMS, i);
            FlushSettings();
        }
    }
    return 2;
}
