#include "support/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

// OLECHAR is char16_t here and wchar_t on Windows; the texts are written in char16_t.
using Text = std::basic_string<OLECHAR>;
Text T(std::u16string_view text) {
    return Text(text.begin(), text.end());
}

struct BstrFree {
    void operator()(OLECHAR* bstr) const { SysFreeString(bstr); }
};
using Bstr = std::unique_ptr<OLECHAR, BstrFree>;

// The four bytes before the characters hold the length in bytes.
std::uint32_t StoredBytes(BSTR bstr) {
    std::uint32_t cb = 0;
    std::memcpy(&cb, reinterpret_cast<const char*>(bstr) - 4, 4);
    return cb;
}

TEST(Bstr, HoldsCountedNulTerminatedText) {
    const OLECHAR withNul[] = {u'a', u'\0', u'b'};
    const Text accented = T(u"h\u00E9llo \u20AC");
    const Text empty;
    const Text abcdef = T(u"abcdef");
    const struct {
        const char* name;
        Bstr bstr;
        Text expected;
    } cases[] = {
        {"from a text", Bstr(SysAllocString(accented.c_str())), accented},
        {"empty text", Bstr(SysAllocString(empty.c_str())), empty},
        {"counted, with a NUL inside", Bstr(SysAllocStringLen(withNul, 3)), Text(withNul, 3)},
        {"counted prefix", Bstr(SysAllocStringLen(abcdef.c_str(), 2)), T(u"ab")},
        {"no source: zeroed", Bstr(SysAllocStringLen(nullptr, 3)), Text(3, u'\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, c.bstr);
        const unsigned int cch = SysStringLen(c.bstr.get());
        EXPECT_EQ(c.expected, Text(c.bstr.get(), cch));
        EXPECT_EQ(u'\0', c.bstr.get()[cch]);
        EXPECT_EQ(2 * c.expected.size(), StoredBytes(c.bstr.get()));
    }
}

TEST(Bstr, NullReadsAsEmptyAndFailuresGiveNull) {
    EXPECT_EQ(0u, SysStringLen(nullptr));
    SysFreeString(nullptr);
    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    // More characters than the four-byte length can count cannot be allocated.
    EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0xFFFFFFFFu));
    EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0x80000000u));
}

TEST(TickCount, CountsMilliseconds) {
    const DWORD dwStart = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const DWORD dwElapsed = GetTickCount() - dwStart;
    EXPECT_GE(dwElapsed, 190u);
    EXPECT_LT(dwElapsed, 10000u);
}

} // namespace
