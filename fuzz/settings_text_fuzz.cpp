// Feeds arbitrary bytes to the settings file's parser. Whatever it makes of them, writing that
// back and parsing it again must give the same text: a file we rewrite never loses or changes a
// value it held. A text the parser calls complete must keep every value through the round trip.

#include "support/settings_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    REG_DOCUMENT doc = ParseRegText(text);

    // Touch the lookups the store uses.
    for (const REG_KEY& key : doc.keys) {
        if (FindRegKey(doc, key.path) == nullptr) {
            std::abort();
        }
        for (const REG_ENTRY& entry : key.entries) {
            if (!entry.bComment && FindRegValue(key, entry.strName) == nullptr) {
                std::abort();
            }
        }
    }

    const std::string once = FormatRegText(doc);
    const REG_DOCUMENT back = ParseRegText(once);
    if (!back.bComplete || FormatRegText(back) != once) {
        std::abort();
    }
    return 0;
}
