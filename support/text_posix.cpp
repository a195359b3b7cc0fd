#include "support/text.h"

#include <cerrno>
#include <iconv.h>

// POSIX has no thread code page; 8-bit text is Windows-1252 here, converted with iconv. iconv
// knows no characters for the five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D), where Windows maps each byte to the control character of the same number; those
// are handled beside iconv, in both directions, so a text survives the round trip.
namespace {

bool IsUndefined1252(unsigned int ch) {
    return ch == 0x81 || ch == 0x8D || ch == 0x8F || ch == 0x90 || ch == 0x9D;
}

class Iconv {
public:
    Iconv(const char* pszTo, const char* pszFrom) : m_cd(iconv_open(pszTo, pszFrom)) {}
    ~Iconv() {
        if (ok()) {
            iconv_close(m_cd);
        }
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

constexpr OLECHAR chDefault = u'?';

} // namespace

WideString AnsiToWide(std::string_view text) {
    WideString result;
    result.reserve(text.size());
    Iconv cd("UTF-16LE", "WINDOWS-1252");
    char* pIn = const_cast<char*>(text.data());
    std::size_t cbIn = text.size();
    unsigned char abOut[512];
    while (cbIn > 0) {
        char* pOut = reinterpret_cast<char*>(abOut);
        std::size_t cbOut = sizeof abOut;
        // Without a converter every byte takes the slow path below.
        const std::size_t rc =
            cd.ok() ? iconv(cd.get(), &pIn, &cbIn, &pOut, &cbOut) : static_cast<std::size_t>(-1);
        const int err = errno;
        const std::size_t cbDone = sizeof abOut - cbOut;
        for (std::size_t i = 0; i + 1 < cbDone; i += 2) {
            result.push_back(static_cast<OLECHAR>(abOut[i] | (abOut[i + 1] << 8)));
        }
        if (rc != static_cast<std::size_t>(-1) || (cd.ok() && err == E2BIG)) {
            continue;
        }
        // A byte iconv would not take: one of the undefined ones; or, when iconv could not be
        // opened, any byte (only ASCII is then known for sure).
        const auto ch = static_cast<unsigned char>(*pIn);
        result.push_back(IsUndefined1252(ch) || ch < 0x80 ? static_cast<OLECHAR>(ch) : chDefault);
        ++pIn;
        --cbIn;
    }
    return result;
}

std::string WideToAnsi(WideStringView text) {
    std::string result;
    result.reserve(text.size());
    Iconv cd("WINDOWS-1252", "UTF-16LE");
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (OLECHAR ch : text) {
        bytes.push_back(static_cast<char>(ch & 0xFF));
        bytes.push_back(static_cast<char>(ch >> 8));
    }
    char* pIn = bytes.data();
    std::size_t cbIn = bytes.size();
    char abOut[512];
    while (cbIn > 0) {
        char* pOut = abOut;
        std::size_t cbOut = sizeof abOut;
        const std::size_t rc =
            cd.ok() ? iconv(cd.get(), &pIn, &cbIn, &pOut, &cbOut) : static_cast<std::size_t>(-1);
        const int err = errno;
        result.append(abOut, sizeof abOut - cbOut);
        if (rc != static_cast<std::size_t>(-1) || (cd.ok() && err == E2BIG)) {
            continue;
        }
        // A character with no byte (or a broken surrogate): the default character, one for each
        // UTF-16 unit as Windows gives it, so the text keeps its length in characters.
        const std::size_t nUnit = static_cast<std::size_t>(pIn - bytes.data()) / 2;
        const OLECHAR ch = text[nUnit];
        if (IsUndefined1252(ch) || ch < 0x80) {
            result.push_back(static_cast<char>(ch));
        } else {
            result.push_back(static_cast<char>(chDefault));
        }
        pIn += 2;
        cbIn -= 2;
    }
    return result;
}
