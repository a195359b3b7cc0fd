#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iconv.h>
#include <string>

namespace {

// Windows maps some characters to a look-alike ("best fit"); here a character has a byte or
// becomes "?", nothing in between.
TEST(TextPosix, NoLookAlikes) {
    const WideString wide = {0x0100, u'x', 0x0107, 0x2260};
    EXPECT_EQ("?x??", WideToAnsi(wide));
}

// The C library's converter, used here only as the reference the conversions are checked
// against.
class Converter {
public:
    Converter(const char* pszTo, const char* pszFrom) : m_cd(iconv_open(pszTo, pszFrom)) {}
    ~Converter() {
        if (ok()) {
            iconv_close(m_cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // The whole input converted in one call, or false when the converter refuses it.
    bool Convert(const std::string& input, std::string* pOutput) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string in = input;
        char* pIn = in.data();
        std::size_t cbIn = in.size();
        char abOut[16];
        char* pOut = abOut;
        std::size_t cbOut = sizeof abOut;
        if (iconv(m_cd, &pIn, &cbIn, &pOut, &cbOut) == static_cast<std::size_t>(-1) || cbIn != 0) {
            return false;
        }
        pOutput->assign(abOut, sizeof abOut - cbOut);
        return true;
    }

private:
    iconv_t m_cd;
};

bool IsUndefinedByte(unsigned int n) {
    return n == 0x81 || n == 0x8D || n == 0x8F || n == 0x90 || n == 0x9D;
}

// Every byte and every UTF-16 unit converts as the C library's Windows-1252 converter has it,
// with the one rule it lacks on top: the five undefined bytes are the control characters of the
// same number, both ways. Each conversion runs over the whole range at once, so the per-call
// state (a surrogate waiting for its pair) is covered too.
TEST(TextPosix, AgreesWithTheCLibraryOnEveryByteAndUnit) {
    Converter toWide("UTF-16LE", "WINDOWS-1252");
    Converter toAnsi("WINDOWS-1252", "UTF-16LE");
    ASSERT_TRUE(toWide.ok());
    ASSERT_TRUE(toAnsi.ok());

    std::string allBytes;
    WideString expectedWide;
    for (unsigned int n = 0; n < 0x100; ++n) {
        allBytes.push_back(static_cast<char>(n));
        std::string out;
        if (toWide.Convert(std::string(1, static_cast<char>(n)), &out)) {
            ASSERT_EQ(2u, out.size()) << "byte " << n;
            expectedWide.push_back(static_cast<OLECHAR>(static_cast<unsigned char>(out[0]) |
                                                        static_cast<unsigned char>(out[1]) << 8));
        } else {
            ASSERT_TRUE(IsUndefinedByte(n)) << "the C library refuses byte " << n;
            expectedWide.push_back(static_cast<OLECHAR>(n));
        }
    }
    const WideString wide = AnsiToWide(allBytes);
    ASSERT_EQ(expectedWide.size(), wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        EXPECT_EQ(expectedWide[i], wide[i]) << "byte " << i;
    }

    WideString allUnits;
    std::string expectedAnsi;
    for (unsigned int n = 0; n < 0x10000; ++n) {
        allUnits.push_back(static_cast<OLECHAR>(n));
        const char abUnit[2] = {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
        std::string out;
        if (toAnsi.Convert(std::string(abUnit, 2), &out)) {
            ASSERT_EQ(1u, out.size()) << "unit " << n;
            expectedAnsi.push_back(out[0]);
        } else {
            expectedAnsi.push_back(IsUndefinedByte(n) ? static_cast<char>(n) : '?');
        }
    }
    const std::string ansi = WideToAnsi(allUnits);
    ASSERT_EQ(expectedAnsi.size(), ansi.size());
    int nMismatches = 0;
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        if (expectedAnsi[i] != ansi[i] && ++nMismatches <= 10) {
            ADD_FAILURE() << "unit " << i << ": expected byte "
                          << static_cast<int>(static_cast<unsigned char>(expectedAnsi[i]))
                          << ", got " << static_cast<int>(static_cast<unsigned char>(ansi[i]));
        }
    }
    EXPECT_EQ(0, nMismatches);
}

} // namespace
