#include "support/text.h"

#include <gtest/gtest.h>

namespace {

// Windows maps some characters to a look-alike ("best fit"); here a character has a byte or
// becomes "?", nothing in between.
TEST(TextPosix, NoLookAlikes) {
    const WideString wide = {0x0100, u'x', 0x0107, 0x2260};
    EXPECT_EQ("?x??", WideToAnsi(wide));
}

} // namespace
