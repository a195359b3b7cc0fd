#include "support/platform.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

// Layout of a BSTR: a 4-byte length in bytes, the characters, a NUL character. The BSTR points at
// the first character, so it reads as a plain NUL-terminated text as well.
namespace {

constexpr std::size_t cbPrefix = sizeof(std::uint32_t);

std::uint32_t* Prefix(BSTR bstr) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(bstr) - cbPrefix);
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR* pch, unsigned int cch) {
    // The stored length counts bytes in 32 bits; refuse what it cannot hold.
    if (cch > (std::numeric_limits<std::uint32_t>::max() - cbPrefix) / sizeof(OLECHAR) - 1) {
        return nullptr;
    }
    const std::size_t cbText = static_cast<std::size_t>(cch) * sizeof(OLECHAR);
    // malloc's alignment suits both the prefix and the characters after it.
    char* pBlock = static_cast<char*>(std::malloc(cbPrefix + cbText + sizeof(OLECHAR)));
    if (pBlock == nullptr) {
        return nullptr;
    }
    const std::uint32_t cbStored = static_cast<std::uint32_t>(cbText);
    std::memcpy(pBlock, &cbStored, cbPrefix);
    BSTR bstr = reinterpret_cast<BSTR>(pBlock + cbPrefix);
    if (pch != nullptr) {
        std::memcpy(bstr, pch, cbText);
    } else {
        std::memset(bstr, 0, cbText);
    }
    bstr[cch] = u'\0';
    return bstr;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) {
        return nullptr;
    }
    std::size_t cch = 0;
    while (psz[cch] != u'\0') {
        ++cch;
    }
    if (cch > std::numeric_limits<unsigned int>::max()) {
        return nullptr;
    }
    return SysAllocStringLen(psz, static_cast<unsigned int>(cch));
}

unsigned int SysStringLen(BSTR bstr) {
    if (bstr == nullptr) {
        return 0;
    }
    std::uint32_t cb = 0;
    std::memcpy(&cb, Prefix(bstr), cbPrefix);
    return cb / sizeof(OLECHAR);
}

void SysFreeString(BSTR bstr) {
    if (bstr != nullptr) {
        std::free(Prefix(bstr));
    }
}

DWORD GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Wraps every 2^32 ms, like the system counter it stands in for.
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}
