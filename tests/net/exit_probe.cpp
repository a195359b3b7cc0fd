// Fetches once from 127.0.0.1 (RatePort from the settings), adds a second host without using it,
// overwrites both hosts' saved averages with 1 and exits: whatever the settings hold afterwards
// was written by the host pool's teardown at the real exit. Prints the measured average.

#include "net/heap_text.h"
#include "net/http.h"
#include "support/settings.h"

#include <cstdio>

int main() {
    const char* const apszHosts[] = {"127.0.0.1"};
    if (HEAP_TEXT(HttpFetch("Vexa", "Vexa", apszHosts, 1, "/p", 1)) == nullptr) {
        std::printf("no answer\n");
        return 2;
    }
    theHostPool.AddHost("localhost");
    std::printf("measured=%u saved=%u\n", theHostPool.aHosts[0].nAvgeMS,
                theHostPool.aHosts[1].nAvgeMS);
    SetSettingDWORD(szSectionTTS, "127.0.0.1", szValueAvgeMS, 1);
    SetSettingDWORD(szSectionTTS, "localhost", szValueAvgeMS, 1);
    return 0;
}
